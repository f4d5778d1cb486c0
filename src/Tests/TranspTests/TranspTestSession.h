#pragma once

// The figures of one connection of a throughput peer: when it opened and closed, and the
// packets and bytes sent and received (headers included, confirmation-only packets too).

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "Utils/StatisticElement.h"

namespace TranspTests {

struct Session {
    using Stats = Utils::StatisticElement<int, std::int64_t, unsigned int>;

    boost::posix_time::ptime m_begin;  // local time, microseconds
    boost::posix_time::ptime m_end;    // not-a-date-time while open
    Stats m_recv;
    Stats m_send;

    // "<begin %H:%M:%S.%f>; lasts <duration>; send <stats>; recv <stats>" with each direction
    // as "(none)" or "packs N, total <size>bytes, speed <size>bytes/sec" (sizes as 50.8K).
    // An open session is measured to now; a session under 1 ms counts as 1 ms.
    std::wstring ToString() const;
    // The same, measured to the given end.
    std::wstring ToString(const boost::posix_time::ptime& end) const;
};

}  // namespace TranspTests
