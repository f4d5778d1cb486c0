#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"

#include <exception>
#include <memory>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"
#include "Platform/ShellFolders.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"
#include "Utils/TimeFormat.h"

namespace ObLogV2 {

namespace {

constexpr int c_quickPathWidth = 18;
constexpr int c_quickTagWidth = 8;

class FormatHelper {
protected:
    FormatHelper(bool continueLines, const std::wstring& separator)
        : m_continueLines(continueLines), m_separator(separator) {}

    // Every run of CR and LF becomes one "\n" followed by four separators, which puts the
    // next line's text into the data column.
    void ContinueLines(const std::wstring& text, std::wstring& out) const {
        if (!m_continueLines) {
            out += text;
            return;
        }
        bool afterBreak = false;
        for (const wchar_t c : text) {
            if (c != L'\n' && c != L'\r') {
                out += c;
                afterBreak = false;
            } else if (!afterBreak) {
                out += L'\n';
                for (int i = 0; i < 4; ++i) out += m_separator;
                afterBreak = true;
            }
        }
    }

    const bool m_continueLines;
    const std::wstring m_separator;
};

class CsvFormatter final : public IFormatter, private FormatHelper {
public:
    CsvFormatter() : FormatHelper(true, L"|") {}

    std::wstring Format(const LogRecord& record) override {
        std::wstring line;
        line.reserve(64 + record.m_path.size() + record.m_text.size());
        AppendTime(record.m_time, line);
        line += m_separator;
        if (!record.m_threadName.empty()) {
            line += ESS::ToWide(record.m_threadName);
            line += L" [";
            line += std::to_wstring(record.m_threadId);
            line += L"]";
        } else {
            line += std::to_wstring(record.m_threadId);
        }
        line += m_separator;
        line += L" [" + ESS::ToWide(record.m_path) + L"] ";
        line += m_separator;
        line += L" [" + ESS::ToWide(record.m_tag) + L"] ";
        line += m_separator;
        ContinueLines(record.m_text, line);
        return line;
    }

    std::wstring Header() override {
        return L"time" + m_separator + L"thread" + m_separator + L"path" + m_separator + L"tag" + m_separator +
               L"data";
    }
    std::wstring Footer() override { return {}; }
    std::wstring Info() override { return {}; }

private:
    // "HH:MM:SS.mmm MM/DD" by integer arithmetic; a special time leaves the column empty.
    static void AppendTime(const boost::posix_time::ptime& time, std::wstring& out) {
        if (time.is_special()) return;
        const boost::posix_time::time_duration tod = time.time_of_day();
        const auto date = time.date();
        const std::int64_t micros =
            tod.fractional_seconds() * 1000000 / boost::posix_time::time_duration::ticks_per_second();
        fmt::format_to(std::back_inserter(out), L"{:0>2}:{:0>2}:{:0>2}.{:0>3} {:0>2}/{:0>2}", tod.hours(),
                       tod.minutes(), tod.seconds(), micros / 1000, static_cast<int>(date.month()),
                       static_cast<int>(date.day()));
    }
};

class QuickFormatter final : public IFormatter {
public:
    QuickFormatter() : m_time(true) {}

    std::wstring Format(const LogRecord& record) override {
        std::wstring line = m_time.Format(record.m_time);
        line += L" [";
        line += ESS::ToWide(Utils::PadRight(record.m_path, c_quickPathWidth, ' '));
        line += L"] [";
        line += ESS::ToWide(Utils::PadRight(record.m_tag, c_quickTagWidth, ' '));
        line += L"] ";
        line += record.m_text;
        return line;
    }
    std::wstring Header() override { return {}; }
    std::wstring Footer() override { return {}; }
    std::wstring Info() override { return {}; }

private:
    Utils::TimeFormatter m_time;
};

}  // namespace

std::shared_ptr<IFormatter> CreateCsvFormatter() { return std::make_shared<CsvFormatter>(); }

std::shared_ptr<IFormatter> CreateQuickFormatter() { return std::make_shared<QuickFormatter>(); }

std::wstring FormatterCollector::Format(const LogRecord& record) {
    if (m_records.size() >= c_capacity) {
        m_records.pop_front();
        ++m_dropped;
    }
    m_records.push_back(record);
    return {};
}

std::wstring FormatterCollector::Info() {
    std::wstring info = fmt::format(L"stored {} record(s)", m_records.size());
    if (m_dropped != 0) info += fmt::format(L", {} dropped", m_dropped);
    return info;
}

void DefaultLogConfig(LogRoot& root) {
    root.ChangeDirections([](LogDirections& dirs) {
        // Nothing may log here: the root is not published yet. A temporary folder we
        // cannot write to must not keep the process from starting (the device has told
        // the user on standard error already).
        try {
            const FileOutputResult res = CreateFileOutput(Utils::ToFsPath(Platform::GetTempDir()));
            ESS_ASSERT(res.m_device);
            dirs.Add({"tmp-file", CreateCsvFormatter(), res.m_device});
        } catch (const ESS::HookRethrow&) {
            throw;
        } catch (const std::exception&) {
        }
        dirs.Add({"mem-store", std::make_shared<FormatterCollector>(), std::make_shared<DevNull>()});
    });
}

}  // namespace ObLogV2
