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

namespace ObLogV2 {
class Log;
}

namespace VdiApi::Server {

// Null when no session can be served (GetVdiInfo is empty).
std::unique_ptr<VdiCommon::ILowLevelTransport> CreateLLTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                 VdiCommon::ILowLevelTransportEvents& events);

// On `thread` only. Without a session the adapter ends in FatalError.
std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateMbcTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                   MediaBridgeControl::IMbcTranspEvents& events,
                                                                   boost::optional<std::size_t> maxPacketSize);

}  // namespace VdiApi::Server
