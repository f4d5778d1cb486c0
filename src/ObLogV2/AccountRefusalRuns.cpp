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
    if (m_run) Write(*m_run, true);
}

bool AccountRefusalRuns::Refused(std::optional<std::uint32_t> account) {
    const TimePoint now = m_clock();
    Flush(now);
    if (!m_run) {
        Run run;
        run.m_lastRefusal = now;
        run.m_lastLine = now;
        m_run = std::move(run);
        return true;
    }
    Run& run = *m_run;
    run.m_lastRefusal = now;
    ++run.m_unwritten;
    if (!account) {
        run.m_unknown = true;
    } else if (run.m_uids.size() < c_maxUidsTold) {
        run.m_uids.insert(*account);
    } else if (run.m_uids.count(*account) == 0) {
        run.m_uidsCut = true;
    }
    return false;
}

void AccountRefusalRuns::Flush() {
    if (m_run) Flush(m_clock());
}

void AccountRefusalRuns::Flush(TimePoint now) {
    if (!m_run) return;
    Run& run = *m_run;
    if (now - run.m_lastRefusal >= c_quiet) {
        Write(run, true);
        m_run.reset();
        return;
    }
    if (now - run.m_lastLine >= c_period && run.m_unwritten > 0) {
        Write(run, false);
        run.m_lastLine = now;
    }
}

void AccountRefusalRuns::Write(Run& run, bool ended) {
    if (run.m_unwritten == 0) return;
    std::string whose;
    const std::size_t uids = run.m_uids.size() + (run.m_unknown ? 1 : 0);
    if (uids == 1 && !run.m_unknown && !run.m_uidsCut) {
        whose = " (uid " + std::to_string(*run.m_uids.begin()) + ")";
    } else if (uids > 1 || run.m_uidsCut) {
        const std::size_t known = run.m_uids.size();
        whose = std::string(" (") + (run.m_uidsCut ? "more than " : "") + std::to_string(known) +
                (known == 1 ? " uid" : " uids") +
                (run.m_unknown ? " and some of no known account" : "") + ")";
    }
    m_log.Add(m_tag, "{} more {}{}{}", run.m_unwritten, m_what, whose, ended ? "" : "; the run goes on, more are counted");
    run.m_unwritten = 0;
    run.m_uids.clear();
    run.m_uidsCut = false;
    run.m_unknown = false;
}

}  // namespace ObLogV2
