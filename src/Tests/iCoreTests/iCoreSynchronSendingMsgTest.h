#pragma once

namespace iCoreTests {

// Four sender threads send batches of numbers to one receiver thread, which answers each
// with the same number; every batch's answers must add up to what was sent.
void iCoreSynchronSendingMsgTest();

}  // namespace iCoreTests
