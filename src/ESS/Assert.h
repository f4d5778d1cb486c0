#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "ESS/CppLocation.h"

namespace Utils {
class ExceptionInfo;
}

namespace ESS {

// Narrow text to wide through the ANSI code page (UTF-8 here).
std::wstring ToWide(std::string_view text);

// The entry of every failed assertion: shows an ESS::Assertion to the hooks and ends in
// the fatal stop. Control comes back only through a hook that throws ESS::HookRethrow.
bool DoAssert(const std::wstring& text, const CppLocation& location, bool processHooks);
inline bool DoAssert(std::string_view text, const CppLocation& location, bool processHooks) {
    return DoAssert(ToWide(text), location, processHooks);
}

// The process abort routine, for code that must not go on after DoAssert.
[[noreturn]] void AbortAfterAssert();

// An exception escaped where none may escape: a fatal assertion naming the location.
[[noreturn]] void HaltOnUnexpected(const Utils::ExceptionInfo& info, const std::wstring& location);

// Calls of empty function objects go through here: the fatal "boost::bad_function_call".
[[noreturn]] void EmptyFunctionCalled(const CppLocation& location);

// Sees an exception just before a library throws it: a call of an empty function
// object (std::bad_function_call, boost::bad_function_call) becomes the fatal
// "boost::bad_function_call" assertion; everything else returns at once.
void ThrowExceptionHook(const std::exception& e);

// Runs fn(args...), or fails the "boost::bad_function_call" assertion when fn is empty.
template <class Fn, class... Args>
decltype(auto) CheckedCall(const CppLocation& location, Fn&& fn, Args&&... args) {
    if (!fn) EmptyFunctionCalled(location);
    return fn(std::forward<Args>(args)...);
}

}  // namespace ESS

// The condition's source text (message strings included) is the assertion text.
#define ESS_ASSERT(cond)                                                  \
    do {                                                                  \
        if (!(cond)) [[unlikely]]                                         \
            ::ESS::DoAssert(::ESS::ToWide(#cond), ESS_LOCATION, true);    \
    } while (false)

// A fatal assertion with an explicit text; never returns.
#define ESS_HALT(text)                                \
    do {                                              \
        ::ESS::DoAssert((text), ESS_LOCATION, true);  \
        ::ESS::AbortAfterAssert();                    \
    } while (false)

#define ESS_CHECKED_CALL(fn, ...) ::ESS::CheckedCall(ESS_LOCATION, fn __VA_OPT__(, ) __VA_ARGS__)
