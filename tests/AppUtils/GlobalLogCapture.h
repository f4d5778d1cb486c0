#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ObLogV2/ObLogDirectionsV2.h"
#include "ObLogV2/ObLogFormatV2.h"
#include "ObLogV2/ObLogRecordV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/StringUtils.h"

namespace AppUtilsTesting {

// Replaces the directions of the process's log root with one that keeps every record as
// "tag|text", so a test sees the messages the code under test writes to the root node.
class GlobalLogCapture {
public:
    GlobalLogCapture() {
        ObLog::Instance().ChangeDirections([this](ObLogV2::LogDirections& dirs) {
            dirs.Clear();
            dirs.Add({"capture", m_formatter, m_device});
        });
        m_formatter->m_lines.clear();
    }

    const std::vector<std::string>& Lines() const { return m_formatter->m_lines; }
    void Clear() { m_formatter->m_lines.clear(); }
    // The lines with that tag, text only.
    std::vector<std::string> Texts(const std::string& tag) const {
        std::vector<std::string> out;
        for (const std::string& line : Lines()) {
            if (line.rfind(tag + "|", 0) == 0) out.push_back(line.substr(tag.size() + 1));
        }
        return out;
    }

private:
    struct Formatter : ObLogV2::IFormatter {
        std::wstring Format(const ObLogV2::LogRecord& record) override {
            m_lines.push_back(record.m_tag + "|" + Utils::WideToUtf8(record.Text()));
            return {};
        }
        std::wstring Header() override { return {}; }
        std::wstring Footer() override { return {}; }
        std::wstring Info() override { return {}; }
        std::vector<std::string> m_lines;
    };
    struct Device : ObLogV2::IOutputDevice {
        void Write(const std::wstring&) override {}
        std::wstring Info() override { return {}; }
    };

    std::shared_ptr<Formatter> m_formatter = std::make_shared<Formatter>();
    std::shared_ptr<Device> m_device = std::make_shared<Device>();
};

}  // namespace AppUtilsTesting
