// The run mode "VchSrvTranspTest": one throughput peer, "Srv", over the virtual channel in
// the server role (the media-bridge-control adapter over this side's channel handle, packets
// of at most 1560 bytes). Its partner at the channel's far end runs the same exchange. A
// session opens each time the channel connects; the transport is kept across disconnects.
// A key press ends the run and the peer prints its finished sessions.
//     velorin-vdi /entry VchSrvTranspTest
// Reads "config.ini" as the channel server does (its VDI section: RemotingMode,
// ChannelLibrary, ...). The payload of a data packet is the raw key VelTranspTestPayloadSize
// (default 512, at most 1520: what one channel packet carries besides the headers). Exit
// code 0 after the key press, 1 when the peer failed, 2 for parameters, a payload size too
// large or a channel library that cannot be used.

#include <optional>

#include "ObLogV2/ObLogNodeV2.h"
#include "Tests/TranspTests/TranspTestRun.h"
#include "Tests/TranspTests/TranspTestSettings.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"
#include "VdiApi/Server/ServerSettings.h"
#include "VdiApi/Server/Transports.h"
#include "VdiApi/Shared/ChannelNames.h"
#include "VdpShim/ChannelLibrary.h"
#include "VelorinVdi/Common/ServerEntryObj.h"

namespace {

using namespace TranspTests;

int RunVch(const Utils::ArgStringList& args) {
    if (!args.empty()) {
        Utils::FmtCout::Instance().Write(std::string("usage: VchSrvTranspTest (no parameters)"));
        return 2;
    }
    const VelorinVdi::Common::ServerEntryObj entry(L"config.ini");
    try {
        VdiApi::Server::ApplyVdiCfgSettings();
    } catch (const VdpShim::ChannelLibraryError& e) {
        Utils::FmtCout::Instance().Write(L"error: " + e.Text());
        return 2;
    }
    const std::optional<std::uint64_t> payload = PayloadSizeSetting(c_maxVchPayloadSize);
    if (!payload) return 2;
    return RunPeersUntilKey([&](iCore::MsgThread& thread, RunState& state) {
        new Peer(
            PeerSettings{"Srv", *payload, false, false},
            [&thread](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events) {
                return VdiApi::Server::CreateMbcTransport(thread, log, events, VdiApi::Shared::c_channelPacketSize);
            },
            state);
    });
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("VchSrvTranspTest", RunVch, true);

}  // namespace
