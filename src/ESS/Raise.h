#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"

namespace ESS {

void ProcessHook(const BaseException* pE);

// The one throw path: capture the stack trace, show the exception to the hooks, throw a copy.
template <class T>
[[noreturn]] void Raise(T e) {
    e.UpdateStackTrace();
    ProcessHook(&e);
    throw e;
}

template <class T>
[[noreturn]] void Throw(const CppLocation& location, std::wstring text, Payload payload = {}) {
    Raise(T(std::move(text), location, std::move(payload)));
}

template <class T>
[[noreturn]] void Throw(const CppLocation& location, std::string_view text, Payload payload = {}) {
    Raise(T(ToWide(text), location, std::move(payload)));
}

// For ESS::BaseExceptionT instances: the extra value comes last.
template <class T, class V>
[[noreturn]] void ThrowT(const CppLocation& location, std::wstring text, V value, Payload payload = {}) {
    Raise(T(std::move(text), location, std::move(payload), std::move(value)));
}

[[noreturn]] void RaiseHookRethrow(const std::wstring& text, const CppLocation& location);

}  // namespace ESS

#define ESS_THROW(T, text) ::ESS::Throw<T>(ESS_LOCATION, text)
#define ESS_THROW_PAYLOAD(T, text, payload) ::ESS::Throw<T>(ESS_LOCATION, text, payload)
