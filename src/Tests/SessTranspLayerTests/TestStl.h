#pragma once

namespace SessTranspLayerTests {

// The basic session-layer checks in order: the two packet checks, then the rig's four
// scenarios. The first failure leaves with its exception.
void RunBasicTests();

}  // namespace SessTranspLayerTests
