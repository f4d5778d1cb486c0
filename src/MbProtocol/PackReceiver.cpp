/*
 * Cuts a byte stream that arrives in chunks of any size back into packets. AddData queues the
 * chunks, and GetPacket takes from the front first a header, then the body it announces, returning
 * null while either is incomplete. A header once read waits in m_header. The unread byte count,
 * the chunk queue and the offset into its front chunk must change together, since the count
 * decides whether a read may start.
 */
#include "MbProtocol/PackReceiver.h"

#include <algorithm>
#include <string>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "MbProtocol/MbPacket.h"

namespace MbProtocol {

PackReceiver::PackReceiver(int version, const CommandList& commandList, std::uint32_t maxPayloadSize)
    : m_version(version), m_commandList(commandList), m_maxPayloadSize(maxPayloadSize) {}

PackReceiver::~PackReceiver() = default;

void PackReceiver::AddData(const Utils::ByteArray& chunk) {
    if (chunk.IsEmpty()) return;
    m_bufferSize += chunk.Size();
    if (chunk.Size() >= c_smallChunk) {
        m_buffer.push_back(chunk);
        // The next small chunk must start a buffer of its own instead of being appended to this
        // one.
        m_lastCollects = false;
        return;
    }
    const unsigned char* p = chunk.Data();
    std::size_t left = chunk.Size();
    if (m_lastCollects) {
        // Only this receiver holds its collecting buffers: appending never copies them.
        Utils::ByteArray& last = m_buffer.back();
        // With 10 bytes of room left and 30 arriving, 10 fill this buffer and 20 open a new one.
        const std::size_t fits = std::min(left, last.Capacity() - last.Size());
        if (fits > 0) last.Append(p, fits, false);
        p += fits;
        left -= fits;
    }
    if (left > 0) {
        m_buffer.emplace_back(p, left, c_smallChunk);
        m_lastCollects = true;
    }
}

// Consumes what it shows: the bytes leave the buffer as the sink gets them, one call per piece,
// since the range may span several chunks. The caller must first check that enough bytes are
// there.
void PackReceiver::PeekBytes(std::uint64_t bytesCount, const Sink& sink) {
    ESS_ASSERT(bytesCount <= m_bufferSize);
    std::uint64_t bytesToExtract = bytesCount;
    while (bytesToExtract > 0) {
        ESS_ASSERT(!m_buffer.empty());
        const Utils::ByteArray& front = m_buffer.front();
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(front.Size() - m_frontOffset, bytesToExtract));
        if (piece > 0) {
            sink(front.Data() + m_frontOffset, piece);
            m_frontOffset += piece;
            m_bufferSize -= piece;
            bytesToExtract -= piece;
        }
        if (m_frontOffset == front.Size()) DropDrainedFront();
    }
}

void PackReceiver::DropDrainedFront() {
    m_frontOffset = 0;
    if (m_buffer.size() == 1 && m_lastCollects) {
        // The only chunk collects small ones: emptied, it takes the next without a new buffer.
        m_buffer.front().Resize(0);
        return;
    }
    // m_lastCollects describes the back chunk, so it stays right here: a lone collecting chunk has
    // returned above.
    m_buffer.pop_front();
}

std::uint64_t PackReceiver::Reset() {
    // A header already read has left m_bufferSize, so it is added back: with 4 body bytes waiting,
    // 25 + 4 = 29 are dropped.
    const std::uint64_t dropped = m_bufferSize + (m_header ? HeaderSize() : 0);
    m_buffer.clear();
    m_bufferSize = 0;
    m_frontOffset = 0;
    m_lastCollects = false;
    m_header.reset();
    return dropped;
}

StreamPackHeader PackReceiver::PeekHeader() {
    unsigned char headerBytes[32];
    std::size_t filled = 0;
    PeekBytes(HeaderSize(), [&](const unsigned char* p, std::uint64_t count) {
        std::copy(p, p + count, headerBytes + filled);
        filled += static_cast<std::size_t>(count);
    });
    ESS_ASSERT(filled == HeaderSize());
    const StreamPackHeader header = ReadStreamHeader(headerBytes, filled);
    const std::uint32_t actual = HeaderCrc(header);
    // The 25 bytes are already consumed at this point, so after a mismatch the next call reads on
    // behind them.
    if (actual != header.crc)
        ESS_THROW(ESS::Exception, "CRC code mismatch: actual(" + std::to_string(actual) + ") != expected(" +
                                      std::to_string(header.crc) + ")");
    return header;
}

std::shared_ptr<Packet> PackReceiver::GetPacket() {
    if (!m_header) {
        if (m_bufferSize < HeaderSize()) return nullptr;
        const StreamPackHeader header = PeekHeader();
        if (header.payloadSize > m_maxPayloadSize)
            ESS_THROW(BadIncomingPacket, "Bad incoming packet " +
                                             Packet::HeaderText(header, std::string(), header.payloadSize) +
                                             "; payload size above the limit " + std::to_string(m_maxPayloadSize));
        // Kept across calls, so a body that arrives in many chunks has its header read and checked
        // once.
        m_header = header;
    }
    // An announced size of 0 passes at once and gives a packet with an empty body.
    if (m_bufferSize < m_header->payloadSize) return nullptr;

    // The size was held against the limit before the header was kept, which bounds this
    // allocation.
    Utils::ByteArray payload(m_header->payloadSize);
    PeekBytes(m_header->payloadSize,
              [&](const unsigned char* p, std::uint64_t count) { payload.Append(p, static_cast<std::size_t>(count), false); });
    // The header and its body are consumed together, whether the packet decodes or not.
    const StreamPackHeader header = *m_header;
    // Cleared before the packet is built, because that constructor may throw; a header left behind
    // would claim the following bytes as a second body.
    m_header.reset();
    return std::make_shared<Packet>(m_version, header, payload, m_commandList);
}

}  // namespace MbProtocol
