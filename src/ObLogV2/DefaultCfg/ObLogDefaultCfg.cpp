#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"

#include <memory>

#include <fmt/xchar.h>

#include "ObLogV2/ObLogRootV2.h"

namespace ObLogV2 {

std::wstring FormatterCollector::Format(const LogRecord& record) {
    m_records.push_back(record);
    return {};
}

std::wstring FormatterCollector::Info() { return fmt::format(L"stored {} record(s)", m_records.size()); }

void DefaultLogConfig(LogRoot& root) {
    root.ChangeDirections([](LogDirections& dirs) {
        dirs.Add({"mem-store", std::make_shared<FormatterCollector>(), std::make_shared<DevNull>()});
    });
}

}  // namespace ObLogV2
