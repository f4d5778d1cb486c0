#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ESS/CppLocation.h"
#include "ObLogV2/MsgTrimmer/LogMsgTrimmer.h"
#include "ObLogV2/ObLogDirectionsV2.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRecordV2.h"
#include "Platform/Mutex.h"
#include "Utils/IBasicInterface.h"

namespace ObLogV2 {

class Path;
struct EarlyFormat;

// What nodes and records need of the log root.
class ILogRoot : public Utils::IBasicInterface {
public:
    virtual void PutRecord(const LogRecord& record) = 0;
    // The recursive lock of all logging: the node tree, first tag naming and output.
    virtual Platform::details::ILockable& GetMutex() = 0;
    virtual std::optional<std::uint32_t> FindConfiguredLevel(const Path& path) = 0;
    virtual void TrimMsg(const std::wstring& in, std::wstring& out) = 0;
    // Whether TrimMsg may change a text now.
    virtual bool TrimsMessages() const = 0;
};

// The one sink of all records: writes each through its output directions in order,
// under its recursive lock, on the logging thread; after a Warning or above each device
// puts out at once what it holds back. A direction whose formatter or device throws is
// skipped for that record (the first failure of each direction is reported to the early
// debug log); the others still get it. Also owns the node "R", the level options and the
// trace-once registry.
class LogRoot final : public ILogRoot {
public:
    // Starts with the default directions, then creates the node "R".
    LogRoot();
    ~LogRoot() override;
    LogRoot(const LogRoot&) = delete;
    LogRoot& operator=(const LogRoot&) = delete;

    // A record put while this thread is already writing one (a formatter or device that
    // logs) is queued with " [ObLog recursive call]" appended and written next; more
    // than 32 such records in one call stop the process.
    void PutRecord(const LogRecord& record) override;
    Platform::details::ILockable& GetMutex() override { return m_mutex; }
    std::optional<std::uint32_t> FindConfiguredLevel(const Path& path) override;
    void TrimMsg(const std::wstring& in, std::wstring& out) override;
    bool TrimsMessages() const override { return m_trimEnabled.load(std::memory_order_relaxed) != 0; }

    // Lets edit change a copy of the directions, then installs it. A change of the set of
    // devices is logged. Devices dropped by the change are released after the lock.
    void ChangeDirections(const std::function<void(LogDirections&)>& edit);

    // Parses and installs level options and re-levels the whole tree. Gives the previous
    // options text, or nothing when the text is refused (then nothing changes).
    std::optional<std::string> SetLogLevels(const std::string& options);

    // True only the first time a location asks.
    bool CheckTraceOnce(const ESS::CppLocation& location, const Log& log);
    std::string TraceOnceText();
    std::string DirectionsText();
    std::wstring StatusText();

    // A record on the path "R" without any level test.
    void PutRootText(const Tag& tag, const std::wstring& text);
    void PutRootText(const Tag& tag, const std::string& text);

    Log& RootNode() const;

    // Debug mode makes detached children of a node with ChildrenDetach::Forbid fatal.
    bool DebugMode() const { return m_debugMode.load(); }
    void SetDebugMode(bool on) { m_debugMode.store(on); }

    // Trimming of record texts; off (nothing) by default.
    void SetTrimParam(const std::optional<TrimmLogMsgParam>& param);

    // Records written through the directions so far.
    std::uint32_t RecordCount() const { return m_recordCount.load(std::memory_order_relaxed); }

private:
    // firstLine: the first direction's line, made already (its device may change it).
    void WriteToDirections(const LogRecord& record, std::string* firstLine);
    // The first direction's line made before the lock, when this thread knows the
    // current directions' first formatter and may use it there; nothing otherwise.
    std::string* FormatEarly(const LogRecord& record);
    // Under the lock: notes the current directions for this thread's next FormatEarly.
    void RememberFirstFormatter(EarlyFormat& early);
    void WriteToDirection(const LogDirections::Direction& dir, const LogRecord& record);
    // Called while handling a direction's exception: tells the early debug log, once per
    // direction.
    void ReportFailure(const LogDirections::Direction& dir);

    Platform::MutexRecursive m_mutex;
    std::shared_ptr<const LogDirections> m_directions;
    // Sets replaced while this thread walks through them (a device changed the
    // directions while it wrote): kept until the record is written, released after the lock.
    std::vector<std::shared_ptr<const LogDirections>> m_retiredDirections;
    // Changed with m_directions, under the lock; read without it by FormatEarly.
    std::atomic<std::uint64_t> m_directionsVersion;
    std::unique_ptr<Log> m_rootNode;
    LevelLookup m_levelLookup;
    std::string m_levelOptions;
    std::atomic<bool> m_debugMode{false};
    bool m_inPut = false;
    std::deque<LogRecord> m_pending;
    std::string m_line;  // the UTF-8 line being written, kept for its capacity
    std::uint64_t m_emptyLocationCount = 0;
    std::map<std::string, std::uint64_t> m_traceOnce;
    std::atomic<std::uint32_t> m_trimEnabled{0};
    std::atomic<std::size_t> m_trimHead{0};
    std::atomic<std::size_t> m_trimTail{0};
    std::atomic<std::uint32_t> m_recordCount{0};
};

}  // namespace ObLogV2

namespace ObLog {

// The process-wide log root, created on first use together with the node
// "R.UtilsDebugLog", which takes over the early debug log.
ObLogV2::LogRoot& Instance();
// The root node "R".
ObLogV2::Log& Root();
void InitRootIfNull();

}  // namespace ObLog
