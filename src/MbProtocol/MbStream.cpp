/*
 * Converts packet headers between their fields and 25 bytes of big-endian wire data, one byte at a
 * time, so the host's byte order and struct padding play no part. The check sum is taken from
 * freshly written header bytes on sending and receiving alike, which works because its fields pass
 * through the conversion unchanged. It covers neither the body nor the payload size.
 */
#include "MbProtocol/MbStream.h"

#include <string>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "Utils/Crc32.h"

namespace MbProtocol {

namespace {

// One byte for isRequest and four numbers of 4 bytes: 1 + 4 * 4 = 17. The stream header adds
// payload size and check sum, 8 bytes more.
constexpr std::size_t c_packHeaderSize = 17;
constexpr std::size_t c_streamHeaderSize = c_packHeaderSize + 8;

void PutBigEndian32(unsigned char* p, std::uint32_t value) {
    // The highest byte goes first: 0x01020304 is written as 01 02 03 04.
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

std::uint32_t GetBigEndian32(const unsigned char* p) {
    // Each byte is widened before its shift; as a plain int, 0x80 shifted by 24 would run into the
    // sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void WritePackHeader(unsigned char* p, const PackHeader& header) {
    // The byte as it stands: senders set 0 or 1, and a received byte must be checked as
    // it arrived.
    p[0] = header.isRequest;
    // A negative id travels as its two's complement bits, -1 as FF FF FF FF, and reads back as -1.
    PutBigEndian32(p + 1, static_cast<std::uint32_t>(header.cmd.Value()));
    PutBigEndian32(p + 5, header.contextToDispatch.Value());
    PutBigEndian32(p + 9, header.contextToReply.Value());
    PutBigEndian32(p + 13, header.ver);
}

}  // namespace

std::size_t HeaderSize() { return c_streamHeaderSize; }

std::uint32_t HeaderCrc(const PackHeader& header) {
    unsigned char bytes[c_packHeaderSize];
    WritePackHeader(bytes, header);
    return Utils::RawCRC32(bytes, sizeof(bytes), 0xFFFFFFFF, true);
}

Utils::ByteArray SerializeStreamHeader(const StreamPackHeader& header) {
    Utils::ByteArray result(c_streamHeaderSize);
    result.Resize(c_streamHeaderSize);
    unsigned char* p = result.Data();
    WritePackHeader(p, header);
    PutBigEndian32(p + 17, header.payloadSize);
    PutBigEndian32(p + 21, header.crc);
    return result;
}

Utils::ByteArray MakeStreamHeader(const PackHeader& header, std::uint32_t bodySize) {
    StreamPackHeader stream;
    // Assigns just the base part; the two stream fields are filled in below.
    static_cast<PackHeader&>(stream) = header;
    stream.payloadSize = bodySize;
    stream.crc = HeaderCrc(header);
    return SerializeStreamHeader(stream);
}

StreamPackHeader ReadStreamHeader(const unsigned char* pData, std::size_t size) {
    if (size < c_streamHeaderSize)
        ESS_THROW(ESS::Exception, "Not enough data for a packet header: " + std::to_string(size) + " of " +
                                      std::to_string(c_streamHeaderSize) + " bytes");
    StreamPackHeader header;
    header.isRequest = pData[0];
    header.cmd = CommandId(static_cast<std::int32_t>(GetBigEndian32(pData + 1)));
    header.contextToDispatch = ContextId(GetBigEndian32(pData + 5));
    header.contextToReply = ContextId(GetBigEndian32(pData + 9));
    header.ver = GetBigEndian32(pData + 13);
    header.payloadSize = GetBigEndian32(pData + 17);
    header.crc = GetBigEndian32(pData + 21);
    return header;
}

}  // namespace MbProtocol
