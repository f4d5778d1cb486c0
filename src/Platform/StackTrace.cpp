#include "Platform/StackTrace.h"

#include <atomic>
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

namespace {

// The frames as the formater writes them; nothing escapes: a failure becomes the text.
std::string FormatCaptured(const std::vector<CapturedFrame>& steps, const StackItemFormater& formater, bool skip) {
    try {
        StackWalker& walker = GetStackWalker();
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

// Set while a captured text is written: a capture asked for meanwhile (by an assertion
// failing underneath) gets the re-entry marker instead of writing texts without end.
thread_local bool t_writing = false;

// The frames of one capture; the names are looked up at the first reading. The modules
// stay listed as they were at the capture, so the text is the one an immediate lookup
// would have written (a library unloaded meanwhile loses its exported names).
class CapturedStack final : public StackTraceText::ISource {
public:
    CapturedStack(std::vector<CapturedFrame> steps, const StackItemFormater& formater, bool skip)
        : m_steps(std::move(steps)), m_formater(formater), m_skip(skip) {}

    const std::string& Text() const override {
        static const std::string reentered = "<Stack trace capture re-entered!>";
        if (t_writing && !m_written.load(std::memory_order_acquire)) return reentered;
        std::call_once(m_once, [this] {
            struct Writing {
                const bool outer = t_writing;
                Writing() { t_writing = true; }
                ~Writing() { t_writing = outer; }
            } writing;
            m_text = FormatCaptured(m_steps, m_formater, m_skip);
            m_written.store(true, std::memory_order_release);
        });
        return m_text;
    }

private:
    const std::vector<CapturedFrame> m_steps;
    const StackItemFormater m_formater;
    const bool m_skip;
    mutable std::once_flag m_once;
    mutable std::atomic<bool> m_written{false};
    mutable std::string m_text;
};

}  // namespace

// The immediate and the deferred forms have the same frames with the same names, so that
// a trace written without debug information (nothing skipped) reads as it always did.
std::string StackWalkerEx(const StackItemFormater& formater, bool skip) {
    try {
        return FormatCaptured(GetStackWalker().CaptureFrames(nullptr), formater, skip);
    } catch (const std::exception& e) {
        return std::string("StackWalkerEx Exception: ") + e.what();
    } catch (...) {
        return "StackWalkerEx: Unexpected exception occured";
    }
}

__attribute__((noinline)) StackTraceText StackWalkerEx(const StackItemFormater& formater, bool skip, DeferNames) {
    try {
        std::vector<CapturedFrame> steps = GetStackWalker().CaptureFrames(nullptr);
        return StackTraceText(std::make_shared<const CapturedStack>(std::move(steps), formater, skip));
    } catch (const std::exception& e) {
        return StackTraceText(std::string("StackWalkerEx Exception: ") + e.what());
    } catch (...) {
        return StackTraceText("StackWalkerEx: Unexpected exception occured");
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

__attribute__((noinline)) StackTraceText GetStackTrace(bool skipOwnFrames, DeferNames defer) {
    const bool withSymbols = IsPdbPresent();
    StackTraceText text = withSymbols ? StackWalkerEx(StackItemFormater::NameOnly(), skipOwnFrames, defer)
                                      : StackWalkerEx(StackItemFormater::AddressAndName(), false, defer);
    asm volatile("" ::: "memory");
    return text;
}

StackTraceText GetStackTraceString() {
    IStackTraceHook* const hook = g_pStackTraceHook;
    if (hook != nullptr && !hook->IsAllowed()) return "<Disabled by hook!>";
    if (t_capturing || t_writing) return "<Stack trace capture re-entered!>";

    t_capturing = true;
    struct Reset {
        ~Reset() { t_capturing = false; }
    } reset;
    const auto start = std::chrono::steady_clock::now();
    StackTraceText text;
    {
        std::lock_guard<details::ILockable> guard(CaptureLock());
        text = GetStackTrace(true, c_deferNames);
        // The first capture reads the symbol tables; it is written at once so that the time
        // reported for it shows that cost (guarded by the capture lock).
        static bool s_firstWritten = false;
        if (!s_firstWritten) {
            s_firstWritten = true;
            text.Str();
        }
    }
    // Outside the capture lock: the hook logs, and a thread that throws while it holds the
    // log's lock captures a trace, so the two locks would be taken in both orders.
    if (hook != nullptr) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        hook->OnCaptured(static_cast<std::int64_t>(elapsed.count() / 1000000), text);
    }
    return text;
}

}  // namespace Platform
