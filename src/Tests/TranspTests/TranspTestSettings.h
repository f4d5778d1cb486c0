#pragma once

// The throughput tool's payload size of its data packets.

#include <cstdint>
#include <optional>
#include <string>

#include "SessTranspLayer/StlPacket.h"
#include "Tests/TranspTests/TranspTestPacket.h"
#include "VdiApi/Shared/ChannelNames.h"

namespace TranspTests {

// A bound that keeps one packet far below what a TCP peer buffers and counts.
constexpr std::uint64_t c_maxTcpPayloadSize = 16u << 20;

// The virtual channel's packets, each a session-layer header and one test packet, so at
// most 1520 bytes of payload.
constexpr std::uint64_t c_maxVchPayloadSize =
    VdiApi::Shared::c_channelPacketSize - SessTranspLayer::c_packHeaderSize - c_headerSize;
static_assert(c_maxVchPayloadSize == 1520);

// The raw key VelTranspTestPayloadSize (decimal, default 512) when it is at most maxSize;
// otherwise printed as an error and nothing.
std::optional<std::uint64_t> PayloadSizeSetting(std::uint64_t maxSize);

}  // namespace TranspTests
