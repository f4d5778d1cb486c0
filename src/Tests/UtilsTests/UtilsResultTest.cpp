/*
 * Exercises result objects that carry either success or an error with its source location and
 * optional message. Small sample functions return such results for chosen inputs, and the Test
 * class checks them through copying, assignment, misuse, throwing and moving. Along the way it
 * collects their descriptions in a list of lines, which Run joins into one report. The two entry
 * points do the same work on a fresh Test object; one drops the report and the other returns it.
 */
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string/join.hpp>

#include "ESS/ExceptionHook.h"
#include "ESS/Raise.h"
#include "ObMeta/ObMetaEnum.h"
#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/Result.h"
#include "Utils/StringUtils.h"

namespace {

enum EnumErr { eeAlmostOK = 0, eeFailed = 1, eeAbsolutlyFailed = 2, eeTotalFailed = 3 };

}  // namespace

namespace UtilsResultReturningExample {

OBMETA_SMART_ENUM(MetaError, One, Two, Three);

// Inputs 0 and 1 fail without a message, 2 fails with one, and any other value succeeds through
// the empty braces.
Utils::Result<Utils::Error> SimpleError(int v) {
    if (v == 0) return {Utils::Error(), ESS_LOCATION};
    if (v == 1) return {Utils::Error(), ESS_LOCATION};
    if (v == 2) return {Utils::Error(), ESS_LOCATION, L"some message"};
    return {};
}

Utils::Result<EnumErr> ErrorWithEnumType(int v) {
    if (v == 0) return {eeFailed, ESS_LOCATION};
    return {};
}

// An error is first made as a plain Result and converted on return, while a bare int becomes the
// success value: 1 fails, 1024 comes back holding 1024.
Utils::ResultTx<int, MetaError> ErrorWithMetaEnum(int v) {
    if (v == 1) return Utils::Result<MetaError>(MetaError::One, ESS_LOCATION);
    return v;
}

}  // namespace UtilsResultReturningExample

namespace UtilsTests {

// The description without its stack-trace part: two captures made from different call
// sites never match, while everything before the trace must.
std::wstring PatchStack(const std::wstring& text) {
    // A description without the trace heading is returned whole.
    const std::wstring::size_type pos = text.find(L"\n*Stack trace*\n");
    return pos == std::wstring::npos ? text : text.substr(0, pos);
}

}  // namespace UtilsTests

namespace {

using namespace UtilsResultReturningExample;

// An equality check whose failure shows both expressions and both values.
void CheckEqual(const std::wstring& left, const std::wstring& right, const char* leftText, const char* rightText,
                const ESS::CppLocation& location) {
    // Takes the expression texts and the location from the caller, so a failure points at the
    // failed comparison and not at this helper.
    if (left == right) return;
    const std::wstring message = L"'" + ESS::ToWide(leftText) + L"' != '" + ESS::ToWide(rightText) + L"'; left is '" +
                                 left + L"'; right is '" + right + L"'";
    ESS::Throw<ESS::TutException>(location, message);
}

// Use one object for one run: the lines are only ever added to, so a second Run would repeat the
// first report inside its own.
class Test {
public:
    std::wstring Run() {
        m_lines.push_back(L"\n*** return -- simple ***");
        TestReturnsSimple();
        m_lines.push_back(L"\n*** return -- complex ***");
        TestReturnsEnum();
        m_lines.push_back(L"\n*** handle -- assertion ***");
        TestAssertion();
        m_lines.push_back(L"\n*** handle -- throwing ***");
        // This part and the next two run without a heading; TestMoving and TestResultVoid add no
        // lines to the report.
        TestThrowing();
        TestMoving();
        TestResultVoid();
        return boost::algorithm::join(m_lines, L"\n");
    }

private:
    // The added line break and the one from the final join leave a blank line after each
    // description.
    void Log(const Utils::ResultBase& r) { m_lines.push_back(r.ToString() + L"\n"); }

    void TestReturnsSimple() {
        Utils::Result<Utils::Error> res = SimpleError(0);
        TUT_ASSERT(!res);
        Log(res);
        // The same object is assigned over and over, from failure to failure and at last to
        // success, so no error may linger from the previous value.
        res = SimpleError(1);
        TUT_ASSERT(!res);
        Log(res);
        res = SimpleError(2);
        TUT_ASSERT(!res);
        TUT_ASSERT(res.Msg() == L"some message");
        Log(res);
        res = SimpleError(3);
        TUT_ASSERT(res);
        Log(res);

        // Only a ResultBase is kept, without the error type, yet its description must equal that
        // of a new result up to the trace.
        std::optional<Utils::ResultBase> resCopy = SimpleError(2);
        TUT_ASSERT(!resCopy->Ok());
        CheckEqual(UtilsTests::PatchStack(resCopy->ToString()), UtilsTests::PatchStack(SimpleError(2).ToString()),
                   "UtilsTests::PatchStack(resCopy->ToString())", "UtilsTests::PatchStack(SimpleError(2).ToString())",
                   ESS_LOCATION);

        // Both calls leave SimpleError through the same return statement, so the locations match,
        // provided that converting to ResultTx<void, ...> keeps the place of origin.
        const Utils::Result<Utils::Error> resLhs = SimpleError(2);
        const Utils::ResultTx<void, Utils::Error> resRhs = SimpleError(2);
        TUT_ASSERT(resLhs.Location() == resRhs.Location());

        // Declared outside the try block so that the result taken from the exception outlives the
        // handler.
        std::optional<Utils::Result<Utils::Error>> res2;
        try {
            SimpleError(2).ThrowOnError(ESS_LOCATION, L"");
        } catch (const Utils::Result<Utils::Error>::Exception& e) {
            res2.emplace(e);
        }
        TUT_ASSERT(res2);  // guards the access below
        // The trip through the exception must not alter the description: it still has to match a
        // result that was never thrown.
        CheckEqual(UtilsTests::PatchStack(res2->ToString()), UtilsTests::PatchStack(SimpleError(2).ToString()),
                   "UtilsTests::PatchStack(res->ToString())", "UtilsTests::PatchStack(SimpleError(2).ToString())",
                   ESS_LOCATION);
    }

    void TestReturnsEnum() {
        {
            Utils::Result<EnumErr> res = ErrorWithEnumType(0);
            TUT_ASSERT(!res);
            // The error may be read here because the result has failed; on a successful one the
            // same call asserts, as TestAssertion shows.
            TUT_ASSERT(res.Err() == eeFailed);
            Log(res);
            res = ErrorWithEnumType(1);
            TUT_ASSERT(res);
            Log(res);
        }
        {
            Utils::ResultTx<int, MetaError> res = ErrorWithMetaEnum(1);
            TUT_ASSERT(!res);
            TUT_ASSERT(res.Err() == MetaError::One);
            Log(res);
            res = ErrorWithMetaEnum(1024);
            TUT_ASSERT(res);
            TUT_ASSERT(*res == 1024);
            Log(res);
        }
    }

    // Passes only if f raises exactly one assertion. The hook turns it into a BreakAbort, which is
    // caught and logged; if f returns normally, m_ok stays false and the final check fails.
    void WillAssert(const std::function<void()>& f) {
        class BreakAbort : public ESS::HookRethrow {
        public:
            using ESS::HookRethrow::HookRethrow;
        };
        // Must exist before f is called, and stays alive after the handler so that its counter can
        // be read.
        ESS::ExceptionHookRethrow<BreakAbort> hook;
        bool m_ok = false;
        try {
            f();
        } catch (const BreakAbort& e) {
            m_lines.push_back(L"Hooked assertion:\n" + e.ToString() + L"\n");
            m_ok = true;
        }
        TUT_ASSERT(m_ok && (hook.getCounter() == 1));
    }

    void TestAssertion() {
        Utils::Result<Utils::Error> res;
        // Called twice on a successful result: passing once must not change the state.
        res.AssertOk(ESS_LOCATION, L"");
        res.AssertOk(ESS_LOCATION, L"");
        // Reading the error or the message of a successful result is misuse and has to assert.
        WillAssert([&res] { (void)res.Err(); });
        WillAssert([&res] { (void)res.Msg(); });
        // Logged after the hooked assertions to see that the result is still usable.
        Log(res);
        res = SimpleError(2);
        TUT_ASSERT(!res);
        // The roles are now reversed: on a failed result it is AssertOk that asserts.
        WillAssert([&res] { res.AssertOk(ESS_LOCATION, L""); });
        Log(res);
    }

    void TestThrowing() {
        try {
            const Utils::Result<Utils::Error> res = SimpleError(2);
            res.ThrowOnError(ESS_LOCATION, L"");
        } catch (const Utils::ResultException& e) {
            m_lines.push_back(L"exception message:\n" + e.ToString() + L"\n");
            m_lines.push_back(L"exception result info:\n" + Utils::ResultBase(e.Error()).ToString() + L"\n");
        }
        try {
            // Here the handler names the error type, which gives access to the typed code through
            // Err().
            const Utils::ResultTx<int, MetaError> res = ErrorWithMetaEnum(1);
            res.ThrowOnError(ESS_LOCATION, L"");
        } catch (const Utils::Result<MetaError>::Exception& e) {
            m_lines.push_back(L"error code in exception: " + e.Err().ToWString() + L"\n");
        }
    }

    void TestMoving() {
        // Counts the destruction of values that were not moved from, so the counter shows how many
        // live values ended, however many moves took place.
        class X {
        public:
            X(int& dtorCounter, int value) : m_dtorCounter(dtorCounter), m_value(value) {}
            // The new object refers to the same counter, and the source is marked so that its own
            // destructor does not count.
            X(X&& other) noexcept : m_dtorCounter(other.m_dtorCounter), m_value(other.m_value) { other.m_moved = true; }
            // Declaring the move operations also removes the implicit copies, so a ResultTx can
            // take this value only by moving it.
            X& operator=(X&&) = delete;
            ~X() {
                if (!m_moved) ++m_dtorCounter;
            }
            int Value() const { return m_value; }

        private:
            int& m_dtorCounter;
            int m_value;
            bool m_moved = false;
        };

        int dtorCounter = 0;
        {
            // The temporary X is moved into the result and dies uncounted; the value inside is
            // counted when the block ends, which makes 1. A count of 0 would mean a value never
            // destroyed, 2 a value destroyed twice.
            const Utils::ResultTx<X, Utils::Error> res = X(dtorCounter, 10);
            TUT_ASSERT(res->Value() == 10);
        }
        TUT_ASSERT(dtorCounter == 1);
    }

    void TestResultVoid() {
        // With a void value there is nothing to return on success, so empty braces stand for it;
        // only -3 fails, and the call below passes 0.
        const auto f = [](int v) -> Utils::ResultTx<void, Utils::Error> {
            if (v == -3) return {Utils::Error(), ESS_LOCATION};
            return {};
        };
        const Utils::ResultTx<void, Utils::Error> res = f(0);
        TUT_ASSERT(res);
    }

    std::vector<std::wstring> m_lines;
};

}  // namespace

// The report is dropped; only the checks made while building it matter here.
void UtilsTests::UtilsResultTest() {
    Test test;
    (void)test.Run();
}

// Repeats all the checks on a new object, so the report does not depend on an earlier run.
std::wstring UtilsTests::UtilsResultReport() {
    Test test;
    return test.Run();
}
