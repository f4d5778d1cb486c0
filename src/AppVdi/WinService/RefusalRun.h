#pragma once

// A run of refusals is logged once: a peer that keeps knocking over a cap would otherwise
// fill the log. The first refusal after an admission (or ever) is the one to log; the
// ones that follow are only counted, and the next admission tells how many there were.
//
// Usage:
//     if (m_refusals.Refused()) log.Add(TagWarning(), "... refused; more are counted");
//     if (const auto more = m_refusals.Admitted(); more > 0) log.Add(TagInfo(), "{} more refused", more);

#include <cstdint>

namespace AppVdi::WinService {

class RefusalRun {
public:
    // Counts a refusal; true for the first of a run.
    [[nodiscard]] bool Refused() { return m_count++ == 0; }
    // Ends the run: the refusals after its first (0 when there was no run or only one).
    [[nodiscard]] std::uint64_t Admitted() {
        const std::uint64_t more = m_count > 0 ? m_count - 1 : 0;
        m_count = 0;
        return more;
    }

private:
    std::uint64_t m_count = 0;
};

}  // namespace AppVdi::WinService
