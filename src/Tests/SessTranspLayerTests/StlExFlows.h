#pragma once

#include "Tests/SessTranspLayerTests/StlExEnv.h"

namespace SessTranspLayerTests {

// Data both ways, a packet in three portions among them.
void FlowRegular(Control& control, Reader& reader);
// Half a packet: the server drops bytes and ends the session; then a new one.
void FlowBadPacket(Control& control, Reader& reader);
// A packet in two portions within the fragment time-out, then one whose rest never comes.
void FlowFragmentedTimeout(Control& control, Reader& reader);

}  // namespace SessTranspLayerTests
