#pragma once

#include <string>

#include "ESS/CppLocation.h"

namespace Utils {

// The assertion for checks that run during static initialisation, before hooks, logs or
// the console exist: one line on the wide error stream, then abort().
[[noreturn]] void EarlyAssert(const char* condition, const ESS::CppLocation& location);

// Writes "AppExit, reason: " and the reason to the wide error stream, then abort().
[[noreturn]] void AppExit(const std::wstring& reason);

}  // namespace Utils

#define UTILS_EARLY_ASSERT(cond)                                        \
    do {                                                                \
        if (!(cond)) [[unlikely]]                                       \
            ::Utils::EarlyAssert(#cond, ESS_LOCATION);                  \
    } while (false)
