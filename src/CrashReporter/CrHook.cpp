#include "CrashReporter/CrHook.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "CrashReporter/CrHalt.h"
#include "CrashReporter/DumpFile.h"
#include "CrashReporter/ErrorModeGuard.h"
#include "CrashReporter/LinuxImpl/CrPlatform.h"
#include "CrashReporter/ReportFile.h"
#include "CrashReporter/ReportTime.h"
#include "CrashReporter/WinException.h"
#include "ESS/Assert.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Platform/AbortProcess.h"
#include "Platform/ErrorMode.h"
#include "Platform/ExitObservers.h"
#include "Platform/LinuxImpl/FaultSignals.h"
#include "Platform/ThreadId.h"
#include "Utils/NotificationHandle.h"
#include "Utils/StringUtils.h"

namespace CrashReporter {

namespace {

// Room for writing a report after the process ran out of memory: given back first thing.
constexpr std::size_t c_memoryReserveBytes = 32u << 20;
// A report that another thread writes for longer than this is not waited for.
constexpr auto c_lockWait = std::chrono::seconds(10);

std::atomic<void*> g_memoryReserve{nullptr};

// Held while the hook is installed and while a report is written. Not recursive: a crash
// inside the writer comes back through the fatal stop, which never notifies twice.
std::timed_mutex& ReporterLock() {
    static std::timed_mutex* lock = new std::timed_mutex;  // used up to the process's last moment
    return *lock;
}

// The thread holding the reporter lock: an installation that fails an assertion reaches
// the report with the lock held by its own thread, which will never let it go.
std::atomic<Platform::ThreadId> g_lockOwner{0};

class ReporterLockGuard {
public:
    // Waits at most `wait` (without one: as long as it takes); Owned() tells whether the
    // lock is ours now.
    explicit ReporterLockGuard(std::optional<std::chrono::seconds> wait) : m_lock(ReporterLock(), std::defer_lock) {
        if (g_lockOwner.load() == Platform::GetCurrentThreadID()) {
            m_reentered = true;
            return;
        }
        if (!wait) {
            m_lock.lock();
        } else if (!m_lock.try_lock_for(*wait)) {
            return;
        }
        g_lockOwner.store(Platform::GetCurrentThreadID());
    }
    ~ReporterLockGuard() {
        if (m_lock.owns_lock()) g_lockOwner.store(0);
    }
    ReporterLockGuard(const ReporterLockGuard&) = delete;
    ReporterLockGuard& operator=(const ReporterLockGuard&) = delete;

    // True when this thread may go on: it took the lock, or it held it already.
    bool Owned() const { return m_reentered || m_lock.owns_lock(); }

private:
    std::unique_lock<std::timed_mutex> m_lock;
    bool m_reentered = false;
};

ObLogV2::Log& ReporterLog() {
    static ObLogV2::Log* log =
        new ObLogV2::Log(ObLog::Root(), "CrashReporter", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
    return *log;
}

class Hook {
public:
    explicit Hook(const HookParams& params) : m_params(params) {}

    void Subscribe() {
        m_exitSubscription = Platform::AddExitObserver([this](const Platform::ExitInformation& info) { OnProcessExit(info); });
    }

private:
    void OnProcessExit(const Platform::ExitInformation& info) {
        ReleaseMemoryReserve();
        if (info.m_stage != 1) return;
        StartReportClock();
        const ReporterLockGuard lock(c_lockWait);
        if (!lock.Owned()) HaltWithMessage("The crash reporter is busy");
        ExceptionFilter::SetWriterThread(true);
        try {
            WriteCrashReport(info);
        } catch (const std::exception& e) {
            HaltWithMessage(std::string("Unexpected exception in Callback(); ") + e.what());
        }
        HaltProcess();
    }

    void WriteCrashReport(const Platform::ExitInformation& info) {
        const std::filesystem::path reportPath = MakeReportPath(m_params.m_reportFolder, {});
        const std::filesystem::path dumpPath = DumpPathFor(reportPath);
        if (WriteMiniDump(dumpPath.wstring(), info.m_sysInfo, m_params.m_fullDump)) {
            m_attachments.push_back(Attachment{dumpPath.wstring(), "dump"});
        }
        const ReportFacts facts = CurrentReportFacts(info, {});
        WriteReportFile(reportPath, ReportSections(facts, m_attachments, m_extraText, info, true));
    }

    std::vector<Attachment> m_attachments;
    Utils::NotificationHandle m_exitSubscription;
    std::wstring m_extraText;  // nothing sets it
    HookParams m_params;
};

Hook* g_pHook = nullptr;

// A fatal stop that comes second: the first one may still be writing the report on another
// thread. It gets the report's own time; then the process ends without a half-written dump.
void OnSecondStop(bool otherThread) {
    if (otherThread) WaitForReportTime(MonotonicNs());
    DeleteUnfinishedDump();
}

}  // namespace

void InstallHook(const HookParams& params) {
    const ReporterLockGuard lock(std::nullopt);
    ESS_ASSERT(g_pHook == 0);
    auto* hook = new Hook(params);  // lives as long as the process
    if (g_memoryReserve.load() == nullptr) g_memoryReserve.store(std::malloc(c_memoryReserveBytes));
    // The installing thread (the main one, as a rule) can report its own stack overflow.
    WinExcept::EnsureSignalStack();
    if (params.m_mode == WinHookMode::Procdump) {
        static_cast<void>(RunProcDump(params));
    } else if (params.m_mode == WinHookMode::Internal) {
        static_cast<void>(InstallSegfaultFilter());
    }
    if (params.m_guardErrorMode) GuardErrorMode();
    Platform::SetSecondStopHook(OnSecondStop);
    hook->Subscribe();
    g_pHook = hook;
}

bool IsHookInstalled() {
    const ReporterLockGuard lock(std::nullopt);
    return g_pHook != nullptr;
}

bool RunProcDump(const HookParams&) {
    ReporterLog().Add(ObLogV2::TagInfo(), "ProcDump run was failed: {}", "not implemented");
    return false;
}

bool WriteMiniDump(const std::wstring& path, const Platform::SysExceptionInfoBase* sysInfo, bool full) {
    if (path.empty()) return false;
    // Quiet failures while the dump is written, as the process is failing already.
    const std::uint32_t previousMode = Platform::SetErrorMode(Platform::c_semFailCriticalErrors |
                                                              Platform::c_semNoGpFaultErrorBox |
                                                              Platform::c_semNoOpenFileErrorBox);
    DumpFault fault;
    const DumpFault* pFault = nullptr;
    if (const auto* winException = dynamic_cast<const WinException*>(sysInfo)) {
        fault.m_tid = winException->Tid();
        fault.m_context = winException->Pointers().m_context;
        fault.m_code = winException->Pointers().m_record.m_code;
        fault.m_address = winException->Pointers().m_record.m_address;
        pFault = &fault;
    }
    const bool written = WriteDumpFile(path, pFault, full);
    static_cast<void>(Platform::SetErrorMode(previousMode));
    return written;
}

void ReleaseMemoryReserve() { std::free(g_memoryReserve.exchange(nullptr)); }

}  // namespace CrashReporter
