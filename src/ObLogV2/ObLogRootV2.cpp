#include "ObLogV2/ObLogRootV2.h"

#include <cxxabi.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ESS/Assert.h"
#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogPathV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Platform/StackTrace.h"
#include "Platform/TypeName.h"
#include "Utils/DebugLogFile.h"
#include "Utils/LockGuard.h"
#include "Utils/StringUtils.h"

namespace ObLogV2 {

// What a thread keeps to format its records before taking the root's lock: the first
// direction's formatter as of a version of the directions (when it can format outside the
// lock into a device that takes UTF-8), and the line.
struct EarlyFormat {
    std::uint64_t version = 0;  // 0: nothing known yet
    std::shared_ptr<IFormatter> formatter;
    std::string line;
    bool busy = false;  // the line is being written; a record its device logs must not touch it
};

namespace {

using RootLock = Utils::LockGuard;

constexpr int c_maxPendingPerPut = 32;
constexpr std::size_t c_keptLineCapacity = 64 * 1024;
constexpr std::string_view c_recursiveMark = " [ObLog recursive call]";

// Every installed set of directions gets a number never used before, in any root, so a
// thread's remembered number tells whether its formatter is still the first direction's.
std::atomic<std::uint64_t> g_lastDirectionsVersion{0};

std::uint64_t NewDirectionsVersion() { return g_lastDirectionsVersion.fetch_add(1) + 1; }

// Records are also written while a thread ends (destructors of its own thread-local
// objects log): the thread's EarlyFormat lives behind a plain pointer, which its owner
// clears when it goes, and from then on the thread formats under the lock only.
thread_local EarlyFormat* t_early = nullptr;
thread_local bool t_earlyGone = false;

struct EarlyFormatOwner {
    ~EarlyFormatOwner() {
        delete t_early;
        t_early = nullptr;
        t_earlyGone = true;
    }
};

EarlyFormat* ThreadEarlyFormat() {
    if (t_early == nullptr && !t_earlyGone) {
        thread_local EarlyFormatOwner owner;
        t_early = new EarlyFormat;
    }
    return t_early;
}

// Sets a flag for a scope and puts back what it was.
class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
    ~ScopedFlag() { m_flag = m_was; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& m_flag;
    const bool m_was;
};

// Moves what a vector holds into another one when the scope ends.
template <class T>
class TakeOnExit {
public:
    TakeOnExit(std::vector<T>& from, std::vector<T>& to) : m_from(from), m_to(to) {}
    ~TakeOnExit() {
        if (!m_from.empty()) m_to.swap(m_from);
    }
    TakeOnExit(const TakeOnExit&) = delete;
    TakeOnExit& operator=(const TakeOnExit&) = delete;

private:
    std::vector<T>& m_from;
    std::vector<T>& m_to;
};

// The exception being handled, for the failure report.
std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return fmt::format("{} '{}'", Platform::FormatTypeidName(typeid(e).name()), e.what());
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

LogRoot::LogRoot()
    : m_directions(std::make_shared<const LogDirections>()), m_directionsVersion(NewDirectionsVersion()) {
    // Nothing here may reach ObLog::Instance: the process's root is not published yet.
    DefaultLogConfig(*this);
    m_rootNode = std::make_unique<Log>(*this, "R");
}

LogRoot::~LogRoot() {
    m_rootNode.reset();
    // Directions go with the members; their devices nobody else holds with them.
}

void LogRoot::WriteToDirections(const LogRecord& record, std::string* firstLine) {
    // Only ever changed under the lock: a plain store is enough for the readers, and it
    // spares the locked read-modify-write on every record.
    m_recordCount.store(m_recordCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // A device may change the directions while it writes (re-entering on this thread):
    // ChangeDirections then keeps the set being walked alive until the record is written.
    const LogDirections& directions = *m_directions;
    for (const LogDirections::Direction& dir : directions) {
        // One broken formatter or device must neither reach the code that logs nor keep
        // the record from the other directions.
        try {
            if (firstLine != nullptr) {
                dir.m_device->WriteUtf8Scratch(*firstLine);
            } else {
                WriteToDirection(dir, record);
            }
            if (record.m_level <= TagWarning().Level()) dir.m_device->Flush();
        } catch (const ESS::HookRethrow&) {
            throw;  // an assertion turned into an exception by a hook goes to its catcher
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            ReportFailure(dir);
        }
        firstLine = nullptr;
    }
}

void LogRoot::WriteToDirection(const LogDirections::Direction& dir, const LogRecord& record) {
    if (dir.m_device->AcceptsUtf8()) {
        // The line buffer is only in use between these two calls; a device that logs
        // only queues its record here.
        m_line.clear();
        if (dir.m_formatter->FormatUtf8(record, m_line)) {
            dir.m_device->WriteUtf8Scratch(m_line);
            // One huge record must not pin its size for the rest of the run.
            if (m_line.capacity() > c_keptLineCapacity) std::string().swap(m_line);
            return;
        }
    }
    dir.m_device->Write(dir.m_formatter->Format(record));
}

void LogRoot::ReportFailure(const LogDirections::Direction& dir) {
    if (!dir.m_failureReported || *dir.m_failureReported) return;
    const std::string reason = CurrentExceptionText();
    // Before writing: the report comes back here as a record (the early debug log is
    // redirected into the tree) and may fail in this direction again.
    *dir.m_failureReported = true;
    try {
        Utils::DebugLogFile::Write(
            fmt::format("Log direction '{}' failed: {}; its later failures are not reported", dir.m_id, reason), true);
    } catch (const ESS::HookRethrow&) {
        throw;
    } catch (const std::exception&) {
        // Nowhere left to tell; the other directions go on.
    }
}

std::string* LogRoot::FormatEarly(const LogRecord& record) {
    EarlyFormat* early = ThreadEarlyFormat();
    if (early == nullptr || early->busy || !early->formatter) return nullptr;
    if (early->version != m_directionsVersion.load(std::memory_order_acquire)) return nullptr;
    // One huge record must not pin its size for the rest of the thread.
    if (early->line.capacity() > c_keptLineCapacity) std::string().swap(early->line);
    early->line.clear();
    try {
        if (early->formatter->FormatUtf8(record, early->line)) return &early->line;
    } catch (const ESS::HookRethrow&) {
        throw;
    } catch (...) {
        // Formatted again under the lock, where a failure is reported.
    }
    return nullptr;
}

void LogRoot::RememberFirstFormatter(EarlyFormat& early) {
    early.version = m_directionsVersion.load(std::memory_order_relaxed);
    early.formatter.reset();
    if (m_directions->Empty()) return;
    const LogDirections::Direction& first = (*m_directions)[0];
    if (first.m_formatter->Utf8Reentrant() && first.m_device->AcceptsUtf8()) early.formatter = first.m_formatter;
}

void LogRoot::PutRecord(const LogRecord& record) {
    // The line for the first direction is made before the lock; the lines still reach the
    // devices in the order the lock is taken.
    std::string* line = FormatEarly(record);

    // Directions replaced while the record was written; released after the lock.
    std::vector<std::shared_ptr<const LogDirections>> retired;
    // The plain guard: the lock is taken for every record, and unlocking cannot fail.
    std::lock_guard<Platform::details::ILockable> lock(m_mutex);
    if (m_inPut) {
        // A formatter or device of this thread logged while its record is being written.
        m_pending.push_back(record);
        m_pending.back().AppendToText(c_recursiveMark);
        return;
    }
    // Whatever a formatter or device throws, later records must not all end up queued.
    const ScopedFlag inPut(m_inPut);
    // Before the lock is released, also when a direction throws.
    const TakeOnExit takeRetired(m_retiredDirections, retired);

    EarlyFormat* early = ThreadEarlyFormat();
    bool unusedBusy = false;
    const ScopedFlag busy(early != nullptr ? early->busy : unusedBusy);
    if (early != nullptr && early->version != m_directionsVersion.load(std::memory_order_relaxed)) {
        // The directions changed since this thread last looked (or it never did).
        line = nullptr;
        RememberFirstFormatter(*early);
    }
    WriteToDirections(record, line);
    int maxCounter = c_maxPendingPerPut + 1;
    while (!m_pending.empty()) {
        // Keep a pending record alive while it is written: writing it may queue more.
        const LogRecord next = std::move(m_pending.front());
        m_pending.pop_front();
        WriteToDirections(next, nullptr);
        --maxCounter;
        ESS_ASSERT(maxCounter > 0);
    }
}

std::optional<std::uint32_t> LogRoot::FindConfiguredLevel(const Path& path) {
    RootLock lock(m_mutex);
    if (!m_levelLookup) return std::nullopt;
    return m_levelLookup(path);
}

void LogRoot::TrimMsg(const std::wstring& in, std::wstring& out) {
    if (m_trimEnabled.load(std::memory_order_relaxed) == 0) {
        if (&in != &out) out = in;
        return;
    }
    TrimmLogMsg(in, out, TrimmLogMsgParam{m_trimHead.load(), m_trimTail.load()});
}

void LogRoot::SetTrimParam(const std::optional<TrimmLogMsgParam>& param) {
    if (!param) {
        m_trimEnabled.store(0);
        return;
    }
    m_trimHead.store(param->m_head);
    m_trimTail.store(param->m_tail);
    m_trimEnabled.store(1);
}

void LogRoot::ChangeDirections(const std::function<void(LogDirections&)>& fn) {
    ESS_ASSERT(fn);
    // Declared before the lock: directions dropped here are destroyed after it is
    // released, so a device that stops a thread which is logging cannot deadlock.
    std::shared_ptr<const LogDirections> old;
    std::shared_ptr<LogDirections> work;
    RootLock lock(m_mutex);
    work = std::make_shared<LogDirections>(*m_directions);
    const std::string before = m_directions->Describe();
    fn(*work);

    old = std::exchange(m_directions, work);
    m_directionsVersion.store(NewDirectionsVersion(), std::memory_order_release);
    // This thread may be walking through the old set (a device that changes the
    // directions): the record being written releases it.
    if (m_inPut) m_retiredDirections.push_back(old);

    std::size_t newDevices = 0;
    for (const LogDirections::Direction& dir : *m_directions) {
        bool known = false;
        for (const LogDirections::Direction& was : *old) known = known || (was.m_device == dir.m_device);
        if (!known) ++newDevices;
    }
    if (newDevices == 0 && m_directions->Size() == old->Size()) return;
    const std::string after = m_directions->Describe();
    PutRootText(TagLogInfo(), fmt::format("Log directions switch\nbefore:\n{}\nafter:\n{}", before, after));
}

std::optional<std::string> LogRoot::SetLogLevels(const std::string& options) {
    LevelLookup dropped;  // released after the lock
    try {
        LevelParseResult parsed = ParseLogLevelOptions(options);
        std::string previous;
        {
            RootLock lock(m_mutex);
            previous = m_levelOptions;
            dropped = std::exchange(m_levelLookup, std::move(parsed.m_lookup));
            m_levelOptions = options;
            m_rootNode->ApplyLevel(c_allLevelsMask, true, true);
        }
        PutRootText(TagLogInfo(), fmt::format("New log levels set:\n{}", parsed.m_description));
        return previous;
    } catch (const ESS::HookRethrow&) {
        throw;
    } catch (const std::exception& e) {
        PutRootText(TagLogError(), fmt::format("Failed to set log level options '{}'; exception:\n{}", options, e.what()));
        return std::nullopt;
    }
}

bool LogRoot::CheckTraceOnce(const ESS::CppLocation& location, const Log& /*log*/) {
    RootLock lock(m_mutex);
    if (!location.HasFile()) {
        if (++m_emptyLocationCount == 1) {
            m_rootNode->Add(TagLogError(), "Empty location for 'trace once', stack:\n{}", Platform::GetStackTraceString().Str());
        }
        return false;
    }
    auto [it, inserted] = m_traceOnce.emplace(location.ToString(), 1);
    if (!inserted) ++it->second;
    return inserted;
}

std::string LogRoot::TraceOnceText() {
    RootLock lock(m_mutex);
    std::string out;
    for (const auto& [key, count] : m_traceOnce) {
        if (!out.empty()) out += "\n";
        out += fmt::format("{} = {}", key, count);
    }
    return out;
}

std::string LogRoot::DirectionsText() {
    RootLock lock(m_mutex);
    return m_directions->Describe();
}

std::wstring LogRoot::StatusText() {
    const std::string directions = DirectionsText();
    const std::string traceOnce = TraceOnceText();
    const std::string nodes = m_rootNode->DumpLevels(true);
    return Utils::Utf8ToWide(
        fmt::format("* Directions *\n{}\n* TraceOnce *\n{}\n* Nodes *\n{}\n", directions, traceOnce, nodes));
}

void LogRoot::PutRootText(const Tag& tag, const std::wstring& text) {
    const LogRecord record(*this, tag.Level(), tag.Name(m_mutex), tag.NoTrim(), "R", text);
    PutRecord(record);
}

void LogRoot::PutRootText(const Tag& tag, const std::string& text) { PutRootText(tag, ESS::ToWide(text)); }

Log& LogRoot::RootNode() const {
    ESS_ASSERT(m_rootNode != nullptr);
    return *m_rootNode;
}

}  // namespace ObLogV2
