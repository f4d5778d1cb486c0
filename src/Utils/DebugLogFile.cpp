#include "Utils/DebugLogFile.h"

#include <exception>
#include <mutex>
#include <utility>

#include "ESS/Assert.h"
#include "Platform/EarlyReport.h"
#include "Platform/ShellFolders.h"
#include "Utils/DebugLogChannel.h"
#include "Utils/ExeName.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"
#include "Utils/TextFileWriter.h"

namespace fs = std::filesystem;

namespace Utils {

namespace details {

struct DebugLogChannel::FileRecord {
    explicit FileRecord(const fs::path& path) : writer(path, true, true, false, PrivateFile()) {}

    static TextFileWriter::Options PrivateFile() {
        TextFileWriter::Options options;
        options.policy = Platform::WritePolicy::Private;
        return options;
    }

    TextFileWriter writer;
    TimeFormatter formatter{false};
};

fs::path DebugLogPath() {
    const fs::path stem = fs::path(ExeName::Instance().GetExeNameRaw()).stem();
    const fs::path name = "debug_log_" + stem.native() + ".txt";
    const std::wstring temp = Platform::GetTempDir();
    return temp.empty() ? name : ToFsPath(temp) / name;
}

DebugLogChannel::DebugLogChannel(std::function<fs::path()> path, LocalTimeClock clock)
    : m_path(std::move(path)), m_clock(std::move(clock)) {}

DebugLogChannel::~DebugLogChannel() = default;

void DebugLogChannel::Write(const std::wstring& text, bool timeStamp) {
    // The path is found before taking the lock: finding it may fail an assertion (no
    // executable name yet), and the fatal stop may write here itself.
    fs::path path;
    if (!m_redirected.load() && !m_tried.load()) path = m_path();

    std::unique_lock<Platform::details::ILockable> lock(m_lock);
    if (m_redirect) {
        // Called after unlocking: what the redirect reaches (the log tree and its devices)
        // may write to this log again.
        const std::function<void(const std::wstring&)> redirect = m_redirect;
        lock.unlock();
        redirect(text);
        return;
    }
    if (!m_tried.exchange(true) && !path.empty()) InitFile(path);
    if (!m_pFile) return;
    try {
        const std::wstring line = timeStamp ? m_pFile->formatter.Format(m_clock()) + L": " + text : text;
        // A line the file refuses is dropped: this log has nothing to report its own failures to.
        static_cast<void>(m_pFile->writer.Write(line, true));
    } catch (const std::exception&) {
        // Nothing to report to: a line that cannot be written is dropped.
    }
}

void DebugLogChannel::SetRedirect(const std::function<void(const std::wstring&)>& fn) {
    ESS_ASSERT(fn);
    // Declared before the lock, so destroyed after it: the replaced redirect may own a log
    // node, whose destruction takes the log's lock (the opposite order of a device that
    // writes here).
    std::function<void(const std::wstring&)> replaced;
    std::lock_guard<Platform::details::ILockable> lock(m_lock);
    replaced = std::exchange(m_redirect, fn);
    m_redirected = true;
}

void DebugLogChannel::InitFile(const fs::path& path) {
    try {
        m_pFile = std::make_unique<FileRecord>(path);
    } catch (const std::exception&) {
        m_pFile.reset();
    }
}

}  // namespace details

namespace {

details::DebugLogChannel& Channel() {
    // Never destroyed: lines may come from exit handlers and the fatal stop.
    static details::DebugLogChannel* const pChannel = new details::DebugLogChannel(&details::DebugLogPath, &LocalTimeMicroseconds);
    return *pChannel;
}

void WriteEarlyReport(const std::wstring& line) { Channel().Write(line, false); }

// The core's early reports come here from the start.
[[maybe_unused]] const bool g_earlyReportSink = (Platform::SetEarlyReportSink(&WriteEarlyReport), true);

}  // namespace

void DebugLogFile::Write(const std::wstring& text, bool timeStamp) { Channel().Write(text, timeStamp); }

void DebugLogFile::Write(const std::string& text, bool timeStamp) { Channel().Write(AnsiToWide(text), timeStamp); }

void DebugLogFile::SetRedirect(const std::function<void(const std::wstring&)>& fn) { Channel().SetRedirect(fn); }

}  // namespace Utils
