#include "VdiApi/Server/Transports.h"

#include "VdiApi/Server/ChannelHandle.h"
#include "VdiApi/Server/ModeDetection.h"
#include "VdiCommon/MbcAdapter.h"

namespace VdiApi::Server {

std::unique_ptr<VdiCommon::ILowLevelTransport> CreateLLTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                 VdiCommon::ILowLevelTransportEvents& events) {
    const VdiCommon::VdiServerEnv env{thread, log, &events, [] { return GetVdiInfo(); },
                                      [](ObLogV2::Log& handleLog) { return CreateChannelHandle(handleLog); }};
    return VdiCommon::CreateVirtualChannelLLTransport(env);
}

std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateMbcTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                   MediaBridgeControl::IMbcTranspEvents& events,
                                                                   boost::optional<std::size_t> maxPacketSize) {
    const VdiCommon::MbcAdapterEnv env{thread, log, true, events, CreateLLTransport, maxPacketSize, false};
    return VdiCommon::CreateMbcAdapter(env);
}

}  // namespace VdiApi::Server
