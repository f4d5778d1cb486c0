/*
 * Fills in packets for sending and describes packets as text. The header's check sum is not set
 * here, since it covers the serialized bytes.
 */
#include "SessTranspLayer/StlPacket.h"

#include <fmt/format.h>

#include "Utils/Crc32.h"

namespace SessTranspLayer {

std::uint32_t StlCrc32(const void* p, std::size_t size) { return Utils::RawCRC32(p, size, 0xFFFFFFFF, true); }

StlPacket::StlPacket(std::uint64_t srcId, std::uint32_t sessionId, std::uint16_t num, StlCmd::Value cmd,
                     const Utils::ByteArray& data)
    : m_srcId(srcId),
      m_sessionId(sessionId),
      m_num(num),
      m_cmd(static_cast<std::uint16_t>(cmd)),
      m_dataSize(static_cast<std::uint32_t>(data.Size())),
      m_data(data) {
    // An empty payload keeps the check sum 0; the reader skips the payload check at size 0, so
    // both sides agree.
    if (m_dataSize > 0) m_dataCrc = StlCrc32(data.Data(), data.Size());
}

std::string StlPacket::ToString() const {
    StlCmd cmd;
    // The command may be any number off the wire, so a failed lookup prints the number instead.
    const std::string name = cmd.FromInt(ObMeta::EnumValue(static_cast<std::int32_t>(m_cmd)), false)
                                 ? cmd.ToString()
                                 : fmt::format("{}(Can`t resolve)", m_cmd);
    return fmt::format("Cmd:{}, SessionId:{}, num:{}, sz:{}", name, m_sessionId, m_num, m_dataSize);
}

}  // namespace SessTranspLayer
