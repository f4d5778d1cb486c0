#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "MbProtocol/MbStream.h"
#include "Utils/ByteArray.h"

namespace MbProtocol {

class CommandList;
class Packet;

// The largest body a received header may announce by default. The wire format sets no
// bound; without one a corrupt or hostile length would make the receiver buffer up to
// 4 GiB while waiting for the body.
constexpr std::uint32_t c_defaultMaxPayloadSize = 8u << 20;

// Cuts packets out of received chunks: the header first (its check sum verified), then
// the body. Chunks are read from a moving offset, never cut, and a packet spread over many
// of them is assembled once, into a buffer of its final size.
class PackReceiver {
public:
    // Chunks of at least this size are kept as delivered (shared, not copied). Smaller ones
    // are copied into buffers of this size, one after the other: a chunk kept on its own
    // costs its bookkeeping too, many times the bytes of a tiny one.
    static constexpr std::size_t c_smallChunk = 4096;

    PackReceiver(int version, const CommandList& commandList, std::uint32_t maxPayloadSize = c_defaultMaxPayloadSize);
    ~PackReceiver();
    PackReceiver(const PackReceiver&) = delete;
    PackReceiver& operator=(const PackReceiver&) = delete;

    // Appends a chunk; a null or empty one is ignored.
    void AddData(const Utils::ByteArray& chunk);

    // Takes the first count buffered bytes out of the buffer, handing them to the sink
    // piece by piece.
    using Sink = std::function<void(const unsigned char* pData, std::uint64_t count)>;
    void PeekBytes(std::uint64_t count, const Sink& sink);

    // Takes the next HeaderSize() bytes as a header; throws ESS::Exception "CRC code
    // mismatch: ..." when its check sum is wrong (the bytes stay consumed).
    StreamPackHeader PeekHeader();

    // The next complete packet, or null while more bytes are needed. A bad check sum, a
    // body above the limit or a packet that cannot be decoded throws; the stream goes on
    // with the following bytes on the next call.
    std::shared_ptr<Packet> GetPacket();

    // Forgets what is buffered, an unfinished packet's header included, so that the next
    // bytes are read as the start of a packet: a new connection of a byte stream starts
    // there. Returns how many received bytes were dropped.
    std::uint64_t Reset();

    std::uint64_t BufferSize() const { return m_bufferSize; }
    bool HeaderPending() const { return m_header.has_value(); }

private:
    void DropDrainedFront();

    const int m_version;
    const CommandList& m_commandList;
    const std::uint32_t m_maxPayloadSize;
    std::uint64_t m_bufferSize = 0;
    std::deque<Utils::ByteArray> m_buffer;
    std::size_t m_frontOffset = 0;             // bytes of the first chunk already taken
    bool m_lastCollects = false;               // the last chunk is one of the buffers of small chunks
    std::optional<StreamPackHeader> m_header;  // its body is not complete yet
};

}  // namespace MbProtocol
