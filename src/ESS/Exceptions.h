#pragma once

#include <any>
#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include "ESS/CppLocation.h"
#include "Platform/StackTraceText.h"
#include "Utils/IBasicInterface.h"

namespace ESS {

// Optional data for the catcher; any copyable value, copied with the exception.
using Payload = std::any;

// Root of the program's exception classes. Raised only through ESS::Raise/ESS::Throw.
class BaseException : public std::exception {
public:
    BaseException(std::wstring text, CppLocation location, Payload payload = {})
        : m_location(location), m_text(std::move(text)), m_payload(std::move(payload)) {}

    const char* what() const noexcept override;

    // The full text: type, thread, location and stack trace (see the .cpp).
    std::wstring ToString() const;
    std::string LocationText() const { return m_location.ToString(); }

    const CppLocation& Location() const { return m_location; }
    const std::wstring& Text() const { return m_text; }
    const std::wstring& UserMsg() const { return m_text; }
    const Payload& GetPayload() const { return m_payload; }
    // The trace's text; the first reading looks up the names of its frames.
    const std::string& StackTrace() const { return m_stackTrace.Str(); }

    // The payload when it holds exactly a T, null otherwise.
    template <class T>
    const T* PayloadAs() const {
        return std::any_cast<T>(&m_payload);
    }

    // Captures the stack trace under the installed policy; empties the what() cache.
    void UpdateStackTrace();
    void SetStackTrace(Platform::StackTraceText text);

private:
    CppLocation m_location;
    std::wstring m_text;
    Payload m_payload;
    Platform::StackTraceText m_stackTrace;  // shared by copies, written when first read
    mutable std::string m_whatCache;
};

// The ordinary error; base of almost every exception class.
class Exception : public BaseException {
public:
    using BaseException::BaseException;
};

// An ESS::Exception carrying one extra value of type T.
template <class T>
class BaseExceptionT : public Exception {
public:
    BaseExceptionT(std::wstring text, CppLocation location, Payload payload, T value)
        : Exception(std::move(text), location, std::move(payload)), m_value(std::move(value)) {}

    const T& Value() const { return m_value; }
    const T& getProperty() const { return m_value; }

private:
    T m_value;
};

// A failed assertion; shown to the hooks, never thrown by the errors subsystem.
class Assertion : public BaseException {
public:
    using BaseException::BaseException;
};

// A failed check that throws instead of asserting (self-checks, precise waits).
class TutException : public BaseException {
public:
    using BaseException::BaseException;
};

// Thrown plainly (no hooks, no trace) where control must never arrive.
class NoReturnException : public BaseException {
public:
    NoReturnException() : BaseException(L"No return!", CppLocation()) {}
};

// Thrown by a hook to send the exception (or failed assertion) back to its raiser.
class HookRethrow : public Exception {
public:
    using Exception::Exception;
};

// Thrown by a hook to stop the hook chain without failing.
class BreakHookChain {};

// Exception traits: an exception class opts in by also deriving from one.
class IExceptionTrait : public Utils::IBasicInterface {};
class INoStackTrace : public IExceptionTrait {};
class INonTraceable {
public:
    virtual ~INonTraceable() = default;
};

template <class Trait>
bool HasTrait(const BaseException& e) {
    return dynamic_cast<const Trait*>(&e) != nullptr;
}

// The stack-trace policy of exceptions, installed by the application frame.
class IExceptionStackTrace : public Utils::IBasicInterface {
public:
    // The trace to store: a capture whose text is written when first read, or a plain text.
    virtual Platform::StackTraceText StackTraceFor(const BaseException* e) = 0;
};

// Read by every raising thread while the frame may swap it; a policy object, once
// installed, must outlive every thread that can still raise.
extern std::atomic<IExceptionStackTrace*> g_pExceptionStackTraceHook;

}  // namespace ESS
