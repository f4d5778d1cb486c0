#pragma once

#include <cstdint>

#include "Utils/StatisticElement.h"

namespace SessTranspLayer {

struct StlStatistics {
    using Element = Utils::StatisticElement<std::uint64_t, std::uint64_t, std::uint32_t>;

    std::uint64_t m_maxPacketSize = 0;
    std::uint64_t m_sessions = 0;  // sessions started
    Element m_send;                // one sample per packet sent: its size before chunking
    Element m_recv;                // one sample per chunk received
};

}  // namespace SessTranspLayer
