#pragma once

namespace iCoreTests {

// A periodic timer that changes its tag at every tick on an object-runner thread; the
// eighth tick rebinds the timer to a single shot that ends the run.
void TimerTest();

}  // namespace iCoreTests
