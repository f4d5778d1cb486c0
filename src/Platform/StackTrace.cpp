#include "Platform/StackTrace.h"

#include <chrono>
#include <iomanip>
#include <mutex>
#include <ostream>
#include <sstream>

#include "Platform/DebugInfo.h"
#include "Platform/Mutex.h"
#include "Platform/StackWalker.h"

namespace Platform {

IStackTraceHook* g_pStackTraceHook = nullptr;

namespace {

// Serialises captures. Created at the first capture and never destroyed, so captures
// during static destruction still work.
details::ILockable& CaptureLock() {
    static auto* lock = new details::BaseMutex<std::timed_mutex>();
    return *lock;
}

// A capture that fails an assertion would capture again on the same thread (the
// assertion records its stack) and wait on the lock it already holds.
thread_local bool t_capturing = false;

void WriteName(std::ostream& out, const StackFrameRecord& frame) {
    out << (frame.m_name.empty() ? std::string("<undefined>") : frame.m_name);
}

}  // namespace

StackItemFormater StackItemFormater::NameOnly() { return StackItemFormater(WriteName); }

StackItemFormater StackItemFormater::AddressAndName() {
    return StackItemFormater([](std::ostream& out, const StackFrameRecord& frame) {
        out << "0x" << std::hex << std::nouppercase << std::setfill('0') << std::setw(16) << frame.m_address
            << std::dec << "\t";
        WriteName(out, frame);
    });
}

std::string FormatStackLines(const std::vector<StackFrameRecord>& frames, const StackItemFormater& formater,
                             bool skip) {
    std::vector<std::string> lines;
    lines.reserve(frames.size());
    std::size_t first = 0;
    bool entryFound = false;
    for (const StackFrameRecord& frame : frames) {
        std::ostringstream line;
        formater.Format(line, frame);
        line << "\n";
        lines.push_back(line.str());
        if (skip && !entryFound && lines.back().find("Platform::GetStackTrace") != std::string::npos) {
            entryFound = true;
            first = lines.size();
        }
    }
    std::string text;
    for (std::size_t i = first; i < lines.size(); ++i) text += lines[i];
    return text;
}

std::string StackWalkerEx(const StackItemFormater& formater, bool skip) {
    try {
        StackWalker& walker = GetStackWalker();
        const std::vector<CapturedFrame> steps = walker.CaptureFrames(nullptr);
        std::vector<StackFrameRecord> frames(steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (!walker.ResolveAddress(steps[i].m_pc, frames[i])) frames[i].m_address = steps[i].m_pc;
        }
        return FormatStackLines(frames, formater, skip);
    } catch (const std::exception& e) {
        return std::string("StackWalkerEx Exception: ") + e.what();
    } catch (...) {
        return "StackWalkerEx: Unexpected exception occured";
    }
}

__attribute__((noinline)) std::string GetStackTrace(bool skipOwnFrames) {
    const bool withSymbols = IsPdbPresent();
    std::string text = withSymbols ? StackWalkerEx(StackItemFormater::NameOnly(), skipOwnFrames)
                                   : StackWalkerEx(StackItemFormater::AddressAndName(), false);
    // Keeps this frame on the stack during the capture (no tail call), so the skip finds it.
    asm volatile("" ::: "memory");
    return text;
}

std::string GetStackTraceString() {
    IStackTraceHook* const hook = g_pStackTraceHook;
    if (hook != nullptr && !hook->IsAllowed()) return "<Disabled by hook!>";
    if (t_capturing) return "<Stack trace capture re-entered!>";

    std::lock_guard<details::ILockable> guard(CaptureLock());
    t_capturing = true;
    struct Reset {
        ~Reset() { t_capturing = false; }
    } reset;
    const auto start = std::chrono::steady_clock::now();
    std::string text = GetStackTrace(true);
    if (hook != nullptr) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        hook->OnCaptured(static_cast<std::int64_t>(elapsed.count() / 1000000), text);
    }
    return text;
}

}  // namespace Platform
