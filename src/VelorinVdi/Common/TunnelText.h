#pragma once

#include <cstdint>
#include <string>

#include "VelorinVdi/VirtChTunnel/TunnelRecords.h"
#include "VelorinVdi/Ws2VirtCh/Messages.h"

namespace ObLogV2 {
class Log;
}

namespace VelorinVdi::Common {

// A message text packed for the channel. threshold: compress texts of at least that many
// UTF-8 bytes; 0 compresses every non-empty text, a negative value none. The empty text
// travels with both fields empty. A text within c_maxMessageDataBytes that zlib would grow
// past it travels uncompressed, so it always fits the far side's packet bound.
VirtChTunnel::Data PackTunnelText(std::int64_t id, const std::wstring& text, int threshold, const ObLogV2::Log& log);
// The same for a text's UTF-8 (valid UTF-8), which the record takes as it is.
VirtChTunnel::Data PackTunnelUtf8(std::int64_t id, std::string utf8, int threshold, const ObLogV2::Log& log);

// The text of a received record: m_strData when it is not empty, else m_binData
// decompressed (both empty: the empty text). Throws on a corrupt stream or bad UTF-8.
std::wstring UnpackTunnelText(const VirtChTunnel::Data& data, const ObLogV2::Log& log);
// The same text as valid UTF-8: the bytes as they came when they are, else what decoding
// and encoding them again gives (malformed bytes dropped).
std::string UnpackTunnelUtf8(const VirtChTunnel::Data& data, const ObLogV2::Log& log);

// The hub's two conversions between the desktop application's messages and the channel's
// records: a "send" message's text packed with the configured threshold
// (VelVdiVChZipSizeThreshold; its "method" does not travel), and a received record as a
// "recv" message whose "id_orig" is the record's id (its own id is numbered on writing).
VirtChTunnel::Data ToVchData(const Ws2VirtCh::MsgSend& msg, int threshold, const ObLogV2::Log& log);
Ws2VirtCh::MsgRecv FromVchData(const VirtChTunnel::Data& data, const ObLogV2::Log& log);

}  // namespace VelorinVdi::Common
