#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "ObLogV2/ObLogDirectionsV2.h"

namespace ObLogV2 {

class LogRoot;

// The column line of log files: "time|thread|path|tag|data" with continuation lines
// that begin with four "|"; its header is the column names.
std::shared_ptr<IFormatter> CreateCsvFormatter();
// The console (and UDP) line: time, the padded path and tag in brackets, the text.
std::shared_ptr<IFormatter> CreateQuickFormatter();

// Keeps a copy of every record written through it (oldest first) until the log set-up
// takes them; its lines are empty. Holds at most c_capacity records: past that the
// oldest go, so a process that never sets up its log does not grow without end.
class FormatterCollector : public IFormatter {
public:
    static constexpr std::size_t c_capacity = 20000;

    std::wstring Format(const LogRecord& record) override;
    std::wstring Header() override { return {}; }
    std::wstring Footer() override { return {}; }
    std::wstring Info() override;

    std::deque<LogRecord> m_records;
    // Records dropped because the store was full.
    std::size_t m_dropped = 0;
};

// Ignores every line.
class DevNull : public IOutputDevice {
public:
    void Write(const std::wstring&) override {}
    std::wstring Info() override { return {}; }
};

// Makes no text at all.
class NullFormatter : public IFormatter {
public:
    std::wstring Format(const LogRecord&) override { return {}; }
    std::wstring Header() override { return {}; }
    std::wstring Footer() override { return {}; }
    std::wstring Info() override { return {}; }
};

// The directions every log root starts with, so that start-up records are kept:
// "tmp-file" (column lines into a new log file in the temporary folder) and
// "mem-store" (a FormatterCollector into a DevNull), in that order. When the temporary
// file cannot be made, only the memory store is set up.
void DefaultLogConfig(LogRoot& root);

}  // namespace ObLogV2
