#pragma once

// Helpers of the built-in self-checks: the check that raises a self-check failure, and a
// runner that expects (or tolerates) a failed assertion.

#include <functional>
#include <string>

#include "ESS/Exceptions.h"
#include "ESS/Raise.h"

namespace Utils {

// Raises ESS::TutException with the condition text and the check's location.
[[noreturn]] void TutFailure(const char* conditionText, const ESS::CppLocation& location);
[[noreturn]] void TutFailure(const std::wstring& text, const ESS::CppLocation& location);

// Runs f with a rethrowing assertion hook (for the calling thread) and tells whether an
// assertion was raised in it; with mustAssert, a call without one fails the check "ok".
bool CheckAssertion(const std::function<void()>& f, bool mustAssert);

}  // namespace Utils

// A self-check: when cond is false, the suite ends with a failure carrying cond's text.
#define TUT_ASSERT(cond)                                                \
    do {                                                                \
        if (!(cond)) ::Utils::TutFailure(#cond, ESS_LOCATION);          \
    } while (false)
