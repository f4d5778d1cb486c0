#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "SessTranspLayer/StlCmd.h"
#include "Utils/ByteArray.h"

namespace SessTranspLayer {

constexpr std::uint32_t c_packMagic = 0x45006FA9;
constexpr std::size_t c_packHeaderSize = 32;
// Bytes 0 .. 27 of the header are covered by its own check sum at 28 .. 31.
constexpr std::size_t c_packHeaderCrcOffset = 28;

// One session-layer packet: a 32-byte big-endian header with its own CRC-32, then the
// payload with a second CRC-32. A copy shares the payload's bytes.
struct StlPacket {
    // The template the reader fills: command nonInitialize, everything else 0.
    StlPacket() = default;
    // A packet to send: size and payload check sum computed, the payload shared.
    StlPacket(std::uint64_t srcId, std::uint32_t sessionId, std::uint16_t num, StlCmd::Value cmd,
              const Utils::ByteArray& data);

    // "Cmd:<name>, SessionId:<id>, num:<n>, sz:<size>"; an unknown command shows as
    // "<number>(Can`t resolve)".
    std::string ToString() const;

    std::uint32_t m_magic = c_packMagic;
    std::uint64_t m_srcId = 0;
    std::uint32_t m_sessionId = 0;
    std::uint16_t m_num = 0;
    // The command as received: any 16-bit value, named or not.
    std::uint16_t m_cmd = StlCmd::nonInitialize;
    std::uint32_t m_dataSize = 0;
    std::uint32_t m_dataCrc = 0;
    std::uint32_t m_headerCrc = 0;  // as received; 0 in packets made for sending
    Utils::ByteArray m_data;
};

// The standard CRC-32 of a byte range.
std::uint32_t StlCrc32(const void* p, std::size_t size);

}  // namespace SessTranspLayer
