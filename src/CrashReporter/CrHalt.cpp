/*
 * Ends the process through one funnel: a failed check becomes a message, the message goes to
 * standard error and the debug log, and HaltProcess then leaves by _exit, so no exit handlers or
 * static destructors run.
 */
#include "CrashReporter/CrHalt.h"

#include <unistd.h>

#include <cstdio>

#include "CrashReporter/ReportTime.h"
#include "Platform/AbortProcess.h"
#include "Platform/Debugger.h"
#include "Platform/StackTrace.h"
#include "Utils/DebugLogFile.h"

namespace CrashReporter {

void HaltProcess() {
    DeleteUnfinishedDump();
    if (Platform::IsDebuggerPresent()) Platform::BreakIntoDebugger();
    // _exit does not flush stdio, so text still buffered in open output streams would be lost
    // without this.
    std::fflush(nullptr);
    ::_exit(Platform::c_fatalExitCode);
}

void HaltWithMessage(const std::string& message) {
    std::string text = "CrashReporter halt\n" + message;
    const std::string stack = Platform::GetStackTraceString().Str();
    if (!stack.empty()) text += "\n" + stack;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    Utils::DebugLogFile::Write(text, true);
    HaltProcess();
}

void CheckOrHalt(bool condition, const std::string& text) {
    if (condition) return;
    HaltWithMessage(text.empty() ? std::string("Assertion") : "Assertion: " + text);
}

}  // namespace CrashReporter
