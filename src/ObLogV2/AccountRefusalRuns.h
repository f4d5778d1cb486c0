#pragma once

// Refusals over a cap, one run per account (a uid), so that no account decides how much is
// logged: not by knocking without end, nor by a loop that is let in and refused in turn, and
// no account's admission ends another's run. The first refusal of an account's run is the
// caller's line to write (Refused is true); the ones after it are only counted, and written
// as one line with their count when the run ends (no refusal of that account for c_quiet), at
// most once each c_period while it goes on, and at the destruction. Admissions end nothing.
// Refusals of no known account (a listener that does not ask) make one run of their own.
// The clock is read at each refusal and at Flush, which the owner calls on its other events:
// a run that has ended is written by the next of them.
//
// Usage (one thread):
//     ObLogV2::AccountRefusalRuns m_refusals{m_log, ObLogV2::TagWarning(), "connections refused over a cap"};
//     if (m_refusals.Refused(uid)) m_log.Add(TagWarning(), "... of uid {} refused; more are counted", uid);
//     m_refusals.Flush();  // on an admission

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ObLogV2 {

class Log;
class Tag;

class AccountRefusalRuns {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds c_quiet{10};
    static constexpr std::chrono::seconds c_period{60};

    // what: the refusals in the count line "<n> more <what> (uid <uid>)..." ("<n> more <what>"
    // without an account); clock: empty is the steady clock. The log handle outlives this.
    AccountRefusalRuns(const Log& log, const Tag& tag, std::string what, Clock clock = {});
    ~AccountRefusalRuns();
    AccountRefusalRuns(const AccountRefusalRuns&) = delete;
    AccountRefusalRuns& operator=(const AccountRefusalRuns&) = delete;

    // Counts a refusal of account (none: not known); true for the first of its run.
    [[nodiscard]] bool Refused(std::optional<std::uint32_t> account);
    // Writes the counts of the runs that have ended or are due.
    void Flush();

    // Accounts with a run going on.
    std::size_t Runs() const { return m_runs.size(); }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Run {
        TimePoint m_lastRefusal;
        TimePoint m_lastLine;
        std::uint64_t m_unwritten = 0;
    };
    void Write(const std::optional<std::uint32_t>& account, Run& run, bool ended);
    void Flush(TimePoint now);

    const Log& m_log;
    const Tag& m_tag;
    const std::string m_what;
    const Clock m_clock;
    std::map<std::optional<std::uint32_t>, Run> m_runs;  // by uid, so the lines come in that order
};

}  // namespace ObLogV2
