/*
 * Gives tests a log root of their own whose output stays in memory. A record logged below the root
 * reaches the formatter, which stores a copy and returns its text, and the device then stores the
 * line it is given. Tests read both stores directly or as joined text, and clear them between
 * steps to look at the records of one action. The hooks let a test run code in the middle of a
 * write.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/StringUtils.h"

namespace LogTesting {

// Keeps every record it formats; the line it returns is the record's text.
class CaptureFormatter : public ObLogV2::IFormatter {
public:
    std::wstring Format(const ObLogV2::LogRecord& record) override {
        m_records.push_back(record);
        // The record is stored first, so the hook already finds it at the end of m_records.
        if (m_onFormat) m_onFormat(record);
        return record.Text();
    }
    std::wstring Header() override { return m_header; }
    std::wstring Footer() override { return {}; }
    std::wstring Info() override { return {}; }

    std::vector<ObLogV2::LogRecord> m_records;
    std::wstring m_header;
    std::function<void(const ObLogV2::LogRecord&)> m_onFormat;
};

// Keeps every line written to it.
class CaptureDevice : public ObLogV2::IOutputDevice {
public:
    void Write(const std::wstring& line) override {
        m_lines.push_back(line);
        if (m_onWrite) m_onWrite(line);
    }
    std::wstring Info() override { return m_info; }
    void Flush() override { ++m_flushes; }

    std::vector<std::wstring> m_lines;
    int m_flushes = 0;
    std::wstring m_info;
    std::function<void(const std::wstring&)> m_onWrite;
};

// A private log root whose only direction is a capture, so tests see exactly the
// records they cause.
class CapturedRoot {
public:
    CapturedRoot() : m_root(std::make_unique<ObLogV2::LogRoot>()) {
        // Clearing the directions first keeps records away from outputs the root was created with.
        m_root->ChangeDirections([this](ObLogV2::LogDirections& dirs) {
            dirs.Clear();
            dirs.Add({"capture", m_formatter, m_device});
        });
        // Drops what the set-up itself may have logged, so a test starts with empty stores.
        Clear();
    }

    ObLogV2::LogRoot& Root() { return *m_root; }
    ObLogV2::Log& R() { return m_root->RootNode(); }
    const std::vector<ObLogV2::LogRecord>& Records() const { return m_formatter->m_records; }
    void Clear() {
        m_formatter->m_records.clear();
        m_device->m_lines.clear();
    }

    // The records with that tag, as "path|text" lines.
    std::vector<std::string> Lines(const std::string& tag) const;
    // Every record as "path|tag|text".
    std::vector<std::string> All() const;

    // The captures are declared before m_root, so they exist before it and are destroyed after it.
    // Records logged while the root goes down still find them alive.
    std::shared_ptr<CaptureFormatter> m_formatter = std::make_shared<CaptureFormatter>();
    std::shared_ptr<CaptureDevice> m_device = std::make_shared<CaptureDevice>();

private:
    std::unique_ptr<ObLogV2::LogRoot> m_root;
};

// Defined in a header, so it must be inline for several test sources to include it.
inline std::vector<std::string> CapturedRoot::Lines(const std::string& tag) const {
    std::vector<std::string> out;
    for (const auto& r : Records()) {
        if (r.m_tag == tag) out.push_back(r.m_path + "|" + Utils::WideToUtf8(r.Text()));
    }
    return out;
}

inline std::vector<std::string> CapturedRoot::All() const {
    std::vector<std::string> out;
    for (const auto& r : Records()) out.push_back(r.m_path + "|" + r.m_tag + "|" + Utils::WideToUtf8(r.Text()));
    return out;
}

}  // namespace LogTesting
