#include "VelorinVdi/Common/RefusalRun.h"

#include <utility>

#include "ObLogV2/ObLogTagV2.h"

namespace VelorinVdi::Common {

RefusalRun::RefusalRun(const ObLogV2::Log& log, std::string kind, ObLogV2::FailureRun::Clock clock)
    : m_run(log, ObLogV2::TagWarning(), std::move(clock), c_period), m_kind(std::move(kind)) {}

void RefusalRun::Add(std::size_t count, const std::wstring& reason, std::string_view line) {
    if (reason != m_reason) {
        m_run.End();
        m_reason = reason;
    }
    m_run.Add(m_kind, line, count);
}

void RefusalRun::End() {
    m_run.End();
    m_reason.clear();
}

}  // namespace VelorinVdi::Common
