#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ObLogV2/DefaultCfg/LineParts.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"
#include "Platform/ShellFolders.h"
#include "Platform/ThreadId.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"
#include "Utils/TimeFormat.h"

namespace ObLogV2 {

namespace {

constexpr int c_quickPathWidth = 18;
constexpr int c_quickTagWidth = 8;

constexpr char c_csvSeparatorUtf8 = '|';

// The columns between the time and the text of a column line: "|thread| [path] | [tag] |".
void AppendMiddleColumns(const LogRecord& record, std::string& out) {
    using namespace std::string_view_literals;
    out += c_csvSeparatorUtf8;
    if (!record.m_threadName.empty()) {
        LineParts::AppendName(record.m_threadName, out);
        out += " ["sv;
        LineParts::AppendDecimal(record.m_threadId, out);
        out += ']';
    } else {
        LineParts::AppendDecimal(record.m_threadId, out);
    }
    out += c_csvSeparatorUtf8;
    out += " ["sv;
    LineParts::AppendName(record.m_path, out);
    out += "] "sv;
    out += c_csvSeparatorUtf8;
    out += " ["sv;
    LineParts::AppendName(record.m_tag, out);
    out += "] "sv;
    out += c_csvSeparatorUtf8;
}

// The middle columns of the last record a thread wrote, which mostly are those of its
// next one (the same node and tag). Plain arrays: records are written while a thread
// ends too, after the destructors of its objects have run.
class MiddleColumns {
public:
    // Appends the columns when the record's thread, path and tag are the remembered ones.
    bool AppendIfSame(const LogRecord& record, std::string& out) const {
        if (m_textSize == 0 || record.m_threadId != m_threadId || !SameKey(record)) return false;
        out.append(m_text, m_textSize);
        return true;
    }

    // Keeps the columns made for the record, when they fit.
    void Remember(const LogRecord& record, std::string_view columns) {
        m_textSize = 0;
        const std::size_t keySize = record.m_threadName.size() + record.m_path.size() + record.m_tag.size();
        if (keySize > sizeof m_key || columns.size() > sizeof m_text || columns.empty()) return;
        m_threadId = record.m_threadId;
        m_nameSize = record.m_threadName.size();
        m_pathSize = record.m_path.size();
        m_tagSize = record.m_tag.size();
        char* key = std::copy(record.m_threadName.begin(), record.m_threadName.end(), m_key);
        key = std::copy(record.m_path.begin(), record.m_path.end(), key);
        std::copy(record.m_tag.begin(), record.m_tag.end(), key);
        std::copy(columns.begin(), columns.end(), m_text);
        m_textSize = columns.size();
    }

private:
    bool SameKey(const LogRecord& record) const {
        const std::string_view key(m_key, m_nameSize + m_pathSize + m_tagSize);
        return key.substr(0, m_nameSize) == record.m_threadName &&
               key.substr(m_nameSize, m_pathSize) == record.m_path &&
               key.substr(m_nameSize + m_pathSize) == record.m_tag;
    }

    Platform::ThreadId m_threadId = 0;
    std::size_t m_nameSize = 0;
    std::size_t m_pathSize = 0;
    std::size_t m_tagSize = 0;
    std::size_t m_textSize = 0;  // 0: nothing remembered
    char m_key[256] = {};        // thread name, path and tag, one after the other
    char m_text[320] = {};
};

class CsvFormatter final : public IFormatter {
public:
    std::wstring Format(const LogRecord& record) override {
        std::wstring line;
        const std::wstring& text = record.Text();
        line.reserve(64 + record.m_path.size() + text.size());
        m_time.Append(record.m_time, line);
        line += c_separator;
        if (!record.m_threadName.empty()) {
            line += ESS::ToWide(record.m_threadName);
            line += L" [";
            LineParts::AppendDecimal(record.m_threadId, line);
            line += L"]";
        } else {
            LineParts::AppendDecimal(record.m_threadId, line);
        }
        line += c_separator;
        line += L" [";
        line += ESS::ToWide(record.m_path);
        line += L"] ";
        line += c_separator;
        line += L" [";
        line += ESS::ToWide(record.m_tag);
        line += L"] ";
        line += c_separator;
        LineParts::ContinueLines(text, c_separator, line);
        return line;
    }

    // The same columns straight into UTF-8: no name is decoded, no line is re-encoded.
    bool FormatUtf8(const LogRecord& record, std::string& out) override {
        // Per thread: this runs outside the root's lock.
        thread_local LineParts::TimeColumn time;
        thread_local MiddleColumns middle;
        time.Append(record.m_time, out);
        if (!middle.AppendIfSame(record, out)) {
            const std::size_t start = out.size();
            AppendMiddleColumns(record, out);
            middle.Remember(record, std::string_view(out).substr(start));
        }
        const std::string_view separator(&c_csvSeparatorUtf8, 1);
        const std::optional<std::string_view> utf8 = record.Utf8Text();
        if (!utf8 || !LineParts::AppendAsciiText(*utf8, true, separator, out)) {
            LineParts::AppendText(record.Text(), true, separator, out);
        }
        return true;
    }

    bool Utf8Reentrant() const override { return true; }

    std::wstring Header() override {
        return std::wstring(L"time") + c_separator + L"thread" + c_separator + L"path" + c_separator + L"tag" +
               c_separator + L"data";
    }
    std::wstring Footer() override { return {}; }
    std::wstring Info() override { return {}; }

private:
    static constexpr const wchar_t* c_separator = L"|";

    // Format is called under the root's lock only, so the cached second needs no guard.
    LineParts::TimeColumn m_time;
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
        line += record.Text();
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
    // Nothing may log here: the root is not published yet. A temporary folder we cannot
    // write to must not keep the process from starting (the device has told the user on
    // standard error already). The file is opened outside the root's lock: a failure
    // raises an exception, whose hooks take the exception lock and then log.
    std::shared_ptr<IOutputDevice> tmpFile;
    try {
        const FileOutputResult res = CreateFileOutput(Utils::ToFsPath(Platform::GetTempDir()));
        ESS_ASSERT(res.m_device);
        tmpFile = res.m_device;
    } catch (const ESS::HookRethrow&) {
        throw;
    } catch (const std::exception&) {
    }
    root.ChangeDirections([&tmpFile](LogDirections& dirs) {
        if (tmpFile) dirs.Add({"tmp-file", CreateCsvFormatter(), tmpFile});
        dirs.Add({"mem-store", std::make_shared<FormatterCollector>(), std::make_shared<DevNull>()});
    });
}

}  // namespace ObLogV2
