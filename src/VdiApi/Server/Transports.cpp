#include "VdiApi/Server/Transports.h"

#include "VdiApi/Server/ChannelHandle.h"
#include "VdiApi/Server/ModeDetection.h"
#include "VdiCommon/MbcAdapter.h"
#include "VdpShim/VdpShim.h"

namespace VdiApi::Server {

void ApplyChannelKind(VdiCommon::MbcAdapterEnv& env) {
    // Only the detection may load the bridge (it must be the shim's first user).
    if (!GetVdiInfo()) return;
    env.m_byteStream = !VdpShim::ChannelKeepsBoundaries();
    if (!VdpShim::ChannelFromLibrary()) return;  // our socket reports a hang-up itself
    // A remoting stack's channel says nothing when its client goes, and a client that comes
    // back gets a channel only from a new open. A fresh channel waits longer than a lost
    // session: the client's next try to start one may take a whole response time-out.
    env.m_giveUpAfterLossMs = VdiCommon::c_adapterRespTimeoutMs;
    env.m_giveUpAfterOpenMs = 2 * VdiCommon::c_adapterRespTimeoutMs;
    env.m_channelNote = [] { return DynamicOpensStoppedNote(); };
}

std::unique_ptr<VdiCommon::ILowLevelTransport> CreateLLTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                 VdiCommon::ILowLevelTransportEvents& events) {
    const VdiCommon::VdiServerEnv env{thread, log, &events, [] { return GetVdiInfo(); },
                                      [](ObLogV2::Log& handleLog) { return CreateChannelHandle(handleLog); }};
    return VdiCommon::CreateVirtualChannelLLTransport(env);
}

std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateMbcTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                   MediaBridgeControl::IMbcTranspEvents& events,
                                                                   boost::optional<std::size_t> maxPacketSize) {
    VdiCommon::MbcAdapterEnv env{thread, log, true, events, CreateLLTransport, maxPacketSize, false};
    ApplyChannelKind(env);
    return VdiCommon::CreateMbcAdapter(env);
}

}  // namespace VdiApi::Server
