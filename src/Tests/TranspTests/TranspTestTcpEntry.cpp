// The run mode "VchSrvTranspTestTcp": two throughput peers in one process, "Srv" and
// "Client", joined by the TCP media-bridge-control transport over loopback. Each sends data
// packets as fast as a window of 8 unconfirmed packets allows and counts both directions;
// a key press ends the run and each peer prints its finished sessions.
//     velorin-vdi /entry VchSrvTranspTestTcp [port]
// Port 10509 unless given (0: the system picks one). The payload of a data packet is the
// raw configuration key VelTranspTestPayloadSize (default 512). Exit code 0 after the key
// press, 1 when a peer failed, 2 for a bad port or payload size.

#include <memory>
#include <optional>
#include <string>

#include "MediaBridgeControl/MbcTcpTransp.h"
#include "ObNet/HostAddr.h"
#include "Tests/ToolArgs/PortArg.h"
#include "Tests/TranspTests/TranspTestRun.h"
#include "Tests/TranspTests/TranspTestSettings.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "VelorinVdi/Common/ServerEntryObj.h"

namespace {

using namespace TranspTests;

constexpr int c_defaultPort = 10509;

int RunTcp(const Utils::ArgStringList& args) {
    const VelorinVdi::Common::ServerEntryObj entry(L"config.ini");
    const std::optional<int> port = args.empty() ? std::optional<int>(c_defaultPort) : ToolArgs::PortArg(args.front(), 0);
    const std::optional<std::uint64_t> payload = PayloadSizeSetting(c_maxTcpPayloadSize);
    if (!port || !payload) return 2;
    // The server's address as it listens (a port of 0 becomes the one chosen); the client
    // connects there, also after either transport was made again.
    auto listenAddr = std::make_shared<ObNet::HostAddr>(ObNet::HostAddr::LoopbackV4, *port);
    return RunPeersUntilKey([&](iCore::MsgThread&, RunState& state) {
        const int wanted = *port;
        new Peer(PeerSettings{"Srv", *payload, true, true},
                 [listenAddr, wanted](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
                     return MediaBridgeControl::CreateTcpSrvTransp(log, wanted, events, listenAddr.get());
                 },
                 state);
        new Peer(PeerSettings{"Client", *payload, true, true},
                 [listenAddr](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
                     return MediaBridgeControl::CreateTcpTransp(log, *listenAddr, events);
                 },
                 state);
    });
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("VchSrvTranspTestTcp", RunTcp, true);

}  // namespace
