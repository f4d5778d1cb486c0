/*
 * Stops the other threads of the process by signal and holds them in the handler until the parker
 * object is destroyed. The constructor lists the threads, gives each a slot in a static table and
 * signals it; the handler finds its slot by thread id, stores the registers there and waits for
 * the shared release flag. The destructor sets that flag and waits for the parked threads to
 * leave. A mutex held for the object's whole life keeps a second parking away from the table.
 */
#include "CrashReporter/ThreadParker.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "ESS/Assert.h"

namespace CrashReporter {

namespace {

// The constructor sets Idle and Signalled, the handler Waiting and Left.
enum SlotState : int { Idle = 0, Signalled = 1, Waiting = 2, Left = 3 };

struct Slot {
    std::atomic<pid_t> m_tid{0};
    std::atomic<int> m_state{Idle};
    ThreadParker::Parked m_parked;
};

Slot g_slots[ThreadParker::c_maxThreads];
// Maps the index given to At to a slot, leaving out threads that did not answer: if slots 0 and 2
// of three answered, it holds 0, 2 and the count is 2.
std::size_t g_parkedIndex[ThreadParker::c_maxThreads];
std::atomic<bool> g_released{true};
// Locked in the constructor and unlocked in the destructor, so the object must be destroyed on the
// thread that created it, and that thread must not create a second one meanwhile.
std::mutex g_parkingMutex;

// A thread that waits longer than this returns by itself: a parker that never releases
// (it crashed, say) must not leave the process frozen.
constexpr std::int64_t c_maxParkNs = 5'000'000'000;

pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

int ParkSignal() { return SIGRTMIN + 5; }

std::int64_t NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void PauseBriefly() {
    timespec pause{0, 50'000};
    ::nanosleep(&pause, nullptr);
}

// Runs in the parked thread: async-signal-safe calls only.
void OnParkSignal(int, siginfo_t* info, void* ucv) {
    const int savedErrno = errno;
    // Accepts just a signal sent with tgkill from this process; the same signal number from
    // elsewhere parks nobody.
    if (info == nullptr || info->si_code != SI_TKILL || info->si_pid != ::getpid()) {
        errno = savedErrno;
        return;
    }
    auto* uc = static_cast<ucontext_t*>(ucv);
    const pid_t self = CurrentTid();
    for (Slot& slot : g_slots) {
        if (slot.m_tid.load() != self || slot.m_state.load() != Signalled) continue;
        for (std::size_t i = 0; i < ThreadParker::c_registerCount; ++i) {
            slot.m_parked.m_registers[i] = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i]);
        }
        const auto pc = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
        slot.m_parked.m_resumePc = pc;
        // Stored after the registers: the parker reads them once it sees Waiting.
        slot.m_state.store(Waiting);
        const std::int64_t start = NowNs();
        while (!g_released.load() && NowNs() - start < c_maxParkNs) PauseBriefly();
        // A moved instruction pointer counts only after a real release. A thread that gave up
        // waiting goes on where it was interrupted, as the parker may still be at work.
        if (g_released.load() && slot.m_parked.m_resumePc != pc) {
            uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(slot.m_parked.m_resumePc);
        }
        slot.m_state.store(Left);
        break;
    }
    // The interrupted code may be about to read errno from its own failed call.
    errno = savedErrno;
}

void InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnParkSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(ParkSignal(), &action, nullptr);
    });
}

bool WaitForState(const Slot& slot, int state, std::int64_t timeoutNs) {
    const std::int64_t start = NowNs();
    while (slot.m_state.load() != state) {
        if (NowNs() - start >= timeoutNs) return false;
        PauseBriefly();
    }
    return true;
}

}  // namespace

std::uint64_t ThreadParker::Parked::Pc() const { return m_registers[REG_RIP]; }
std::uint64_t ThreadParker::Parked::Sp() const { return m_registers[REG_RSP]; }

ThreadParker::ThreadParker(std::uint32_t answerTimeoutMs) {
    g_parkingMutex.lock();
    InstallHandler();
    for (Slot& slot : g_slots) {
        slot.m_tid.store(0);
        slot.m_state.store(Idle);
    }
    g_released.store(false);

    // The ids first: once a thread is parked (it may hold the allocator's lock) nothing
    // here may allocate or free, and the folder listing does both.
    const pid_t self = CurrentTid();
    std::size_t listed = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            // The entries "." and ".." convert to 0 and drop out here; threads beyond the table's
            // size are left running.
            if (tid <= 0 || tid == self || listed == c_maxThreads) continue;
            g_slots[listed++].m_parked.m_tid = tid;
        }
        ::closedir(tasks);
    }
    const pid_t pid = ::getpid();
    std::size_t signalled = 0;
    for (std::size_t i = 0; i < listed; ++i) {
        const pid_t tid = g_slots[i].m_parked.m_tid;
        // The table is compacted in place: signalled is never ahead of i, so no id still to be
        // read is overwritten. If the second of the threads 11, 12 and 13 has ended, slots 0 and 1
        // end up with 11 and 13.
        Slot& slot = g_slots[signalled];
        slot.m_parked = Parked{};
        slot.m_parked.m_tid = tid;
        // State and id must both be in place before the signal goes out, because the handler looks
        // for a slot that matches both.
        slot.m_state.store(Signalled);
        slot.m_tid.store(tid);
        if (::syscall(SYS_tgkill, pid, tid, ParkSignal()) == 0) {
            ++signalled;
        } else {
            slot.m_tid.store(0);  // the thread has ended meanwhile
            slot.m_state.store(Idle);
        }
    }
    const std::int64_t timeoutNs = static_cast<std::int64_t>(answerTimeoutMs) * 1'000'000;
    // The time-out applies to each thread in turn: with 500 ms, three silent threads can cost 1.5
    // s.
    for (std::size_t i = 0; i < signalled; ++i) {
        if (WaitForState(g_slots[i], Waiting, timeoutNs)) g_parkedIndex[m_count++] = i;
    }
}

ThreadParker::~ThreadParker() {
    g_released.store(true);
    // Waiting for Left keeps the slots intact while handlers still read them; the next parking
    // resets the table.
    for (std::size_t i = 0; i < m_count; ++i) {
        static_cast<void>(WaitForState(g_slots[g_parkedIndex[i]], Left, c_maxParkNs));  // bounded either way
    }
    g_parkingMutex.unlock();
}

ThreadParker::Parked& ThreadParker::At(std::size_t index) {
    ESS_ASSERT(index < m_count);
    return g_slots[g_parkedIndex[index]].m_parked;
}

}  // namespace CrashReporter
