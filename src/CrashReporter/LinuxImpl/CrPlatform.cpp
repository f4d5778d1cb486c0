#include "CrashReporter/LinuxImpl/CrPlatform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <future>
#include <thread>

#include "CrashReporter/CrHook.h"
#include "CrashReporter/ReportTime.h"
#include "CrashReporter/WinException.h"
#include "ESS/Assert.h"
#include "Platform/AbortProcess.h"
#include "Platform/Debugger.h"
#include "Platform/FaultContext.h"
#include "Platform/LinuxImpl/ExceptionCast.h"
#include "Platform/LinuxImpl/FaultSignals.h"
#include "Platform/LinuxImpl/SysExceptionInfo.h"
#include "Platform/RetryOnEintr.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/ThreadNames.h"

namespace CrashReporter {

namespace {

// The fault being reported: plain data, written once by the signal handler that claims it.
struct PendingFault {
    WinExcept::ExceptionRecord m_record;
    Platform::FaultContext m_context;
    bool m_hasContext = false;
    pid_t m_tid = 0;
};

PendingFault g_fault;
std::atomic<bool> g_faultClaimed{false};
std::atomic<pid_t> g_reporterTid{0};
std::atomic<pid_t> g_writerTid{0};
// Plain descriptors, never closed: the write end is used inside the signal handler, and
// both live as long as the process.
int g_wakePipe[2] = {-1, -1};
ExceptionFilter* g_pFilter = nullptr;

pid_t OwnTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The signal path (this, SafeExit, WaitForProcessEnd, TracerAttached and the filter) makes
// its system calls itself, not through the shared descriptor and retry helpers, so that each
// call on it can be checked for async-signal safety where it stands.
void SafeWrite(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] void SafeExit(const char* why) {
    DeleteUnfinishedDump();
    SafeWrite(why);
    ::_exit(Platform::c_fatalExitCode);
}

// The faulting thread stays here (its stack is part of the dump) until the process ends, or
// ends it when the report's time is over: the report of a process whose allocator or locks
// the fault left broken may never finish.
[[noreturn]] void WaitForProcessEnd() {
    WaitForReportTime(MonotonicNs());
    SafeExit("\nCrashReporter: the crash report was not finished in time\n");
}

[[noreturn]] void ReportFault(const WinExcept::ExceptionPointers& pointers, pid_t tid) {
    ReleaseMemoryReserve();
    const Utils::ExceptionInfo description = WinExcept::GetSysExceptionInfo(pointers);
    const WinException fault(pointers, tid);
    Platform::AbortProcess(description.ToString(), L"Unhandled system exception", &fault);
}

// A thread of its own, not a platform thread: it must not lean on the fatal stop it serves
// (a platform thread hands escaping exceptions to it). Like a platform thread it has an
// alternate signal stack, so that its own stack overflow still ends in a message.
void ReporterThreadBody(std::promise<void>* started) {
    WinExcept::EnsureSignalStack();
    g_reporterTid.store(OwnTid());
    Utils::ThreadNames::Instance().Register(static_cast<Platform::ThreadId>(OwnTid()), "CrashReporter");
    started->set_value();
    char byte = 0;
    if (Platform::RetryOnEintr([&] { return ::read(g_wakePipe[0], &byte, 1); }) != 1) return;
    WinExcept::ExceptionPointers pointers;
    pointers.m_record = g_fault.m_record;
    pointers.m_context = g_fault.m_hasContext ? &g_fault.m_context : nullptr;
    ReportFault(pointers, g_fault.m_tid);
}

// Exceptions that nothing caught: the Windows runtime shows them to the unhandled-exception
// filter as exceptions of their own code; here they end in std::terminate.
[[noreturn]] void OnTerminate() {
    ReleaseMemoryReserve();
    if (std::current_exception()) ReportFault(WinExcept::CurrentExceptionPointers(), OwnTid());
    Platform::AbortProcess(L"Unknown unhandled exception occurred", L"Unhandled Exception", nullptr);
}

void OnUnhandledFault(const WinExcept::ExceptionPointers& pointers) {
    if (g_pFilter != nullptr) static_cast<void>(g_pFilter->UnhandledExceptionFilterProc(&pointers));
}

}  // namespace

bool TracerAttached() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    ssize_t size = 0;
    while (size < static_cast<ssize_t>(sizeof text) - 1) {
        const ssize_t n = ::read(fd, text + size, sizeof text - 1 - static_cast<std::size_t>(size));
        if (n <= 0) break;
        size += n;
    }
    ::close(fd);
    text[size] = '\0';
    const char* field = std::strstr(text, "TracerPid:");
    if (field == nullptr) return false;
    field += std::strlen("TracerPid:");
    while (*field == ' ' || *field == '\t') ++field;
    return *field >= '1' && *field <= '9';
}

ExceptionFilter::ExceptionFilter() {
    ESS_ASSERT(g_pFilter == 0);
    // Started now: when the fault comes, no thread can be created safely any more.
    if (::pipe2(g_wakePipe, O_CLOEXEC) == 0) {
        std::promise<void> started;
        std::future<void> running = started.get_future();
        std::thread reporter(ReporterThreadBody, &started);
        ::pthread_setname_np(reporter.native_handle(), "CrashReporter");
        reporter.detach();
        running.wait();
    }
    WinExcept::EnsureSignalStack();
    std::set_terminate(OnTerminate);
    m_previous = WinExcept::SetUnhandledFaultFilter(OnUnhandledFault);
}

bool InstallSegfaultFilter() {
    ESS_ASSERT(g_pFilter == 0);
    // A debugger sees the faults itself.
    if (!Platform::IsDebuggerPresent()) g_pFilter = new ExceptionFilter();  // lives as long as the process
    return true;
}

void ExceptionFilter::SetWriterThread(bool writing) { g_writerTid.store(writing ? OwnTid() : 0); }

long ExceptionFilter::UnhandledExceptionFilterProc(const WinExcept::ExceptionPointers* pointers) {
    ESS_ASSERT(g_pFilter != 0);
    if (TracerAttached()) return 0;
    const pid_t self = OwnTid();
    if (self == g_writerTid.load() || self == g_reporterTid.load()) {
        SafeExit("\nCrashReporter: a fault while the crash report was written\n");
    }
    if (g_faultClaimed.exchange(true)) WaitForProcessEnd();  // another thread's fault is reported

    g_fault.m_record = pointers->m_record;
    if (pointers->m_context != nullptr) {
        g_fault.m_context = *pointers->m_context;
        g_fault.m_hasContext = true;
    }
    g_fault.m_tid = self;
    const char wake = 'f';
    if (g_wakePipe[1] < 0 || ::write(g_wakePipe[1], &wake, 1) != 1) {
        SafeExit("\nCrashReporter: unhandled fault, no reporter thread\n");
    }
    WaitForProcessEnd();
}

}  // namespace CrashReporter
