#pragma once

namespace iCoreTests {

// Ends of message objects that the thread's stop and the discarding of queued messages
// must handle: each case passes when its thread ends with every object destroyed.
void LifetimeCasesTest();

}  // namespace iCoreTests
