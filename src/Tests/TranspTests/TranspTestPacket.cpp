/*
 * Converts between packet headers and bytes and does the wrapping arithmetic on packet numbers.
 * MakePacket and ParsePacket handle one whole packet, while PacketStream collects stream bytes
 * until a packet is complete. No length travels with a packet, so PacketStream depends on both
 * ends using the same payload size.
 */
#include "Tests/TranspTests/TranspTestPacket.h"

#include <cstring>
#include <limits>

namespace TranspTests {

namespace {

// 2^31, held in 64 bits because it does not fit a signed 32-bit integer.
constexpr std::int64_t c_numModulo = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;

// Works on the unsigned value, so -1 becomes four 0xFF bytes and 258 becomes 02 01 00 00 whatever
// the machine's byte order.
void PutLe32(unsigned char* p, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

std::int32_t GetLe32(const unsigned char* p) {
    std::uint32_t u = 0;
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    for (int i = 0; i < 4; ++i) u |= std::uint32_t(p[i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

}  // namespace

std::int32_t NextNum(std::int32_t num) { return num == std::numeric_limits<std::int32_t>::max() ? 0 : num + 1; }

std::int32_t NumDistance(std::int32_t from, std::int32_t to) {
    // -1 is the place before 0, that is 2^31 - 1 behind it.
    const std::int64_t a = from < 0 ? -1 : from;
    const std::int64_t b = to < 0 ? -1 : to;
    // The first remainder can be negative, so the modulus is added before the second. From
    // 2147483647 to 0 the difference is -2147483647, and adding 2^31 gives 1; from 5 to 3 it is -2
    // and the result is 2147483646.
    return static_cast<std::int32_t>((((b - a) % c_numModulo) + c_numModulo) % c_numModulo);
}

Utils::ByteArray MakePacket(const Header& header, std::uint64_t payloadSize) {
    const auto size = static_cast<std::size_t>(c_headerSize + payloadSize);
    Utils::ByteArray packet(size);
    packet.AppendInPlace(size, [&](unsigned char* p) {
        PutLe32(p, header.m_num);
        PutLe32(p + 4, header.m_conf);
        std::memset(p + c_headerSize, 'x', static_cast<std::size_t>(payloadSize));
    });
    return packet;
}

std::optional<ParseInfo> ParsePacket(const Utils::ByteArray& packet) {
    if (packet.Size() < c_headerSize) return std::nullopt;
    const unsigned char* p = packet.Data();
    // The payload length is simply what follows the header; it is not compared with a configured
    // size.
    return ParseInfo{Header{GetLe32(p), GetLe32(p + 4)}, static_cast<int>(packet.Size() - c_headerSize)};
}

// Bytes of an unfinished packet stay in m_pending for the next call. With a payload of 512,
// feeding 600 bytes that begin with a data packet returns one packet of 520 and keeps 80; as 2 *
// 520 >= 600, the consumed part is erased at once.
std::vector<Utils::ByteArray> PacketStream::Feed(const Utils::ByteArray& bytes) {
    std::vector<Utils::ByteArray> packets;
    if (!bytes.IsEmpty()) m_pending.insert(m_pending.end(), bytes.Data(), bytes.Data() + bytes.Size());
    for (;;) {
        const std::size_t left = m_pending.size() - m_offset;
        if (left < c_headerSize) break;
        const unsigned char* p = m_pending.data() + m_offset;
        // The sign of the number is the only mark of a packet's kind, and so of where the next one
        // starts.
        const std::size_t size = GetLe32(p) < 0 ? c_headerSize : c_headerSize + static_cast<std::size_t>(m_payloadSize);
        if (left < size) break;
        packets.emplace_back(p, size, 0);
        m_offset += size;
    }
    // Consumed bytes go once they are half the buffer: no shifting per packet.
    if (m_offset > 0 && m_offset * 2 >= m_pending.size()) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_offset));
        m_offset = 0;
    }
    return packets;
}

}  // namespace TranspTests
