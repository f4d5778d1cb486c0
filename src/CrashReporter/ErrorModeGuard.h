#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CrashReporter {

// Keeps the "no fault box" flag in the process error mode for good: sets it, then hooks
// Platform::SetErrorMode so that every later call keeps it. The first call does the work;
// later calls do nothing.
void GuardErrorMode();
// The hook alone; false when the hooking engine refused (the flag then stays unguarded).
bool HookSetErrorMode();

// The current error mode as text, e.g. "FAILCRITICALERRORS + SEM_NOGPFAULTERRORBOX (0x00000003)".
std::string ErrorModeToString();
// The text of a mode; "N/A" when there is none to read.
std::string ErrorModeText(std::optional<std::uint32_t> mode);

}  // namespace CrashReporter
