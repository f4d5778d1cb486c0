// The far end's partner of "VchSrvTranspTest", for tests: a channel host on the dynamic
// channel's name in the runtime folder's "vch/", and one throughput peer, "Client", running
// the same exchange over a client-role adapter on the host's connection.
//     vch-transp-partner CONFIG
// CONFIG: a configuration file (log settings, VelTranspTestPayloadSize). Prints the peer's
// lines as the tool does and ends at a key (a byte on standard input), printing its finished
// sessions. Exit code 0; 1 when the peer failed; 2 for bad arguments, a payload size too
// large or a channel name that another host holds.

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "AppUtils/AppSetupInstance.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Tests/TranspTests/TranspTestRun.h"
#include "Tests/TranspTests/TranspTestSettings.h"
#include "Utils/ExeName.h"
#include "Utils/StringUtils.h"
#include "VdiApi/Host/ChannelHost.h"
#include "VdiApi/Host/HostTransports.h"
#include "VdiApi/Shared/ChannelNames.h"
#include "VdpShim/SocketChannel.h"

int main(int argc, char** argv) {
    using namespace TranspTests;
    if (argc != 2) {
        std::cerr << "usage: vch-transp-partner CONFIG" << std::endl;
        return 2;
    }
    Utils::ExeName::Init(argc, argv, "{", "}");
    static_cast<void>(ObLog::Instance());
    static_cast<void>(AppUtils::AppSetupInit({Utils::Utf8ToWide(argv[1])}));
    const std::optional<std::uint64_t> payload = PayloadSizeSetting(c_maxVchPayloadSize);
    if (!payload) return 2;
    std::unique_ptr<VdiApi::Host::ChannelHost> host;
    try {
        host = std::make_unique<VdiApi::Host::ChannelHost>(VdpShim::ChannelFolder(),
                                                           VdiApi::Shared::c_dynamicChannelName, true);
    } catch (const VdpShim::ChannelSocketError& e) {
        std::cerr << "vch-transp-partner: " << e.what() << std::endl;
        return 2;
    }
    // The peers are gone before the host.
    return RunPeersUntilKey([&](iCore::MsgThread& thread, RunState& state) {
        new Peer(
            PeerSettings{"Client", *payload, false, false},
            [&](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
                return VdiApi::Host::CreateMbcTransport(*host, thread, log, events,
                                                        VdiApi::Shared::c_channelPacketSize);
            },
            state);
    });
}
