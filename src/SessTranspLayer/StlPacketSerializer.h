#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "SessTranspLayer/StlConfig.h"
#include "SessTranspLayer/StlPacket.h"
#include "Utils/ByteArray.h"

namespace SessTranspLayer {

// Writes packets, and cuts them out of received chunks: it finds a packet start by its
// magic, checks both check sums and drops corrupt or foreign bytes one at a time until the
// next start. A chunk is read where it lies (shared, not copied); only the bytes left
// over after a call are copied, once, into the receive buffer, which is read from an
// offset and never shifted per packet. What it buffers stays below one packet of the
// largest payload plus the chunks not read yet.
//
// Usage (one per session environment, on its owner's thread), handling every packet a
// chunk completes:
//     for (auto r = reader.ProcessData(chunk); r.m_packet || r.m_bytesDiscarded > 0; r = reader.ProcessBuffered())
//         if (r.m_packet) Handle(*r.m_packet);
class StlPacketSerializer {
public:
    struct ParseResult {
        std::unique_ptr<StlPacket> m_packet;  // the packet completed by the call, if any
        std::uint64_t m_bytesDiscarded = 0;   // bytes dropped by the call
    };

    explicit StlPacketSerializer(std::uint32_t maxPayloadSize = c_defaultMaxPayloadSize);

    // Header and payload of p; the header's check sum is computed here.
    static Utils::ByteArray Serialize(const StlPacket& p);

    // Appends a non-empty chunk and returns the first packet it completes. Bytes after
    // that packet stay for ProcessBuffered or the next call.
    ParseResult ProcessData(const Utils::ByteArray& data);
    // The next packet from the bytes already held, without new data.
    ParseResult ProcessBuffered();

    // Forgets everything held (a half-received packet too); the buffer's room stays.
    void Reset();

    std::size_t BufferedSize() const { return Source().Size() - m_pos; }
    // The receive buffer's room, and the bytes ever moved inside it (for the bounds' tests).
    std::size_t BufferCapacity() const { return m_own.Capacity(); }
    std::uint64_t BytesMoved() const { return m_bytesMoved; }

private:
    // One step's outcome: whether it succeeded, and the bytes it dropped.
    struct Step {
        bool m_ok;
        std::uint64_t m_dropped;
    };

    void Append(const Utils::ByteArray& data);
    void MakeRoom(std::size_t unread, std::size_t extra);
    ParseResult Parse();
    Step FindMagic();
    Step ParseHeader(StlPacket& p);
    Step ParseBody(StlPacket& p);
    const Utils::ByteArray& Source() const { return m_readingOwn ? m_own : m_chunk; }
    const unsigned char* Unread() const { return Source().Data() + m_pos; }

    const std::uint32_t m_maxPayloadSize;
    // What is read from m_pos on: the last chunk itself, or m_own once bytes had to stay
    // over. m_own is never shared, so writing to it never copies it.
    Utils::ByteArray m_chunk;
    Utils::ByteArray m_own;  // the receive buffer, kept with its room across sessions
    bool m_readingOwn = false;
    std::size_t m_pos = 0;
    std::size_t m_expected = 0;  // bytes from m_pos that the pending packet needs in all
    std::uint64_t m_bytesMoved = 0;
};

}  // namespace SessTranspLayer
