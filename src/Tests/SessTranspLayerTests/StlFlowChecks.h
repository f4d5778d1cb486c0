#pragma once

namespace SessTranspLayerTests {

// The rig's four scenarios in order: echo and disconnect, transport errors on each side,
// held connection requests, the server following the client's new session.
void RunFlowScenarios();

// The reader fed noise, false starts, a corrupt and two good packets one byte at a time;
// then random chunks, which must never yield a packet.
void PacketTest();
void RndPacketTest();

}  // namespace SessTranspLayerTests
