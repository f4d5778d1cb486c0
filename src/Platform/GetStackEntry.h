#pragma once

#include <deque>
#include <string>

namespace Platform {

// What the run mode "GetStack" prints: an empty line, "stack:", the stack, "done".
std::string GetStackReport(const std::string& stackText);

// The run mode "GetStack" (registered by the application layer): prints the report of its
// own thread's stack; the parameters are ignored.
int GetStackEntry(const std::deque<std::string>& args);

}  // namespace Platform
