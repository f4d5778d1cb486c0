/*
 * Tests the result types that hold either success or a shared error object, optionally with a
 * value. The first group fixes the exact description texts, with and without a message, location
 * and stack trace. The next follows an error through AssertOk, ThrowIfError and back from the
 * exception into a new result, which must share the same error object. The rest covers queries
 * made in the wrong state, assignment and moves. Assertions are turned into comparable text by the
 * catcher.
 */
#include <gtest/gtest.h>

#include <string>

#include "ESS/Exceptions.h"
#include "Support/AssertionCatcher.h"
#include "Utils/Result.h"

namespace {

const ESS::CppLocation c_where("src/Some/File.cpp", "int Some::Fn(int)", 42);

// The enumerator's name, not its number, is expected in the description.
enum class Kind { Minor, Major };

// Supplies its own text as UTF-8: the bytes C3 A9 must arrive as the single wide character U+00E9.
struct Custom {
    std::string ToString() const { return "custom \xC3\xA9"; }
};

// Stands in for the installed stack-trace policy, so captured traces are predictable.
class FixedTracePolicy : public ESS::IExceptionStackTrace {
public:
    // Installs itself in the global hook and remembers the earlier policy for the destructor to
    // put back. Nested instances must therefore end in reverse order of creation.
    FixedTracePolicy() : m_previous(ESS::g_pExceptionStackTraceHook) { ESS::g_pExceptionStackTraceHook = this; }
    ~FixedTracePolicy() override { ESS::g_pExceptionStackTraceHook = m_previous; }
    Platform::StackTraceText StackTraceFor(const ESS::BaseException*) override { return m_trace; }

    std::string m_trace = "frame \xC3\xA9 1\nframe 2";

private:
    ESS::IExceptionStackTrace* m_previous;
};

// The type name appears without spaces, hence "(anonymousnamespace)". An empty location adds no
// "@" part, and an omitted message adds no quoted text.
TEST(Result, DescriptionsOfEachErrorKind) {
    EXPECT_EQ((Utils::Result<Utils::Error, 0>().ToString()), L"OK");
    EXPECT_EQ((Utils::Result<Utils::Error, 0>(Utils::Error(), c_where, L"some message").ToString()),
              L"UResult<Utils::Error>: Error 'some message' @ src/Some/File.cpp:42 in int Some::Fn(int)");
    EXPECT_EQ((Utils::Result<std::string, 0>("r\xC3\xA9son", ESS::CppLocation()).ToString()),
              L"UResult<std::string>: 'r\u00E9son'");
    EXPECT_EQ((Utils::Result<std::wstring, 0>(L"wide", ESS::CppLocation(), L"m").ToString()),
              L"UResult<std::wstring>: 'wide' 'm'");
    EXPECT_EQ((Utils::Result<Kind, 0>(Kind::Major, ESS::CppLocation()).ToString()),
              L"UResult<(anonymousnamespace)::Kind>: Major");
    EXPECT_EQ((Utils::Result<Custom, 0>(Custom(), ESS::CppLocation()).ToString()),
              L"UResult<(anonymousnamespace)::Custom>: custom \u00E9");
}

// The number in the template arguments decides about traces: with 1 the policy's text is captured,
// with 0 the trace stays empty even though the policy has text to give.
TEST(Result, TheErrorObjectCarriesTheTraceThePolicyGives) {
    FixedTracePolicy policy;
    const Utils::Result<Utils::Error, 1> withTrace{Utils::Error(), ESS::CppLocation()};
    EXPECT_EQ(withTrace.ToString(), L"UResult<Utils::Error>: Error\n*Stack trace*\nframe \u00E9 1\nframe 2");
    EXPECT_EQ(withTrace.ErrorObject()->StackTrace(), L"frame \u00E9 1\nframe 2");

    // An empty trace must also suppress the "*Stack trace*" heading, not just leave it without
    // lines.
    policy.m_trace.clear();  // a thread with traces switched off
    const Utils::Result<Utils::Error, 1> withoutTrace{Utils::Error(), ESS::CppLocation()};
    EXPECT_EQ(withoutTrace.ToString(), L"UResult<Utils::Error>: Error");

    policy.m_trace = "never used";
    const Utils::Result<Utils::Error, 0> untraced{Utils::Error(), ESS::CppLocation()};
    EXPECT_EQ(untraced.ErrorObject()->StackTrace(), L"");
}

TEST(Result, FailureTextsOfAssertAndThrow) {
    Testing::AssertionCatcher catcher;
    const Utils::Result<Utils::Error, 0> failed(Utils::Error(), ESS::CppLocation(), L"m");
    const std::wstring description = L"UResult<Utils::Error>: Error 'm'";

    // An empty context adds no quotes to the heading, while "x" appears as 'x'. The description of
    // the error follows on its own line in both cases.
    EXPECT_EQ(catcher.Catch([&] { failed.AssertOk(c_where, L""); }), L"Failed result\n" + description);
    EXPECT_EQ(catcher.Catch([&] { failed.AssertOk(c_where, L"x"); }), L"Failed result 'x'\n" + description);
    try {
        failed.ThrowIfError(c_where, L"ctx");
        ADD_FAILURE() << "no exception";
    } catch (const Utils::Result<Utils::Error, 0>::Exception& e) {
        EXPECT_EQ(e.Text(), L"Failed result 'ctx'\n" + description);
        // The exception reports the place passed to ThrowIfError, since the failed result itself
        // was made with an empty location.
        EXPECT_EQ(e.Location().Line(), 42);
        EXPECT_EQ(e.Error(), failed.ErrorObject());
    }
    // On a success AssertOk returns quietly, so the catcher has nothing to report.
    EXPECT_EQ(catcher.Catch([&] { Utils::Result<Utils::Error, 0>().AssertOk(c_where, L""); }), std::nullopt);
}

TEST(Result, AResultRebuiltFromItsExceptionSharesTheErrorObject) {
    const Utils::Result<Kind, 0> failed(Kind::Minor, c_where, L"m");
    try {
        failed.ThrowIfError(ESS_LOCATION, L"");
    } catch (const Utils::Result<Kind, 0>::Exception& e) {
        EXPECT_EQ(e.Err(), Kind::Minor);
        const Utils::Result<Kind, 0> rebuilt(e);
        // Compares the error objects themselves, not their content: the rebuilt result must point
        // to the original one.
        EXPECT_EQ(rebuilt.ErrorObject(), failed.ErrorObject());
        EXPECT_EQ(rebuilt.Err(), Kind::Minor);
        EXPECT_EQ(rebuilt.ToString(), failed.ToString());
    }
}

TEST(Result, RebuildingFromAForeignOrEmptyExceptionIsRefused) {
    Testing::AssertionCatcher catcher;
    const Utils::Result<Utils::Error, 0> other{Utils::Error(), ESS::CppLocation()};
    // Built by hand with an error object from Result<Error, 0>, which a Result<Error, 1> must not
    // adopt although the error type is the same.
    const Utils::Result<Utils::Error, 1>::Exception foreign(L"", ESS::CppLocation(), other.ErrorObject(), Utils::Error());
    EXPECT_EQ(catcher.Catch([&] { Utils::Result<Utils::Error, 1> r(foreign); }), L"m_pError != 0");
    // Has neither an error object nor an error value. Rebuilding a result from it fails on the
    // missing object, and Err() fails on the missing value.
    const Utils::Result<Utils::Error, 1>::Exception empty(L"", ESS::CppLocation(), nullptr, std::nullopt);
    EXPECT_EQ(catcher.Catch([&] { Utils::Result<Utils::Error, 1> r(empty); }), L"p != 0");
    EXPECT_EQ(catcher.Catch([&] { (void)empty.Err(); }), L"this->is_initialized()");
}

TEST(Result, MisusedQueriesAssert) {
    Testing::AssertionCatcher catcher;
    Utils::ResultTx<int, Utils::Error, 0> ok(5);
    EXPECT_EQ(catcher.Catch([&] { (void)ok.Err(); }), L"m_pError");
    EXPECT_EQ(catcher.Catch([&] { (void)ok.Msg(); }), L"m_error");

    Utils::ResultTx<int, Utils::Error, 0> failed{Utils::Error(), ESS::CppLocation()};
    EXPECT_EQ(catcher.Catch([&] { (void)failed.Val(); }), L"Failed result\nUResult<Utils::Error>: Error");
    EXPECT_EQ(catcher.Catch([&] { (void)*failed; }), L"Failed result\nUResult<Utils::Error>: Error");

    // Converted from a plain success, so it holds no error and no value. Val() gets past the
    // failure check and is stopped by the empty optional instead.
    const Utils::ResultTx<int, Utils::Error, 0> neither = Utils::Result<Utils::Error, 0>();
    EXPECT_EQ(catcher.Catch([&] { (void)neither.Val(); }), L"this->is_initialized()");
}

TEST(Result, AssigningAValueTurnsAFailureIntoASuccess) {
    // Value and error are both std::string here. The constructor with a location makes a failure,
    // the plain assignment below stores a value.
    Utils::ResultTx<std::string, std::string, 0> r(std::string("why"), ESS::CppLocation());
    ASSERT_FALSE(r);
    r = std::string("value");
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(*r, "value");
    EXPECT_EQ(r->size(), 5u);
}

// The error moves to the target, which leaves the source without one. It then counts as a success,
// and asking it for an error asserts as on any other success.
TEST(Result, AMovedFromResultIsAConsistentSuccess) {
    Testing::AssertionCatcher catcher;
    Utils::Result<Utils::Error, 0> source{Utils::Error(), ESS::CppLocation()};
    const Utils::Result<Utils::Error, 0> target(std::move(source));
    EXPECT_FALSE(target);
    EXPECT_TRUE(source.Ok());  // NOLINT(bugprone-use-after-move): a moved-from result is a success by design
    EXPECT_EQ(catcher.Catch([&] { (void)source.Err(); }), L"m_pError");
}

}  // namespace
