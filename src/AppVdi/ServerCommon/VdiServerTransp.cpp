#include "AppVdi/ServerCommon/VdiServerTransp.h"

#include "MediaBridgeControl/MbcTransport.h"
#include "VdiApi/Server/ChannelHandle.h"
#include "VdiApi/Server/ModeDetection.h"
#include "VdiCommon/MbcAdapter.h"
#include "VdiCommon/VdiServer.h"

namespace AppVdi::ServerCommon {

namespace {

constexpr std::size_t c_maxPacketSize = 1560;

std::unique_ptr<VdiCommon::ILowLevelTransport> MakeChannelTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                    VdiCommon::ILowLevelTransportEvents& events) {
    return VdiCommon::CreateVirtualChannelLLTransport(VdiCommon::VdiServerEnv{
        thread, log, &events, [] { return VdiApi::Server::GetVdiInfo(); },
        [](ObLogV2::Log& channelLog) { return VdiApi::Server::CreateChannelHandle(channelLog); }});
}

}  // namespace

std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateVdiServerTransp(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                      MediaBridgeControl::IMbcTranspEvents& events) {
    return VdiCommon::CreateMbcAdapter(
        VdiCommon::MbcAdapterEnv{thread, log, true, events, MakeChannelTransport, c_maxPacketSize, false});
}

VelorinVdi::Common::TranspResult CreateCheckedVdiServerTransp(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                              MediaBridgeControl::IMbcTranspEvents& events) {
    VelorinVdi::Common::TranspResult result;
    const boost::optional<VdiCommon::VdiInfo> info = VdiApi::Server::GetVdiInfo();
    // A Remote Desktop session that the channel serves is described with this mode too.
    if (!info || info->m_mode != VdiCommon::VMware) return result;
    result.m_vdiInfo = info;
    result.m_transp.reset(CreateVdiServerTransp(thread, log, events).release());
    return result;
}

}  // namespace AppVdi::ServerCommon
