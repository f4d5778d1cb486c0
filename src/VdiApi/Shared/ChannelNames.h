#pragma once

#include <cstddef>

namespace VdiApi::Shared {

// The channel names both ends meet at: the dynamic channel is tried first.
constexpr const char* c_dynamicChannelName = "ObVlDVCh";
constexpr const char* c_virtualChannelName = "ObVlVCh";

// The most bytes one read of the channel gives, channel header included.
constexpr unsigned c_channelBufferSize = 1590;

// The most bytes the adapters put into one channel packet (session-layer header included):
// within one read of the channel with room for its header.
constexpr std::size_t c_channelPacketSize = 1560;
static_assert(c_channelPacketSize < c_channelBufferSize);

}  // namespace VdiApi::Shared
