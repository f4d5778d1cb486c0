#pragma once

namespace iCoreTests {

// The thread runner: its creation and run time-outs, its two end modes, and the two ways of
// hosting an object on a runner thread.
void RunThreadRunnerFuncTest();

}  // namespace iCoreTests
