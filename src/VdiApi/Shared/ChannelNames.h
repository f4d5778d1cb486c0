#pragma once

namespace VdiApi::Shared {

// The channel names both ends meet at: the dynamic channel is tried first.
constexpr const char* c_dynamicChannelName = "ObVlDVCh";
constexpr const char* c_virtualChannelName = "ObVlVCh";

// The most bytes one read of the channel gives, channel header included.
constexpr unsigned c_channelBufferSize = 1590;

}  // namespace VdiApi::Shared
