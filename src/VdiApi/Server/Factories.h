#pragma once

// What joins the channel server's pieces: the poller over this process's channel handle
// and detection, and the media-bridge-control adapter over that poller.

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

// The virtual-channel transport asking GetVdiInfo and opening CreateChannelHandle; null
// without a session.
std::unique_ptr<VdiCommon::ILowLevelTransport> CreateLLTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                 VdiCommon::ILowLevelTransportEvents& events);

// The server-role adapter over CreateLLTransport, without automatic reconnection; on the
// calling message thread. The run modes cap its packets at 1560 bytes.
std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateMbcTransport(iCore::MsgThread& thread, ObLogV2::Log& log,
                                                                   MediaBridgeControl::IMbcTranspEvents& events,
                                                                   boost::optional<std::size_t> maxPacketSize);

}  // namespace VdiApi::Server
