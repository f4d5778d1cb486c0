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

// What a fatal stop that comes second ("Recursive exit!") does before it ends the process.
// otherThread: the first stop runs on another thread and may still be writing its report;
// the hook waits for it within the reporter's own time limit (the first stop ends the
// process when it is done). A reporter that writes files on the final notice installs one,
// which also deletes what a stop cut short left half-written. Without a hook a second stop
// on another thread waits 10 s. Null removes the hook.
using SecondStopHook = void (*)(bool otherThread);
void SetSecondStopHook(SecondStopHook hook);

// "2024-Mar-05 14:03:27" for the given local time; English month names in any locale.
std::string FormatAbortTime(const std::tm& localTime);

}  // namespace Platform
