#pragma once

// The far end's media-bridge-control transport: the adapter in the client role over a
// channel poller over the channel host's connection, made and used on one message thread.
//
// Usage (on `thread`; the host outlives the transport):
//     auto transp = VdiApi::Host::CreateMbcTransport(host, thread, log, events, VdiApi::Shared::c_channelPacketSize);

#include <cstddef>
#include <memory>

#include <boost/optional.hpp>

#include "MediaBridgeControl/MbcTransport.h"

namespace iCore {
class MsgThread;
}

namespace ObLogV2 {
class Log;
}

namespace VdiApi::Host {

class ChannelHost;

std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateMbcTransport(ChannelHost& host, iCore::MsgThread& thread,
                                                                   ObLogV2::Log& log,
                                                                   MediaBridgeControl::IMbcTranspEvents& events,
                                                                   boost::optional<std::size_t> maxPacketSize);

}  // namespace VdiApi::Host
