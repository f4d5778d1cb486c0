#pragma once

#include <deque>
#include <string>

#include "ObLogV2/ObLogDirectionsV2.h"

namespace ObLogV2 {

class LogRoot;

// Keeps a copy of every record written through it (oldest first) until the log set-up
// takes them; its lines are empty.
class FormatterCollector : public IFormatter {
public:
    std::wstring Format(const LogRecord& record) override;
    std::wstring Header() override { return {}; }
    std::wstring Footer() override { return {}; }
    std::wstring Info() override;

    std::deque<LogRecord> m_records;
};

// Ignores every line.
class DevNull : public IOutputDevice {
public:
    void Write(const std::wstring&) override {}
    std::wstring Info() override { return {}; }
};

// The directions every log root starts with, so that start-up records are kept:
// "mem-store" (a FormatterCollector into a DevNull).
void DefaultLogConfig(LogRoot& root);

}  // namespace ObLogV2
