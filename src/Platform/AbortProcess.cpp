/*
 * Ends the process on a fatal error after reporting it. The first thread to arrive claims
 * g_stoppingThread and notifies the observers before and after writing the text. The claim is
 * never released, so a later entry, whether nested in the first or on another thread, writes its
 * own text, runs the hook or waits, and exits.
 */
#include "Platform/AbortProcess.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Platform/Debugger.h"
#include "Platform/ExitObservers.h"
#include "Platform/ThreadId.h"
#include "Utils/StringUtils.h"

namespace Platform {

namespace {

std::atomic<ThreadId> g_stoppingThread{0};
std::atomic<bool> g_finalStage{false};
std::atomic<SecondStopHook> g_secondStopHook{nullptr};
// How long a second stop without a hook gives the first one to finish.
constexpr auto c_firstStopWait = std::chrono::seconds(10);

// Flushes stdio first so that earlier output stays in front, then writes to the descriptor
// directly. A partial write goes on with the remainder; a failed one drops it.
void WriteStderr(const std::string& text) {
    std::fflush(stderr);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return "(local time unavailable)";
    return FormatAbortTime(local);
}

// Observers must not keep the process from stopping.
void NotifySafely(const ExitInformation& info) {
    try {
        NotifyExitObservers(info);
    } catch (...) {
        WriteStderr("\nAn exit observer failed\n");
    }
}

// _exit skips exit handlers and static destructors, and with them the usual flushing, so all stdio
// streams are flushed by hand.
[[noreturn]] void Terminate() {
    std::fflush(nullptr);
    ::_exit(c_fatalExitCode);
}

}  // namespace

void SetSecondStopHook(SecondStopHook hook) { g_secondStopHook.store(hook); }

std::string FormatAbortTime(const std::tm& t) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A month outside 0 to 11 would index past the table, so it is shown as Jan.
    const int month = (t.tm_mon >= 0 && t.tm_mon < 12) ? t.tm_mon : 0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%s-%02d %02d:%02d:%02d", t.tm_year + 1900, months[month], t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

void AbortProcess(const std::wstring& text, const std::wstring& textBrief, const SysExceptionInfoBase* sysInfo) {
    ExitInformation info;
    info.m_text = text.empty() ? std::wstring(L"<no description>") : text;
    info.m_textBrief = textBrief;
    info.m_sysInfo = sysInfo;

    const ThreadId self = GetCurrentThreadID();
    ThreadId owner = 0;
    // On failure owner receives the id of the thread that already holds the claim; on success it
    // stays 0. Comparing it with self below tells a nested stop from a concurrent one.
    const bool first = g_stoppingThread.compare_exchange_strong(owner, self);

    if (first) NotifySafely(info);
    WriteStderr("\n\nAborted! " + LocalTimeText() + "\n" + Utils::WideToUtf8(info.m_text) + "\n");

    if (!first || g_finalStage.exchange(true)) {
        WriteStderr("\nRecursive exit!\n");
        // Another thread is stopping the process: give it time to finish its report.
        if (const SecondStopHook hook = g_secondStopHook.load()) {
            hook(owner != self);
        } else if (owner != self) {
            // A nested stop does not wait: the first one is suspended further down this same stack
            // and could not finish.
            std::this_thread::sleep_for(c_firstStopWait);
        }
        Terminate();
    }
    info.m_stage = 1;
    NotifySafely(info);
    BreakIntoDebugger();
    Terminate();
}

}  // namespace Platform
