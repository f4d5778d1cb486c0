#pragma once

#include <string>

namespace Platform {

// What the run mode "GetStack" prints: an empty line, "stack:", the stack, "done".
std::string GetStackReport(const std::string& stackText);

}  // namespace Platform
