#pragma once

// The channel server's transports on Linux: the virtual-channel poller over this side's
// channel handle, with this side's detection, and the media-bridge-control adapter (server
// role) over it.
//
// Usage (on the thread the transport runs on):
//     auto transp = VdiApi::Server::CreateMbcTransport(thread, log, events, VdiApi::Shared::c_channelPacketSize);

#include <cstddef>
#include <memory>

#include <boost/optional.hpp>

#include "MediaBridgeControl/MbcTransport.h"
#include "VdiCommon/VdiServer.h"

namespace iCore {
class MsgThread;
}

namespace VdiCommon {
struct MbcAdapterEnv;
}

namespace ObLogV2 {
class Log;
}

namespace VdiApi::Server {

// Null when no session can be served (GetVdiInfo is empty).
std::unique_ptr<VdiCommon::ILowLevelTransport> CreateLLTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                 VdiCommon::ILowLevelTransportEvents& events);

// How the adapter treats this side's channel: a byte stream (a WTS-style library's) gives a
// packet's rest the response time-out; a library's channel without a session for a bound
// is closed and opened again. Nothing without a session to serve.
void ApplyChannelKind(VdiCommon::MbcAdapterEnv& env);

// On `thread` only. Without a session the adapter ends in FatalError.
std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateMbcTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                   MediaBridgeControl::IMbcTranspEvents& events,
                                                                   boost::optional<std::size_t> maxPacketSize);

}  // namespace VdiApi::Server
