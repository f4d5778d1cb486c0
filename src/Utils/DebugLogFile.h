#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Mutex.h"
#include "Utils/TimeFormat.h"

namespace Utils {

// The early debug log: single lines written before (and apart from) logging. Until
// logging redirects it, lines go to "debug_log_<executable stem>.txt" in the temporary
// folder: UTF-8 with a byte-order mark, appended to, flushed after each line, a private
// file (never through a link, mode 0600, refused when it is not our own regular file).
// The file is tried once per process; when it cannot be made, lines are dropped silently.
class DebugLogFile {
public:
    // One line; with timeStamp, "2024-03-05 14:07:09.123 03/05/2024: " goes first (the
    // redirect always receives the bare text).
    static void Write(const std::wstring& text, bool timeStamp);
    // UTF-8 text.
    static void Write(const std::string& text, bool timeStamp);
    // From now on every line goes to fn (called under the log's lock: it must not write
    // to this log). An empty function is a fatal assertion.
    static void SetRedirect(const std::function<void(const std::wstring&)>& fn);
};

namespace details {

// "debug_log_" + the executable's stem + ".txt" in the temporary folder (or the current
// folder when there is no temporary folder).
std::filesystem::path DebugLogPath();

// One early debug log; the process has one behind DebugLogFile, tests make their own.
class DebugLogChannel {
public:
    // path: asked for once, at the first unredirected write; clock: the local time of stamps.
    DebugLogChannel(std::function<std::filesystem::path()> path, LocalTimeClock clock);
    ~DebugLogChannel();
    DebugLogChannel(const DebugLogChannel&) = delete;
    DebugLogChannel& operator=(const DebugLogChannel&) = delete;

    void Write(const std::wstring& text, bool timeStamp);
    void SetRedirect(const std::function<void(const std::wstring&)>& fn);

private:
    struct FileRecord;

    void InitFile(const std::filesystem::path& path);

    std::function<std::filesystem::path()> m_path;
    LocalTimeClock m_clock;
    Platform::Mutex m_lock;
    std::function<void(const std::wstring&)> m_redirect;
    std::atomic<bool> m_redirected{false};
    std::atomic<bool> m_tried{false};
    std::unique_ptr<FileRecord> m_pFile;
};

}  // namespace details

}  // namespace Utils
