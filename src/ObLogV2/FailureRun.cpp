/*
 * Add opens a run or adds to the open one, and both Add and End flush through WriteUnwritten,
 * which resets the count and last text.
 */
#include "ObLogV2/FailureRun.h"

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"

namespace ObLogV2 {

FailureRun::FailureRun(const Log& log, const Tag& tag, Clock clock, std::chrono::seconds period)
    : m_log(log),
      m_tag(tag),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      m_period(period) {}

FailureRun::~FailureRun() { End(); }

void FailureRun::Add(std::string_view kind, std::string_view text, std::uint64_t count) {
    // Must come before m_kind changes, since the closing line names the old kind.
    if (m_inRun && kind != m_kind) End();
    const auto now = m_clock();
    if (!m_inRun) {
        m_inRun = true;
        m_kind = kind;
        m_lastLine = now;
        m_log.Write(m_tag, text, 1);
        return;
    }
    m_unwritten += count;
    m_lastText = text;
    // Checked only when a failure arrives: with a 1 s period, failures at 0, 0.4 and 1.2 s give
    // the first line, nothing, then "2 more".
    if (now - m_lastLine >= m_period) {
        WriteUnwritten();
        m_lastLine = now;
    }
}

void FailureRun::End() {
    if (!m_inRun) return;
    WriteUnwritten();
    m_inRun = false;
    m_kind.clear();
}

void FailureRun::WriteUnwritten() {
    if (m_unwritten == 0) return;
    m_log.Add(m_tag, "{}: {} more since the last line, the last: {}", m_kind, m_unwritten, m_lastText);
    m_unwritten = 0;
    m_lastText.clear();
}

}  // namespace ObLogV2
