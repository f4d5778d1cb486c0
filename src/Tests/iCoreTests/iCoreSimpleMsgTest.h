#pragma once

namespace iCoreTests {

// Messages without and with an int parameter reach their object once each, in order.
void iCoreSimpleMsgTest();
// Messages owning a heap parameter delete it once they have run.
void iCoreParamMsgTest();

}  // namespace iCoreTests
