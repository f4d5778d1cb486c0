/*
 * Formats a session's figures as one line of text. An open session is measured to the current
 * time, a closed one to its end, and both directions are rated over that same span.
 */
#include "Tests/TranspTests/TranspTestSession.h"

#include <algorithm>

#include <boost/date_time/posix_time/time_formatters.hpp>
#include <fmt/format.h>

#include "ESS/Assert.h"
#include "Utils/StringUtils.h"
#include "Utils/TimeFormat.h"

namespace TranspTests {

namespace {

std::string SizeText(std::int64_t value) { return Utils::FormatSize(value, 1024, 1, "%1%%2%"); }

std::string StatsText(const Session::Stats& stats, std::int64_t elapsedMs) {
    if (stats.Empty()) return "(none)";
    const auto rate = static_cast<std::int64_t>(static_cast<double>(stats.Sum()) / (static_cast<double>(elapsedMs) / 1000.0));
    return fmt::format("packs {}, total {}bytes, speed {}bytes/sec", stats.Count(), SizeText(stats.Sum()), SizeText(rate));
}

}  // namespace

std::wstring Session::ToString() const {
    // A session has no end time until it is closed, so the current time stands in and repeated
    // calls show a growing duration.
    return ToString(m_end.is_not_a_date_time() ? Utils::LocalTimeMicroseconds() : m_end);
}

std::wstring Session::ToString(const boost::posix_time::ptime& end) const {
    ESS_ASSERT(!m_begin.is_not_a_date_time());
    const boost::posix_time::time_duration lasts = end - m_begin;
    // A clock set back while the session was open leaves no rate to give.
    const std::int64_t elapsedMs = lasts.total_microseconds() / 1000;
    ESS_ASSERT(elapsedMs >= 0);
    // Whole milliseconds are used for the rate, so 999 microseconds become 0 and would divide by
    // zero without this floor. The printed duration keeps the real value.
    const std::int64_t ratedMs = std::max<std::int64_t>(elapsedMs, 1);
    const std::string text =
        fmt::format("{}; lasts {}; send {}; recv {}", Utils::FormatTime("%H:%M:%S.%f", m_begin),
                    boost::posix_time::to_simple_string(lasts), StatsText(m_send, ratedMs), StatsText(m_recv, ratedMs));
    return Utils::AnsiToWide(text);
}

}  // namespace TranspTests
