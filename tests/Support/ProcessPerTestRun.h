#pragma once

// The test main's side of ProcessPerTest.h.

#include <optional>

namespace Testing {

// The result of running each selected test in a process of its own, when the program asked
// for that and more than one test is selected; empty when the tests run here as usual.
std::optional<int> RunTestsInProcessesOfTheirOwn(const char* program);

}  // namespace Testing
