// Built-in checks of the exception machinery: raising and catching through bases, the
// hooks that see every raised exception, turning an assertion into an exception, typed
// exceptions and payloads.

#include <string>

#include "ESS/ExceptionHook.h"
#include "ESS/Raise.h"
#include "TestFw2/Check.h"
#include "TestFw2/TestFwStorage.h"
#include "Utils/DelayInit.h"

namespace {

// The common base of the two file errors below, so that one handler can take either of them.
class IoError : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

class FileOpen : public IoError {
public:
    using IoError::IoError;
};

class FileWrite : public IoError {
public:
    using IoError::IoError;
};

// A type of its own, so the handler in TestAbortHook catches what its own hook raised and not some
// other rethrow.
class BreakAbort : public ESS::HookRethrow {
public:
    using ESS::HookRethrow::HookRethrow;
};

// Carries a double next to the text. A handler for this base can read the value without knowing
// which derived type was thrown.
class NumericException : public ESS::BaseExceptionT<double> {
public:
    using ESS::BaseExceptionT<double>::BaseExceptionT;
};

class NumericNegativeSqrt : public NumericException {
public:
    using NumericException::NumericException;
};

void TestTutException() {
    try {
        ESS::Throw<ESS::TutException>(ESS_LOCATION, L"0 && \"Just test throw ESS::TutException...\"");
    } catch (const ESS::TutException&) {
    }
}

// The first exception is caught through its base, the second by its exact type.
void TestSimpleException() {
    try {
        ESS_THROW(FileOpen, L"FileOpen");
    } catch (const IoError&) {
    }
    try {
        ESS_THROW(FileWrite, L"FileWrite");
    } catch (const FileWrite&) {
    }
}

// The hook has to exist before the throw to count it. The flag shows that the handler ran, and a
// count of 1 that the hook saw the exception exactly once, although it was caught through a base.
void TestExceptionHook() {
    ESS::ExceptionHookCounter<FileOpen> hook;
    bool m_ok = false;
    try {
        ESS_THROW(FileOpen, L"FileOpen");
    } catch (const IoError&) {
        m_ok = true;
    }
    TUT_ASSERT(m_ok && (hook.getCounter() == 1));
}

void TestTutHook() {
    ESS::ExceptionHookCounter<ESS::TutException> hook;
    bool m_ok = false;
    try {
        ESS::Throw<ESS::TutException>(ESS_LOCATION, L"0 && \"Test\"");
    } catch (const ESS::TutException&) {
        m_ok = true;
    }
    TUT_ASSERT(m_ok && (hook.getCounter() == 1));
}

// With the hook in place, a failed assertion must surface as a BreakAbort that can be caught here.
void TestAbortHook() {
    ESS::ExceptionHookRethrow<BreakAbort> hook;
    bool m_ok = false;
    try {
        ESS::DoAssert(std::wstring(L"0 && \"This is the End of the World...\""), ESS_LOCATION, true);
    } catch (const BreakAbort&) {
        m_ok = true;
    }
    TUT_ASSERT(m_ok && (hook.getCounter() == 1));
}

void RunTypedExceptionTest() {
    const double val = 45.6;
    try {
        ESS::ThrowT<NumericNegativeSqrt>(ESS_LOCATION, L"NumericNegativeSqrt", val);
    } catch (const NumericException& e) {
        // Exact comparison suits this double: no arithmetic is done on it, so the value must come
        // back unchanged.
        TUT_ASSERT(e.getProperty() == val);
    }
}

void TestPayload() {
    const std::wstring msg = L"123";
    const std::string payload = "payload";
    try {
        ESS_THROW_PAYLOAD(ESS::Exception, msg, ESS::Payload(payload));
    } catch (const ESS::BaseException& e) {
        TUT_ASSERT(e.UserMsg() == msg);
        const std::string* p = e.PayloadAs<std::string>();
        // The pointer is tested before it is read, so a missing payload fails the check instead of
        // crashing it.
        TUT_ASSERT(p && *p == payload);
    }
}

void Register(const char* name, TestFw2::Test::Fn fn) {
    TestFw2::Test::Register({nullptr, "/ESS/", name, fn, -100});
}

// Some registered names differ from the function names, such as TutExceptionTest for
// TestTutException, so renaming a function does not change the name its check is registered under.
const Utils::DelayInit::Functor g_registration(
    [] {
        Register("TutExceptionTest", TestTutException);
        Register("SimpleExceptionTest", TestSimpleException);
        Register("TestExceptionHook", TestExceptionHook);
        Register("TestTutHook", TestTutHook);
        Register("TestAbortHook", TestAbortHook);
        Register("TypedExceptionTest", RunTypedExceptionTest);
        Register("ExceptionPayload", TestPayload);
    },
    "ErrorsSubsystemTests registration", 0);

}  // namespace
