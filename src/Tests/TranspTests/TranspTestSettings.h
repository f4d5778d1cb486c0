#pragma once

// The throughput tool's payload size of its data packets.

#include <cstdint>
#include <optional>
#include <string>

#include "SessTranspLayer/StlPacket.h"
#include "Tests/TranspTests/TranspTestPacket.h"

namespace TranspTests {

// A bound that keeps one packet far below what a TCP peer buffers and counts.
constexpr std::uint64_t c_maxTcpPayloadSize = 16u << 20;

// The virtual channel's packets: at most 1560 bytes, each a session-layer header and one
// test packet, so at most 1520 bytes of payload.
constexpr std::size_t c_vchPacketSize = 1560;
constexpr std::uint64_t c_maxVchPayloadSize = c_vchPacketSize - SessTranspLayer::c_packHeaderSize - c_headerSize;
static_assert(c_maxVchPayloadSize == 1520);

// The raw key VelTranspTestPayloadSize (decimal, default 512) when it is at most maxSize;
// otherwise printed as an error and nothing.
std::optional<std::uint64_t> PayloadSizeSetting(std::uint64_t maxSize);

}  // namespace TranspTests
