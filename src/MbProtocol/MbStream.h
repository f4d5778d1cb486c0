#pragma once

#include <cstddef>
#include <cstdint>

#include "MbProtocol/MbIds.h"
#include "Utils/ByteArray.h"

namespace MbProtocol {

// The header fields of a packet that the check sum covers.
struct PackHeader {
    std::uint8_t isRequest = 0;  // non-zero: a request packet; written as 0 or 1
    CommandId cmd{0};
    ContextId contextToDispatch;
    ContextId contextToReply;
    std::uint32_t ver = 0;

    bool operator==(const PackHeader&) const = default;
};

// The header as it travels: the PackHeader fields, the body size and the CRC-32 of the
// PackHeader bytes (wire bytes 0 to 16). All numbers big-endian.
struct StreamPackHeader : PackHeader {
    std::uint32_t payloadSize = 0;
    std::uint32_t crc = 0;
};

// The size of a serialised StreamPackHeader: 25.
std::size_t HeaderSize();

// CRC-32 (ISO-HDLC) of the 17 serialised PackHeader bytes.
std::uint32_t HeaderCrc(const PackHeader& header);

// The 25 header bytes, the fields as they stand (nothing recomputed).
Utils::ByteArray SerializeStreamHeader(const StreamPackHeader& header);

// The 25 header bytes of a packet with this header and a body of bodySize bytes.
Utils::ByteArray MakeStreamHeader(const PackHeader& header, std::uint32_t bodySize);

// Reads the seven header fields from the first HeaderSize() bytes; fewer bytes throw
// ESS::Exception. The check sum is not verified here.
StreamPackHeader ReadStreamHeader(const unsigned char* pData, std::size_t size);

}  // namespace MbProtocol
