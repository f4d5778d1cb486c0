#pragma once

// The far end's media-bridge-control transport: the adapter in the client role over a
// channel poller over the channel host's connection, made and used on one message thread.
// Its far end may relay a byte stream: the rest of a packet may take the response time-out.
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

// How often a channel without a session looks for a newer connection at the host, which it
// then makes room for: each stale channel in front of the desktop side's costs at most this
// and a poll of the channel.
inline constexpr int c_newerChannelLookMs = 250;

std::unique_ptr<MediaBridgeControl::IMbcTransp> CreateMbcTransport(ChannelHost& host, iCore::MsgThread& thread,
                                                                   ObLogV2::Log& log,
                                                                   MediaBridgeControl::IMbcTranspEvents& events,
                                                                   boost::optional<std::size_t> maxPacketSize);

}  // namespace VdiApi::Host
