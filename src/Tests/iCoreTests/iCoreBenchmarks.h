#pragma once

namespace iCoreTests {

// Measures how many messages the message threads pass per second (one relay message per
// pair in flight) and writes one line per run to "MsgBenchmarks.txt" beside the executable.
void BenchmarksTest();

}  // namespace iCoreTests
