#pragma once

namespace iCoreTests {

// Function timers, each scenario on a fresh runner thread that the scenario's last handler
// stops: a single shot runs once; a periodic function stopped from inside itself is never
// called for the ticks already queued; deleting a function timer drops its queued ticks.
void TimerExTest();

}  // namespace iCoreTests
