#include "MbProtocol/PackReceiver.h"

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
    m_buffer.push_back(chunk);
    m_bufferSize += chunk.Size();
}

void PackReceiver::PeekBytes(std::uint64_t bytesCount, const Sink& sink) {
    ESS_ASSERT(bytesCount <= m_bufferSize);
    std::uint64_t bytesToExtract = bytesCount;
    while (bytesToExtract > 0) {
        ESS_ASSERT(!m_buffer.empty());
        Utils::ByteArray& front = m_buffer.front();
        const Utils::ByteArray& constFront = front;
        if (front.Size() > bytesToExtract) {
            sink(constFront.Data(), bytesToExtract);
            front.CutFromBegin(static_cast<std::size_t>(bytesToExtract));
            bytesToExtract = 0;
            break;
        }
        sink(constFront.Data(), front.Size());
        bytesToExtract -= front.Size();
        m_buffer.pop_front();
    }
    ESS_ASSERT(bytesToExtract == 0);
    m_bufferSize -= bytesCount;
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
        m_header = header;
    }
    if (m_bufferSize < m_header->payloadSize) return nullptr;

    Utils::ByteArray payload(m_header->payloadSize);
    PeekBytes(m_header->payloadSize,
              [&](const unsigned char* p, std::uint64_t count) { payload.Append(p, static_cast<std::size_t>(count), false); });
    // The header and its body are consumed together, whether the packet decodes or not.
    const StreamPackHeader header = *m_header;
    m_header.reset();
    return std::make_shared<Packet>(m_version, header, payload, m_commandList);
}

}  // namespace MbProtocol
