#pragma once

#include <string_view>

namespace Platform {

// True when a tracer (debugger) is attached: "TracerPid" in /proc/self/status is not 0.
bool IsDebuggerPresent();
inline bool DebuggerPresent() { return IsDebuggerPresent(); }

// Reads the tracer pid out of a /proc/<pid>/status text; 0 when absent.
int TracerPidFromStatus(std::string_view statusText);

// Stops in the attached debugger, if any.
void BreakIntoDebugger();

}  // namespace Platform
