#pragma once

// One log line per run of the same failure, so that a peer does not decide how much we log:
// the first failure of a run is written at once; the ones after it are counted and written
// as one line with their count and the last one's text, at most once a second (or once a
// period given) while the run goes on and once more when it ends (End, a failure of another
// kind, the destruction).
//
//     ObLogV2::FailureRun badPackets(m_log, ObLogV2::TagWarning());
//     badPackets.Add("bad packet", text);  // per failure
//     badPackets.End();                    // a good packet came
//
// Used on one thread; the log handle outlives it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ObLogV2 {

class Log;
class Tag;

class FailureRun {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds c_period{1};

    // clock: the time the period is measured by (empty: the steady clock); period: how often
    // at most a run that goes on writes its count.
    FailureRun(const Log& log, const Tag& tag, Clock clock = {}, std::chrono::seconds period = c_period);
    ~FailureRun();
    FailureRun(const FailureRun&) = delete;
    FailureRun& operator=(const FailureRun&) = delete;

    // One failure. Failures of equal kind belong to one run; text is its line (UTF-8).
    // count: the failures it stands for (a refusal of several texts at once, say), which its
    // own line names; the run's later lines count them all.
    void Add(std::string_view kind, std::string_view text, std::uint64_t count = 1);
    // The run is over: the failures not written yet are, in one line.
    void End();

    // Failures of the current run not written yet.
    std::uint64_t Unwritten() const { return m_unwritten; }

private:
    void WriteUnwritten();

    const Log& m_log;
    const Tag& m_tag;
    const Clock m_clock;
    const std::chrono::seconds m_period;
    bool m_inRun = false;
    std::string m_kind;
    std::string m_lastText;
    std::uint64_t m_unwritten = 0;
    std::chrono::steady_clock::time_point m_lastLine;
};

}  // namespace ObLogV2
