#pragma once

// The one bound and the one text rule a message's data meets wherever it enters the bridge
// (the desktop application's leg, the endpoint side's media leg): data that passes always
// fits the tunnel's packet, compressed or not, and arrives exactly as it was sent; data that
// does not is refused with the reason, never cut or changed.

#include <cstddef>
#include <optional>
#include <string>

#include "MbProtocol/PackReceiver.h"
#include "Utils/Utf8Text.h"

namespace VelorinVdi::Common {

// The most bytes a tunnel data record adds around its text: the id's tag and longest
// integer (9), the text's tag and 32-bit length (5), the tag and count of the empty bytes.
inline constexpr std::size_t c_dataRecordMaxOverhead = 1 + 9 + 1 + 5 + 1 + 1;
// The same around compressed bytes: the id, the empty text, the bytes' count and length.
inline constexpr std::size_t c_zippedRecordMaxOverhead = 1 + 9 + 1 + 1 + 1 + 5 + 5;
// The most UTF-8 bytes of a message's data, end to end: a record of that many bytes stays
// within the far side's packet bound whatever its id, even uncompressed.
inline constexpr std::size_t c_maxMessageDataBytes = MbProtocol::c_defaultMaxPayloadSize - c_dataRecordMaxOverhead;

// Why this data cannot travel as it is (its size, or a lone UTF-16 surrogate, which the
// tunnel's UTF-8 cannot hold), or nothing when it can.
std::optional<std::wstring> MessageDataRefusal(const Utils::Utf8Text& data);

}  // namespace VelorinVdi::Common
