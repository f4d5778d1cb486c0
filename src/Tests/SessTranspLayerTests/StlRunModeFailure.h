#pragma once

#include <functional>

namespace SessTranspLayerTests {

// Runs a run mode's checks: 0 when they pass; otherwise prints "Test failed: " and the
// failure's description, and gives 1 (a failure never leaves as an exception).
int ExitCodeOf(const std::function<void()>& checks);

}  // namespace SessTranspLayerTests
