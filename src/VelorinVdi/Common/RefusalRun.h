#pragma once

// One log line per run of texts refused for the same reason, with the run's count of texts:
// the peer or the application decides how often texts are refused (one that paused while
// sending had tens of thousands refused one at a time), not the log. The first refusal of a
// run is written at once, the rest are counted and written at most once a second
// (ObLogV2::FailureRun); another reason, End or the destruction ends the run. Every refusal is
// still answered to its sender by the caller. On the owner's thread; the log outlives it.
//
//     RefusalRun m_refusals{m_log, "Texts for the peer are refused"};
//     m_refusals.Add(texts.size(), reason, "2 texts for the peer are refused: " + Utils::WideToUtf8(reason));
//     m_refusals.End();  // a client is back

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
    // kind: the run's name in its counted lines.
    RefusalRun(const ObLogV2::Log& log, std::string kind);

    // count texts refused for reason; line (UTF-8) names them, the first of a run is written.
    void Add(std::size_t count, const std::wstring& reason, std::string_view line);
    void End();

private:
    ObLogV2::FailureRun m_run;
    const std::string m_kind;
    std::wstring m_reason;
};

}  // namespace VelorinVdi::Common
