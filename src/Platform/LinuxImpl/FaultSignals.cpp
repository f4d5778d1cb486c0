#include "Platform/LinuxImpl/FaultSignals.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>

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

// Reads `count` words at `address` without risking a fault: inside the thread's recorded stack
// straight from memory, elsewhere (a fiber's stack, a thread whose bounds were never recorded)
// through the kernel, which answers an unreadable address with an error instead of a fault.
// Neither allocates nor locks. Unchecked by the address sanitizer: the words may lie among
// another frame's locals, which it guards.
__attribute__((no_sanitize("address"))) bool ReadStackWords(std::uint64_t address, std::uint64_t* words,
                                                            std::size_t count) {
    const std::uint64_t bytes = count * sizeof(std::uint64_t);
    if (address == 0 || address % sizeof(std::uint64_t) != 0 || address > UINT64_MAX - bytes) return false;
    if (t_stackLow != 0 && address >= t_stackLow && address + bytes <= t_stackHigh) {
        const volatile std::uint64_t* stack = reinterpret_cast<const volatile std::uint64_t*>(address);
        for (std::size_t i = 0; i < count; ++i) words[i] = stack[i];
        return true;
    }
    iovec local{words, bytes};
    iovec remote{reinterpret_cast<void*>(address), bytes};
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(bytes);
}

// The stack at the fault, from the saved frame pointers (the code keeps them): each frame holds
// the caller's frame pointer and its own return address. Bounded in frames, and each frame
// must lie above the one before it and be readable, so a broken chain ends the walk instead
// of faulting inside the handler. The frames are named later, on another thread.
void CaptureFaultFrames(Platform::FaultContext& context) {
    context.m_frameCount = 0;
    context.m_frames[context.m_frameCount++] = context.m_pc;
    context.m_topWordCount = 0;
    if (ReadStackWords(context.m_sp, context.m_topWords.data(), context.m_topWords.size())) {
        context.m_topWordCount = static_cast<std::uint32_t>(context.m_topWords.size());
    }
    std::uint64_t fp = context.m_fp;
    std::uint64_t floor = context.m_sp;
    while (context.m_frameCount < context.m_frames.size() && fp >= floor) {
        std::uint64_t frame[2];  // the caller's frame pointer, the return address
        if (!ReadStackWords(fp, frame, 2) || frame[1] == 0) break;
        context.m_frames[context.m_frameCount++] = frame[1];
        floor = fp + sizeof frame;
        fp = frame[0];
    }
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
