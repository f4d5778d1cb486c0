#pragma once

#include <cstdint>

namespace SessTranspLayer {

// The largest payload a session packet may carry, by default: above the media-bridge
// packet bound (8 MiB), since one media-bridge packet travels as one session packet.
constexpr std::uint32_t c_defaultMaxPayloadSize = 16u << 20;

// The settings of one connection, copied at construction. Every time-out of a session
// comes from here.
struct StlConfig {
    std::int32_t m_mode = 1;                 // 1 client, 0 server
    std::uint64_t m_maxPacketSize = 1560;    // largest chunk handed to IStlTransport::Send; at least 1
    std::int32_t m_respTimeoutMs = 8000;     // time an awaited answer may take
    std::int32_t m_pingPeriodMs = 12000;     // client ping period
    bool m_fragTimeoutEnabled = true;        // whether a half-received packet is timed
    std::int32_t m_fragTimeoutMs = 1200;     // time the rest of a half-received packet may take
    // A received header announcing more is rejected like a bad check sum; a larger
    // SendData is refused.
    std::uint32_t m_maxPayloadSize = c_defaultMaxPayloadSize;
};

}  // namespace SessTranspLayer
