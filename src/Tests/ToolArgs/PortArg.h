#pragma once

// The port parameter of the diagnostic run modes.

#include <optional>
#include <string>

namespace ToolArgs {

// A decimal port from minPort to 65535 (digits only); otherwise the line
// "error: bad port '<text>' (a number, <minPort>..65535)" on the console and nothing.
std::optional<int> PortArg(const std::string& text, int minPort);

}  // namespace ToolArgs
