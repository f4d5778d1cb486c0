#pragma once

namespace iCoreTests {

// Delayed functions of a message object never run before their delay has passed, and a
// repeating one keeps firing until its object goes.
void iCoreDelayRunTest();

}  // namespace iCoreTests
