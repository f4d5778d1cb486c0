#pragma once

#include <cstdint>

namespace Platform {

// The process error mode: a process-wide word of flags that say which failures must stay
// quiet (no message box, no prompt). Linux shows no such boxes; the word is kept so the
// components that set, guard and print it behave as designed.
constexpr std::uint32_t c_semFailCriticalErrors = 0x1;
constexpr std::uint32_t c_semNoGpFaultErrorBox = 0x2;
constexpr std::uint32_t c_semNoAlignmentFaultExcept = 0x4;
constexpr std::uint32_t c_semNoOpenFileErrorBox = 0x8000;

// Sets the mode; returns the mode in force before.
std::uint32_t SetErrorMode(std::uint32_t mode);
std::uint32_t GetErrorMode();

}  // namespace Platform
