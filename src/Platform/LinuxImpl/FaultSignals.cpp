#include "Platform/LinuxImpl/FaultSignals.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>

#include <boost/stacktrace/safe_dump_to.hpp>

#include "ESS/Assert.h"
#include "Platform/LinuxImpl/SignalRecord.h"

namespace WinExcept {

namespace {

constexpr int c_faultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t c_signalStackSize = 128 * 1024;

// Read by the handler: plain thread-local data, no lazy construction.
thread_local FaultFrame* t_innermost = nullptr;
thread_local std::uint64_t t_stackLow = 0;
thread_local std::uint64_t t_stackHigh = 0;
thread_local std::uint64_t t_guardSize = 0;

std::atomic<UnhandledFaultFilter> g_unhandledFilter{nullptr};
struct sigaction g_previous[NSIG];  // written once, before the handler is installed

// The alternate stack of one thread, with an inaccessible page below it. At thread exit
// the stack the thread had before (a sanitizer's, say) is put back.
class SignalStack {
public:
    ~SignalStack() { Release(); }

    void Ensure() {
        if (m_mapping != nullptr) return;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
            current.ss_size >= c_signalStackSize) {
            return;  // the thread has a big enough one already
        }
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t size = c_signalStackSize + page;
        void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED) return;  // faults then run the handler on the thread's own stack
        ::mprotect(mapping, page, PROT_NONE);
        stack_t ours{};
        ours.ss_sp = static_cast<char*>(mapping) + page;
        ours.ss_size = c_signalStackSize;
        if (::sigaltstack(&ours, &m_previous) != 0) {
            ::munmap(mapping, size);
            return;
        }
        m_mapping = mapping;
        m_mappingSize = size;
        m_stack = ours.ss_sp;
    }

private:
    void Release() {
        if (m_mapping == nullptr) return;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == m_stack) {
            stack_t restore = m_previous;
            if ((restore.ss_flags & SS_DISABLE) != 0) restore = stack_t{nullptr, SS_DISABLE, 0};
            ::sigaltstack(&restore, nullptr);
        }
        ::munmap(m_mapping, m_mappingSize);
        m_mapping = nullptr;
    }

    void* m_mapping = nullptr;
    std::size_t m_mappingSize = 0;
    void* m_stack = nullptr;
    stack_t m_previous{};
};

thread_local SignalStack t_signalStack;

void RecordStackBounds() {
    if (t_stackLow != 0) return;
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
    void* address = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    if (::pthread_attr_getstack(&attr, &address, &size) == 0) {
        ::pthread_attr_getguardsize(&attr, &guard);
        t_stackHigh = reinterpret_cast<std::uint64_t>(address) + size;
        t_guardSize = guard;
        t_stackLow = reinterpret_cast<std::uint64_t>(address);
    }
    ::pthread_attr_destroy(&attr);
}

// Follows saved frame pointers from the fault, within the thread's stack.
void WalkFramePointers(Platform::FaultContext& context) {
    std::uint64_t fp = context.m_fp;
    while (context.m_frameCount < context.m_frames.size() && fp >= context.m_sp && fp >= t_stackLow &&
           fp + 16 <= t_stackHigh && fp % 8 == 0) {
        const auto* slots = reinterpret_cast<const std::uint64_t*>(fp);
        const std::uint64_t next = slots[0];
        const std::uint64_t returnAddress = slots[1];
        if (returnAddress == 0) break;
        context.m_frames[context.m_frameCount++] = returnAddress;
        if (next <= fp) break;
        fp = next;
    }
}

// The stack at the fault. The unwinder walks from the handler through the signal frame;
// what lies above the faulting instruction is the handler's own part and is cut off.
void CaptureFaultFrames(Platform::FaultContext& context) {
    constexpr std::size_t c_handlerFrames = 32;
    const void* raw[Platform::FaultContext::c_maxFrames + c_handlerFrames + 1];
    boost::stacktrace::safe_dump_to(raw, sizeof raw);
    std::size_t count = 0;
    while (count < std::size(raw) && raw[count] != nullptr) ++count;

    std::size_t first = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (reinterpret_cast<std::uint64_t>(raw[i]) == context.m_pc) {
            first = i;
            break;
        }
    }
    context.m_frameCount = 0;
    if (first + 1 < count) {
        for (std::size_t i = first; i < count && context.m_frameCount < context.m_frames.size(); ++i) {
            context.m_frames[context.m_frameCount++] = reinterpret_cast<std::uint64_t>(raw[i]);
        }
        return;
    }
    // The unwinder knows nothing about the faulting code: most often a call through a bad
    // pointer, whose return address is still on top of the stack; the saved frame
    // pointers give the rest.
    context.m_frames[context.m_frameCount++] = context.m_pc;
    if (context.m_sp >= t_stackLow && context.m_sp + 8 <= t_stackHigh && context.m_sp % 8 == 0) {
        const std::uint64_t top = *reinterpret_cast<const std::uint64_t*>(context.m_sp);
        if (top != 0) context.m_frames[context.m_frameCount++] = top;
    }
    WalkFramePointers(context);
}

void DescribeFault(int signal, const siginfo_t* info, const ucontext_t* uc, ExceptionRecord& record,
                   Platform::FaultContext& context) {
    context.m_frameCount = 0;
#if defined(__x86_64__)
    context.m_pc = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    context.m_sp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    context.m_fp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RBP]);
    context.m_errorCode = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
    static_assert(NGREG == Platform::FaultContext::c_registerCount);
    for (std::size_t i = 0; i < Platform::FaultContext::c_registerCount; ++i) {
        context.m_registers[i] = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i]);
    }
    context.m_registerCount = Platform::FaultContext::c_registerCount;
#else
    (void)uc;
    context.m_pc = reinterpret_cast<std::uint64_t>(info->si_addr);
    context.m_sp = context.m_fp = context.m_errorCode = 0;
    context.m_registerCount = 0;
#endif
    CaptureFaultFrames(context);

    SignalFacts facts;
    facts.m_signal = signal;
    facts.m_code = info->si_code;
    facts.m_faultAddress = reinterpret_cast<std::uint64_t>(info->si_addr);
    facts.m_pc = context.m_pc;
    facts.m_errorCode = context.m_errorCode;
    facts.m_stackOverflow = signal == SIGSEGV && IsStackOverflow(facts.m_faultAddress, context.m_sp, t_stackLow, t_guardSize);
    record = RecordFromSignal(facts);
}

// Hands the signal to whatever handled it before the fault handlers were installed.
void ForwardToPrevious(int signal, siginfo_t* info, void* uc) {
    const struct sigaction& previous = g_previous[signal];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, uc);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action: the faulting instruction runs again on return and faults under
    // it; a signal that was sent (not a fault) is sent again and delivered on return.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(signal);
}

void OnFaultSignal(int signal, siginfo_t* info, void* uc) {
    const int savedErrno = errno;
    // Only faults the kernel raised for an instruction; a signal sent with kill() is none.
    const bool isFault = info != nullptr && info->si_code > 0;
    if (isFault) {
        if (FaultFrame* frame = t_innermost) {
            DescribeFault(signal, info, static_cast<const ucontext_t*>(uc), frame->m_record, frame->m_context);
            t_innermost = frame->m_parent;
            ::siglongjmp(frame->m_jump, 1);
        }
        if (UnhandledFaultFilter filter = g_unhandledFilter.load()) {
            FaultFrame unhandled;
            DescribeFault(signal, info, static_cast<const ucontext_t*>(uc), unhandled.m_record, unhandled.m_context);
            filter(unhandled.Pointers());
        }
    }
    errno = savedErrno;
    ForwardToPrevious(signal, info, uc);
}

void InstallHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnFaultSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        for (int signal : c_faultSignals) ::sigaddset(&action.sa_mask, signal);
        for (int signal : c_faultSignals) ::sigaction(signal, &action, &g_previous[signal]);
    });
}

}  // namespace

void EnsureSignalStack() {
    RecordStackBounds();
    t_signalStack.Ensure();
}

void EnterFaultFrame(FaultFrame& frame) {
    InstallHandlers();
    EnsureSignalStack();
    frame.m_parent = t_innermost;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_innermost = &frame;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void LeaveFaultFrame(FaultFrame& frame) {
    ESS_ASSERT(t_innermost == &frame);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_innermost = frame.m_parent;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

UnhandledFaultFilter SetUnhandledFaultFilter(UnhandledFaultFilter filter) {
    InstallHandlers();
    return g_unhandledFilter.exchange(filter);
}

}  // namespace WinExcept
