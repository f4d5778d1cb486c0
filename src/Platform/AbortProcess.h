#pragma once

#include <ctime>
#include <string>

namespace Platform {

class SysExceptionInfoBase;

// The exit code of a fatal stop.
constexpr int c_fatalExitCode = 3;

// The fatal stop: tells the exit observers (stage 0), writes "Aborted! " with the local
// time and the text to standard error, tells them again (stage 1, once per process) and
// ends the process with c_fatalExitCode. A second entry (an observer or hook that fails
// again, or another thread stopping at the same time) writes its own block followed by
// "Recursive exit!" and ends the process without notifying anyone.
[[noreturn]] void AbortProcess(const std::wstring& text, const std::wstring& textBrief, const SysExceptionInfoBase* sysInfo);

// "2024-Mar-05 14:03:27" for the given local time; English month names in any locale.
std::string FormatAbortTime(const std::tm& localTime);

}  // namespace Platform
