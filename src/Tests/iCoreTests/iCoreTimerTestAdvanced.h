#pragma once

namespace iCoreTests {

// Twenty one-shot timers on ten threads, each rebound, retagged and restarted from its own
// handler along a chain of four handlers; all chains must end within 400 ms.
void iCoreTimerAdvancedTest();

}  // namespace iCoreTests
