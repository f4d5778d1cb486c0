#pragma once

// The run of the throughput tool's peers: a message thread "TrTest" that owns them and a
// key poller that stops it at a key press (a byte on standard input), looked for every
// 500 ms.
//
// Usage:
//     return TranspTests::RunPeersUntilKey([&](iCore::MsgThread& thread, TranspTests::RunState& state) {
//         new TranspTests::Peer(settings, factory, state);   // the thread owns it
//     });

#include <functional>

#include "Tests/TranspTests/TranspTestPeer.h"

namespace iCore {
class MsgThread;
}

namespace TranspTests {

// makePeers runs on the thread. Returns once the thread has stopped and its peers are gone:
// 0 after a key, 1 when a peer failed.
int RunPeersUntilKey(const std::function<void(iCore::MsgThread&, RunState&)>& makePeers);

}  // namespace TranspTests
