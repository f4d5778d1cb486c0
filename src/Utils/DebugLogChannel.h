#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Mutex.h"
#include "Utils/TimeFormat.h"

namespace Utils {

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
