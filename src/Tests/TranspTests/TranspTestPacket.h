#pragma once

// The throughput tool's packets: an 8-byte header (packet number, confirmation; signed
// 32-bit, little-endian) and, for a data packet, the payload of 'x' bytes. A confirmation-only
// packet has the number -1 and ends after its header. Packet numbers run 0 .. 2147483647 and
// wrap to 0; distances between them count modulo 2^31.

#include <cstdint>
#include <optional>
#include <vector>

#include "Utils/ByteArray.h"

namespace TranspTests {

enum class PacketType : int { Data = 0, ConfirmOnly = 1 };

struct Header {
    std::int32_t m_num = -1;   // -1: confirmation only
    std::int32_t m_conf = -1;  // the peer's last data packet received; -1: none yet
};

constexpr std::size_t c_headerSize = 8;

struct ParseInfo {
    Header m_header;
    int m_payloadLength = 0;
};

// The number after num (-1, none yet, gives 0).
std::int32_t NextNum(std::int32_t num);
// How far to is ahead of from, modulo 2^31 (-1 stands before 0).
std::int32_t NumDistance(std::int32_t from, std::int32_t to);

Utils::ByteArray MakePacket(const Header& header, std::uint64_t payloadSize);
// Empty for a packet shorter than its header.
std::optional<ParseInfo> ParsePacket(const Utils::ByteArray& packet);

// Cuts whole packets out of a byte stream that keeps no boundaries (TCP): a data packet is
// the header and payloadSize bytes, a confirmation-only packet the header alone.
class PacketStream {
public:
    explicit PacketStream(std::uint64_t payloadSize) : m_payloadSize(payloadSize) {}

    // The packets completed by these bytes, in order.
    std::vector<Utils::ByteArray> Feed(const Utils::ByteArray& bytes);

private:
    std::uint64_t m_payloadSize;
    std::vector<unsigned char> m_pending;
    std::size_t m_offset = 0;  // consumed bytes at the front of m_pending
};

}  // namespace TranspTests
