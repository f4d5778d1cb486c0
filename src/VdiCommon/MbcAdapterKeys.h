#pragma once

// The adapter's raw debugging keys, read from the default section of the configuration
// file. A value that cannot be used is ignored with a Warning that names the key and its
// text, so a typo never stops the server.

#include <cstddef>
#include <optional>
#include <string>

#include "SessTranspLayer/StlStatistics.h"

namespace ObLogV2 {
class Log;
}

namespace VdiCommon {

inline constexpr const char* c_maxPacketSizeKey = "MbcAdapterMaxPacketSize";
inline constexpr const char* c_lossKey = "MbcAdapterLoss";

struct LossSettings {
    int m_dropAfterSec = 0;  // 0 or less: off
    bool m_dropWholePack = false;
};

// MbcAdapterMaxPacketSize as a positive decimal number; absent or unusable: empty.
std::optional<std::size_t> ReadMaxPacketSizeKey(const ObLogV2::Log& log);
// MbcAdapterLoss with both its keys; absent or unusable: off.
LossSettings ReadLossKey(const ObLogV2::Log& log);

// "N/A", or "count C, total Tbytes, avg Abytes" with sizes as 1.5K.
std::string ByteStatsText(const SessTranspLayer::StlStatistics::Element& stats);

}  // namespace VdiCommon
