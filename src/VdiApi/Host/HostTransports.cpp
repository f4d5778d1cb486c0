#include "VdiApi/Host/HostTransports.h"

#include "VdiApi/Host/ChannelHost.h"
#include "VdiCommon/MbcAdapter.h"
#include "VdiCommon/VdiServer.h"

namespace VdiApi::Host {

std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateMbcTransport(ChannelHost& host, iCore::MsgThread& thread,
                                                                   ObLogV2::Log& log,
                                                                   MediaBridgeControl::IMbcTranspEvents& events,
                                                                   boost::optional<std::size_t> maxPacketSize) {
    auto makePoller = [&host](iCore::MsgThread& pollerThread, ObLogV2::Log& pollerLog,
                              VdiCommon::ILowLevelTransportEvents& pollerEvents) {
        // The far end has no session to detect: it always serves the channel.
        const VdiCommon::VdiServerEnv env{
            pollerThread, pollerLog, &pollerEvents,
            [] {
                return boost::optional<VdiCommon::VdiInfo>(VdiCommon::VdiInfo{VdiCommon::VMware, L"", L"channel host", false});
            },
            [&host](ObLogV2::Log& handleLog) { return host.CreateHandle(handleLog); }};
        return VdiCommon::CreateVirtualChannelLLTransport(env);
    };
    VdiCommon::MbcAdapterEnv env{thread, log, false, events, makePoller, maxPacketSize, false};
    // The far end may be a client's plug-in relaying a remoting stack's channel (xrdp's), a
    // byte stream cut anywhere on its way: a packet's rest may take an answer's time here
    // too, as on the desktop side over such a stack.
    env.m_byteStream = true;
    // A channel without a session makes room as soon as a newer connection waits (a stale
    // one, left by an open that the remoting stack gave up on, is older than the desktop
    // side's); without one it is kept: it may still be the live one.
    env.m_giveUpAfterOpenMs = c_newerChannelLookMs;
    env.m_giveUpAfterLossMs = c_newerChannelLookMs;
    env.m_giveUpRecheckMs = c_newerChannelLookMs;
    env.m_giveUpHelps = [&host] { return host.ConnectionWaits(); };
    return VdiCommon::CreateMbcAdapter(env);
}

}  // namespace VdiApi::Host
