#pragma once

#include <string>

namespace CrashReporter {

// The reporter's own ways of ending the process, for when the fatal stop itself cannot be
// used. A debugger gets a break first. The status is never 0: a supervisor must see it. A
// dump that is still being written is deleted first.
[[noreturn]] void HaltProcess();
// "CrashReporter halt\n" + message and the calling thread's stack to standard error and the
// early debug log, then HaltProcess.
[[noreturn]] void HaltWithMessage(const std::string& message);
// HaltWithMessage("Assertion" [+ ": " + text]) when the condition is false.
void CheckOrHalt(bool condition, const std::string& text);

}  // namespace CrashReporter
