/*
 * Wires the pieces by passing functions: the adapter is handed CreateLLTransport as its way to
 * make a poller, and the poller is handed lambdas for the session's description and for a channel
 * handle.
 */
#include "VdiApi/Server/Factories.h"

#include "VdiApi/Server/ChannelHandle.h"
#include "VdiApi/Server/ModeDetection.h"
#include "VdiCommon/MbcAdapter.h"

namespace VdiApi::Server {

std::unique_ptr<VdiCommon::ILowLevelTransport> CreateLLTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                 VdiCommon::ILowLevelTransportEvents& events) {
    // CreateChannelHandle is overloaded, so a lambda picks the one-argument form, which uses the
    // process's channel modes and the calling thread's backoff. GetVdiInfo gives the same answer
    // on each call.
    return VdiCommon::CreateVirtualChannelLLTransport(VdiCommon::VdiServerEnv{
        thread, log, &events, [] { return GetVdiInfo(); },
        [](ObLogV2::Log& handleLog) { return CreateChannelHandle(handleLog); }});
}

std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateMbcTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                   MediaBridgeControl::IMbcTranspEvents& events,
                                                                   boost::optional<std::size_t> maxPacketSize) {
    return VdiCommon::CreateMbcAdapter(
        VdiCommon::MbcAdapterEnv{thread, log, true, events, &CreateLLTransport, maxPacketSize, false});
}

}  // namespace VdiApi::Server
