#pragma once

// Results of fallible operations that report failure as a value: either a success (with a
// value for ResultTx) or one shared, immutable error object {error value, message,
// location, stack trace}. An error can be rendered, asserted or thrown; a thrown error can
// be turned back into a result that shares the same object.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "Platform/TypeName.h"
#include "Utils/EnumNames.h"
#include "Utils/IBasicInterface.h"
#include "Utils/StringUtils.h"

namespace Utils {

// An error kind without data, for results whose message says everything.
class Error {
public:
    std::wstring ToWString() const { return L"Error"; }
    bool operator==(const Error&) const { return true; }
};

class [[nodiscard]] ResultBase {
public:
    class IError : public IBasicInterface {
    public:
        virtual std::wstring ToString() const = 0;
        virtual const std::wstring& Msg() const = 0;
        virtual const ESS::CppLocation& Location() const = 0;
        virtual const std::wstring& StackTrace() const = 0;
        // Fails an assertion with the failure text (control returns only through a hook).
        virtual void Assert(const ESS::CppLocation& location, const std::wstring& text) const = 0;
        // Throws the result's exception, sharing self (which holds this very object).
        [[noreturn]] virtual void Throw(const ESS::CppLocation& location, const std::wstring& text,
                                        const std::shared_ptr<const IError>& self) const = 0;
    };

    using ErrorPtr = std::shared_ptr<const IError>;

    ResultBase() = default;
    explicit ResultBase(ErrorPtr error) : m_error(std::move(error)) {}

    bool Ok() const { return !m_error; }
    explicit operator bool() const { return Ok(); }
    bool operator!() const { return !Ok(); }

    const IError& Err() const;
    const std::wstring& Msg() const { return Err().Msg(); }
    const ESS::CppLocation& Location() const { return Err().Location(); }

    // "OK", or the error's description.
    std::wstring ToString() const;

    void AssertOk(const ESS::CppLocation& location, const std::wstring& text) const;
    void ThrowIfError(const ESS::CppLocation& location, const std::wstring& text) const;
    void ThrowOnError(const ESS::CppLocation& location, const std::wstring& text) const {
        ThrowIfError(location, text);
    }

    const ErrorPtr& ErrorObject() const { return m_error; }

protected:
    ErrorPtr m_error;
};

// The exception of every result type; keeps the shared error object.
class ResultException : public ESS::Exception {
public:
    ResultException(std::wstring text, const ESS::CppLocation& location, ResultBase::ErrorPtr error)
        : ESS::Exception(std::move(text), location), m_error(std::move(error)) {}

    const ResultBase::ErrorPtr& Error() const { return m_error; }

private:
    ResultBase::ErrorPtr m_error;
};

namespace ResultDetails {

// The error value as its description shows it.
template <class E>
std::wstring ErrorValueText(const E& value) {
    if constexpr (std::is_same_v<E, std::string>) {
        return L"'" + AnsiToWide(value) + L"'";
    } else if constexpr (std::is_same_v<E, std::wstring>) {
        return L"'" + value + L"'";
    } else if constexpr (std::is_enum_v<E>) {
        const std::string_view name = EnumName(value);  // empty for a value without a name
        return std::wstring(name.begin(), name.end());
    } else if constexpr (requires { { value.ToWString() } -> std::convertible_to<std::wstring>; }) {
        return value.ToWString();
    } else if constexpr (requires { { value.ToString() } -> std::convertible_to<std::wstring>; }) {
        return value.ToString();
    } else {
        static_assert(requires { { value.ToString() } -> std::convertible_to<std::string>; },
                      "a result's error type needs a text conversion");
        return AnsiToWide(value.ToString());
    }
}

// The stack as an exception raised here would carry it (same policy).
std::wstring CaptureStackTrace();

// "Failed result" [+ " '<text>'"] + "\n" + description.
std::wstring FailureText(const std::wstring& callerText, const std::wstring& description);

// "UResult<type>: value[ 'msg'][ @ location][\n*Stack trace*\n<trace>]"
std::wstring Describe(const std::string& typeName, const std::wstring& valueText, const std::wstring& msg,
                      const ESS::CppLocation& location, const std::wstring& stackTrace);

}  // namespace ResultDetails

// N = 1: the error object captures the stack trace when it is made; N = 0: it does not.
template <class E, int N = 1>
class [[nodiscard]] Result : public ResultBase {
public:
    class ErrorImpl;

    class Exception : public ResultException {
    public:
        Exception(std::wstring text, const ESS::CppLocation& location, ResultBase::ErrorPtr error,
                  std::optional<E> err)
            : ResultException(std::move(text), location, std::move(error)), m_err(std::move(err)) {}

        // The error value; always there when the exception comes from a result.
        const E& Err() const {
            ESS_ASSERT(this->is_initialized());
            return *m_err;
        }
        const std::optional<E>& ErrOpt() const { return m_err; }

    private:
        bool is_initialized() const { return m_err.has_value(); }

        std::optional<E> m_err;
    };

    class ErrorImpl final : public IError {
    public:
        ErrorImpl(E value, std::wstring msg, const ESS::CppLocation& location, std::wstring stackTrace)
            : m_value(std::move(value)), m_msg(std::move(msg)), m_location(location),
              m_stackTrace(std::move(stackTrace)) {}

        const E& Value() const { return m_value; }

        std::wstring ToString() const override {
            return ResultDetails::Describe(Platform::FormatTypeidName(typeid(E).name()),
                                           ResultDetails::ErrorValueText(m_value), m_msg, m_location, m_stackTrace);
        }
        const std::wstring& Msg() const override { return m_msg; }
        const ESS::CppLocation& Location() const override { return m_location; }
        const std::wstring& StackTrace() const override { return m_stackTrace; }

        std::wstring FailureText(const std::wstring& callerText) const {
            return ResultDetails::FailureText(callerText, ToString());
        }

        void Assert(const ESS::CppLocation& location, const std::wstring& text) const override {
            ESS::DoAssert(FailureText(text), location, true);
        }

        [[noreturn]] void Throw(const ESS::CppLocation& location, const std::wstring& text,
                                const std::shared_ptr<const IError>& self) const override {
            ESS::Raise(Exception(FailureText(text), location, self, m_value));
        }

    private:
        const E m_value;
        const std::wstring m_msg;
        const ESS::CppLocation m_location;
        const std::wstring m_stackTrace;
    };

    // Success.
    Result() = default;

    // Failure: the error value, where the failing code is, and an optional message.
    Result(const E& err, const ESS::CppLocation& location, const std::wstring& msg = std::wstring()) {
        auto impl = std::make_shared<const ErrorImpl>(err, msg, location,
                                                      N == 1 ? ResultDetails::CaptureStackTrace() : std::wstring());
        m_pError = impl.get();
        m_error = std::move(impl);
    }

    // A failed result rebuilt from a caught exception; shares the thrower's error object.
    explicit Result(const Exception& e) {
        const ResultBase::ErrorPtr& p = e.Error();
        ESS_ASSERT(p != 0);
        m_pError = dynamic_cast<const ErrorImpl*>(p.get());
        ESS_ASSERT(m_pError != 0);
        m_error = p;
    }

    Result(const Result& other) = default;
    Result& operator=(const Result& other) = default;
    // Moving keeps the moved-from result consistent (a success).
    Result(Result&& other) noexcept : ResultBase(std::move(other)), m_pError(std::exchange(other.m_pError, nullptr)) {}
    Result& operator=(Result&& other) noexcept {
        if (this != &other) {
            m_error = std::move(other.m_error);
            m_pError = std::exchange(other.m_pError, nullptr);
        }
        return *this;
    }
    ~Result() = default;

    // The error value.
    const E& Err() const {
        ESS_ASSERT(m_pError);
        return m_pError->Value();
    }

protected:
    const ErrorImpl* m_pError = nullptr;
};

// A value of T or an error.
template <class T, class E, int N = 1>
class [[nodiscard]] ResultTx : public Result<E, N> {
    using Base = Result<E, N>;

public:
    ResultTx(const T& value) : m_value(value) {}
    ResultTx(T&& value) : m_value(std::move(value)) {}
    ResultTx(const Base& error) : Base(error) {}
    ResultTx(Base&& error) : Base(std::move(error)) {}
    ResultTx(const E& err, const ESS::CppLocation& location, const std::wstring& msg = std::wstring())
        : Base(err, location, msg) {}

    // Assigning a value makes the result a success holding it.
    ResultTx& operator=(const T& value) {
        Base::operator=(Base());
        m_value = value;
        return *this;
    }
    ResultTx& operator=(T&& value) {
        Base::operator=(Base());
        m_value = std::move(value);
        return *this;
    }

    // The value; on an error result the error's assertion fails first.
    T& Val() {
        if (this->m_error) this->m_error->Assert(ESS_LOCATION, std::wstring());
        ESS_ASSERT(this->is_initialized());
        return *m_value;
    }
    const T& Val() const {
        if (this->m_error) this->m_error->Assert(ESS_LOCATION, std::wstring());
        ESS_ASSERT(this->is_initialized());
        return *m_value;
    }

    T& operator*() { return Val(); }
    const T& operator*() const { return Val(); }
    T* operator->() { return &Val(); }
    const T* operator->() const { return &Val(); }

private:
    bool is_initialized() const { return m_value.has_value(); }

    std::optional<T> m_value;
};

// A result without a value: the same as Result<E, N>.
template <class E, int N>
class [[nodiscard]] ResultTx<void, E, N> : public Result<E, N> {
    using Base = Result<E, N>;

public:
    ResultTx() = default;
    ResultTx(const Base& error) : Base(error) {}
    ResultTx(Base&& error) : Base(std::move(error)) {}
    ResultTx(const E& err, const ESS::CppLocation& location, const std::wstring& msg = std::wstring())
        : Base(err, location, msg) {}
};

}  // namespace Utils
