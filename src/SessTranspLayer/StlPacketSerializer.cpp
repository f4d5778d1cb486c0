/*
 * Turns packets into big-endian bytes and recovers them from a stream cut into arbitrary chunks. A
 * chunk is read in place when nothing is pending; otherwise it joins the unread bytes in the
 * receive buffer. The magic, the header and the body are then tried in turn at the read offset,
 * and the search resumes whenever a step has dropped bytes. These steps share the offset and the
 * expected size without a lock, so calls on one instance must not overlap.
 */
#include "SessTranspLayer/StlPacketSerializer.h"

#include <algorithm>
#include <cstring>

#include "ESS/Assert.h"

namespace SessTranspLayer {

namespace {

constexpr std::size_t c_minBufferRoom = 4096;
// The bytes of c_packMagic in wire order. The two must change together, or the reader would not
// find what Serialize writes.
constexpr unsigned char c_magic[4] = {0x45, 0x00, 0x6F, 0xA9};

void Put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void Put32(unsigned char* p, std::uint32_t v) {
    Put16(p, static_cast<std::uint16_t>(v >> 16));
    Put16(p + 2, static_cast<std::uint16_t>(v));
}

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t Get32(const unsigned char* p) {
    // Widened before the shift: a 16-bit value would promote to int, where 0x8000 << 16 does not
    // fit.
    return (static_cast<std::uint32_t>(Get16(p)) << 16) | Get16(p + 2);
}

}  // namespace

StlPacketSerializer::StlPacketSerializer(std::uint32_t maxPayloadSize) : m_maxPayloadSize(maxPayloadSize) {}

Utils::ByteArray StlPacketSerializer::Serialize(const StlPacket& p) {
    ESS_ASSERT(p.m_data.Size() == p.m_dataSize);
    Utils::ByteArray out(p.m_dataSize + c_packHeaderSize);
    out.AppendInPlace(c_packHeaderSize, [&p](unsigned char* h) {
        Put32(h, p.m_magic);
        Put32(h + 4, static_cast<std::uint32_t>(p.m_srcId >> 32));
        Put32(h + 8, static_cast<std::uint32_t>(p.m_srcId));
        Put32(h + 12, p.m_sessionId);
        Put16(h + 16, p.m_num);
        Put16(h + 18, p.m_cmd);
        Put32(h + 20, p.m_dataSize);
        Put32(h + 24, p.m_dataCrc);
        // Must come last: it covers the 28 bytes just written, including the payload's size and
        // check sum.
        Put32(h + 28, StlCrc32(h, c_packHeaderCrcOffset));
    });
    if (!p.m_data.IsEmpty()) out.Append(p.m_data.Data(), p.m_data.Size(), false);
    return out;
}

StlPacketSerializer::ParseResult StlPacketSerializer::ProcessData(const Utils::ByteArray& data) {
    ESS_ASSERT(!data.IsEmpty());
    Append(data);
    return Parse();
}

StlPacketSerializer::ParseResult StlPacketSerializer::ProcessBuffered() { return Parse(); }

void StlPacketSerializer::Reset() {
    if (!m_own.IsNull()) m_own.Resize(0);
    m_chunk = Utils::ByteArray();
    m_readingOwn = false;
    m_pos = 0;
    m_expected = 0;
}

void StlPacketSerializer::Append(const Utils::ByteArray& data) {
    const std::size_t unread = BufferedSize();
    if (unread == 0) {
        // Nothing held: read the chunk where it lies.
        Reset();
        m_chunk = data;
        return;
    }
    // Bytes move only if they still lie in the chunk or the new ones do not fit behind them. With
    // capacity 4096, size 4000 and 100 unread, a 200-byte chunk would end at 4200, so the 100 go
    // to the front and 300 are used.
    if (!m_readingOwn || m_own.Size() + data.Size() > m_own.Capacity()) MakeRoom(unread, data.Size());
    m_own.Append(data.Data(), data.Size(), false);
}

// Puts the unread bytes at the front of a receive buffer with room for extra more.
void StlPacketSerializer::MakeRoom(std::size_t unread, std::size_t extra) {
    const std::size_t need = unread + extra;
    // Points into the current source, so neither m_own nor m_chunk may be replaced before these
    // bytes are moved.
    const unsigned char* from = Unread();
    if (m_own.Capacity() >= need && m_readingOwn) {
        // The old and new places may overlap, hence memmove. Resizing afterwards cuts off only the
        // stale tail.
        std::memmove(m_own.Data(), from, unread);
        m_own.Resize(unread);
    } else if (m_own.Capacity() >= need) {
        // Here the unread bytes lie in m_chunk, so emptying m_own does not touch them.
        m_own.Resize(0);
        m_own.Append(from, unread, false);
    } else {
        // Room for the whole pending packet at once, so its later bytes never move it again.
        Utils::ByteArray room(std::max({need, m_expected, c_minBufferRoom}));
        room.Append(from, unread, false);
        m_own = std::move(room);
    }
    m_bytesMoved += unread;
    m_chunk = Utils::ByteArray();
    m_readingOwn = true;
    m_pos = 0;
}

StlPacketSerializer::ParseResult StlPacketSerializer::Parse() {
    ParseResult result;
    // A pass that neither completes a packet nor drops a byte means more data is needed. Every
    // repeated pass has dropped at least one byte, so the loop ends.
    for (;;) {
        // A fresh packet per pass keeps the fields of a rejected header out of the next candidate.
        auto packet = std::make_unique<StlPacket>();
        std::uint64_t dropped = 0;
        const Step magic = FindMagic();
        dropped += magic.m_dropped;
        bool complete = false;
        if (magic.m_ok) {
            const Step header = ParseHeader(*packet);
            dropped += header.m_dropped;
            if (header.m_ok) {
                const Step body = ParseBody(*packet);
                dropped += body.m_dropped;
                complete = body.m_ok;
            }
        }
        result.m_bytesDiscarded += dropped;
        if (complete) {
            result.m_packet = std::move(packet);
            break;
        }
        if (dropped == 0) break;
    }
    // Let go of a chunk read to its end; the receive buffer starts over at its front.
    if (BufferedSize() == 0) Reset();
    return result;
}

StlPacketSerializer::Step StlPacketSerializer::FindMagic() {
    m_expected = 0;
    const std::size_t avail = BufferedSize();
    if (avail < sizeof(c_magic)) return {false, 0};
    const unsigned char* begin = Unread();
    const unsigned char* last = begin + avail - sizeof(c_magic);  // the last possible start
    for (const unsigned char* p = begin; p <= last;) {
        const void* hit = std::memchr(p, c_magic[0], static_cast<std::size_t>(last - p) + 1);
        if (hit == nullptr) break;
        p = static_cast<const unsigned char*>(hit);
        if (std::memcmp(p, c_magic, sizeof(c_magic)) == 0) {
            const auto skipped = static_cast<std::size_t>(p - begin);
            m_pos += skipped;
            return {true, skipped};
        }
        ++p;
    }
    // Keep the last 3 bytes: a magic split across two deliveries is found later.
    const std::size_t skipped = avail - (sizeof(c_magic) - 1);
    // With 10 unread bytes and no magic, 7 are dropped and 3 stay. Parse then runs once more,
    // finds fewer than 4 bytes and stops.
    m_pos += skipped;
    return {false, skipped};
}

StlPacketSerializer::Step StlPacketSerializer::ParseHeader(StlPacket& p) {
    if (BufferedSize() < c_packHeaderSize) {
        m_expected = c_packHeaderSize;
        return {false, 0};
    }
    const unsigned char* h = Unread();
    p.m_srcId = (static_cast<std::uint64_t>(Get32(h + 4)) << 32) | Get32(h + 8);
    p.m_sessionId = Get32(h + 12);
    p.m_num = Get16(h + 16);
    p.m_cmd = Get16(h + 18);
    p.m_dataSize = Get32(h + 20);
    p.m_dataCrc = Get32(h + 24);
    p.m_headerCrc = Get32(h + 28);
    // A size above the bound is not waited for: it is dropped like a damaged header.
    if (StlCrc32(h, c_packHeaderCrcOffset) != p.m_headerCrc || p.m_dataSize > m_maxPayloadSize) {
        // Stepping one byte past this magic, rather than a whole header, lets the search find a
        // real start inside the rejected bytes.
        m_pos += 1;
        return {false, 1};
    }
    return {true, 0};
}

StlPacketSerializer::Step StlPacketSerializer::ParseBody(StlPacket& p) {
    const std::size_t total = c_packHeaderSize + p.m_dataSize;
    // Nothing is consumed while the body is incomplete: the next call finds the same magic at
    // m_pos and reads the header again.
    if (BufferedSize() < total) {
        m_expected = total;
        // Room for the whole packet now, while only its start has to move.
        if (m_readingOwn && m_own.Capacity() < m_pos + total) MakeRoom(BufferedSize(), total - BufferedSize());
        return {false, 0};
    }
    if (p.m_dataSize > 0) {
        const unsigned char* body = Unread() + c_packHeaderSize;
        if (StlCrc32(body, p.m_dataSize) != p.m_dataCrc) {
            m_pos += 1;
            return {false, 1};
        }
        p.m_data = Utils::ByteArray(body, p.m_dataSize, 0);
    }
    m_pos += total;
    return {true, 0};
}

}  // namespace SessTranspLayer
