#include "ObLogV2/AccountRefusalRuns.h"

#include <string>
#include <utility>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"

namespace ObLogV2 {

AccountRefusalRuns::AccountRefusalRuns(const Log& log, const Tag& tag, std::string what, Clock clock)
    : m_log(log),
      m_tag(tag),
      m_what(std::move(what)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

AccountRefusalRuns::~AccountRefusalRuns() {
    for (auto& [account, run] : m_runs) Write(account, run, true);
}

bool AccountRefusalRuns::Refused(std::optional<std::uint32_t> account) {
    const TimePoint now = m_clock();
    Flush(now);
    const auto [it, first] = m_runs.try_emplace(account, Run{now, now, 0});
    if (first) return true;
    it->second.m_lastRefusal = now;
    ++it->second.m_unwritten;
    return false;
}

void AccountRefusalRuns::Flush() {
    if (!m_runs.empty()) Flush(m_clock());
}

void AccountRefusalRuns::Flush(TimePoint now) {
    for (auto it = m_runs.begin(); it != m_runs.end();) {
        Run& run = it->second;
        if (now - run.m_lastRefusal >= c_quiet) {
            Write(it->first, run, true);
            it = m_runs.erase(it);
            continue;
        }
        if (now - run.m_lastLine >= c_period && run.m_unwritten > 0) {
            Write(it->first, run, false);
            run.m_lastLine = now;
        }
        ++it;
    }
}

void AccountRefusalRuns::Write(const std::optional<std::uint32_t>& account, Run& run, bool ended) {
    if (run.m_unwritten == 0) return;
    m_log.Add(m_tag, "{} more {}{}{}", run.m_unwritten, m_what,
              account ? " (uid " + std::to_string(*account) + ")" : "",
              ended ? "" : "; the run goes on, more are counted");
    run.m_unwritten = 0;
}

}  // namespace ObLogV2
