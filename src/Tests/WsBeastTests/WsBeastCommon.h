#pragma once

// What the two WebSocket sample run modes ("WsBeastClient", "WsBeastServer") share: the
// optional port parameter and the console line of a failed step.

#include <cstddef>
#include <optional>
#include <string>

#include "Utils/AppEntry.h"

namespace WsBeastTests {

// The port both samples use unless a parameter names another.
constexpr int c_defaultPort = 1234;

// Parameter index as a decimal port (0 .. 65535; 0 lets the system choose), c_defaultPort
// when absent; a bad text is printed as an error and gives nothing.
std::optional<int> PortParam(const Utils::ArgStringList& args, std::size_t index);

// A line on the console and, with the tag "con", on the root log node; both under the
// process-wide lock, so the two outputs keep the same order across threads.
void ConsoleLine(const std::string& text);

}  // namespace WsBeastTests
