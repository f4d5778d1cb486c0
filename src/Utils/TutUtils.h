#pragma once

// Helpers of the built-in self-checks (their check macro is TestFw2's TUT_ASSERT).

#include <functional>

namespace Utils {

// Runs f with a rethrowing assertion hook (serving the calling thread) and tells whether an
// assertion was raised in it; with mustAssert, a call without one fails the check "ok".
bool CheckAssertion(const std::function<void()>& f, bool mustAssert);

}  // namespace Utils
