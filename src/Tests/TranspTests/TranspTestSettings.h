#pragma once

// The throughput tool's payload size of its data packets.

#include <cstdint>
#include <optional>
#include <string>

namespace TranspTests {

// A bound that keeps one packet far below what a TCP peer buffers and counts.
constexpr std::uint64_t c_maxTcpPayloadSize = 16u << 20;

// The raw key VelTranspTestPayloadSize (decimal, default 512) when it is at most maxSize;
// otherwise printed as an error and nothing.
std::optional<std::uint64_t> PayloadSizeSetting(std::uint64_t maxSize);

}  // namespace TranspTests
