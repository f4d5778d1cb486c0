#pragma once

#include <cstdint>
#include <string>

#include "VelorinVdi/VirtChTunnel/TunnelRecords.h"

namespace ObLogV2 {
class Log;
}

namespace VelorinVdi::Common {

// A message text packed for the channel. threshold: compress texts of at least that many
// UTF-8 bytes; 0 compresses every non-empty text, a negative value none. The empty text
// travels with both fields empty.
VirtChTunnel::Data PackTunnelText(std::int64_t id, const std::wstring& text, int threshold, const ObLogV2::Log& log);

// The text of a received record: m_strData when it is not empty, else m_binData
// decompressed (both empty: the empty text). Throws on a corrupt stream or bad UTF-8.
std::wstring UnpackTunnelText(const VirtChTunnel::Data& data, const ObLogV2::Log& log);

}  // namespace VelorinVdi::Common
