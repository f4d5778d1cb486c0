#pragma once

// One log line per run of refusals for the same reason, with the run's count: the peer or
// the application decides how often something is refused (one that paused while sending had
// tens of thousands refused one at a time), not the log. The first refusal of a run is
// written at once, the rest are counted and written at most once a minute
// (ObLogV2::FailureRun). What passes between two refusals (sends forwarded, data handed on)
// does not end the run: only another reason, End (the owner's, when the refusals have
// stopped for a while, say) or the destruction does, so a far side that refuses every send it
// is given costs one line, not one a send. Every refusal is still answered to its sender by
// the caller. On the owner's thread; the log outlives it.
//
//     RefusalRun m_refusals{m_log, "Texts for the peer are refused"};
//     m_refusals.Add(texts.size(), reason, "2 texts for the peer are refused: " + Utils::WideToUtf8(reason));
//     m_refusals.End();  // a client is back

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "ObLogV2/FailureRun.h"

namespace ObLogV2 {
class Log;
}

namespace VelorinVdi::Common {

class RefusalRun {
public:
    // While a run goes on, its count is written at most this often.
    static constexpr std::chrono::seconds c_period{60};

    // kind: the run's name in its counted lines; clock: the time the period is measured by
    // (empty: the steady clock).
    RefusalRun(const ObLogV2::Log& log, std::string kind, ObLogV2::FailureRun::Clock clock = {});

    // count refused for reason; line (UTF-8) names them, the first of a run is written.
    void Add(std::size_t count, const std::wstring& reason, std::string_view line);
    void End();

private:
    ObLogV2::FailureRun m_run;
    const std::string m_kind;
    std::wstring m_reason;
};

}  // namespace VelorinVdi::Common
