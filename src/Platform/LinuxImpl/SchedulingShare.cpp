/*
 * Steers how much processor time the process and its threads get on Linux, through the nice value
 * of its autogroup, the batch policy and a per-thread limit kept by sleeping. The limit lives in a
 * thread_local record, so CapThreadShare has to run on the very thread it limits. That thread must
 * then call RestToThreadShare between pieces of work, since nothing else here makes it pause.
 */
#include "Platform/SchedulingShare.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "Platform/RetryOnEintr.h"
#include "Platform/UniqueFd.h"

namespace Platform {

int GroupNiceForShares(std::size_t shares) {
    if (shares <= 1) return 0;
    // One nice step is worth a factor of about 1.25, so 4 shares give 6.2 steps and a nice of -6;
    // from 78 shares on the result stays at -20.
    const double steps = std::log(static_cast<double>(shares)) / std::log(1.25);
    return -std::min(20, static_cast<int>(std::lround(steps)));
}

bool SetOwnGroupNice(int nice) {
    const UniqueFd fd(RetryOnEintr([] { return ::open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC); }));
    if (!fd) return false;
    const std::string text = std::to_string(nice);
    return RetryOnEintr([&] { return ::write(fd.Get(), text.data(), text.size()); }) ==
           static_cast<ssize_t>(text.size());
}

bool SetCurrentThreadBatch() {
    const sched_param none{};
    return ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &none) == 0;
}

std::chrono::nanoseconds ThreadProcessorTime() {
    timespec ts{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::chrono::nanoseconds(0);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

namespace {

// A bucket of processor time: it fills at the share of the time that passes, up to the burst,
// and empties by the work done; a thread that finds it below empty rests until it is empty.
struct ThreadShare {
    using Clock = std::chrono::steady_clock;
    double m_share = 1.0;
    std::chrono::nanoseconds m_credit{0};
    std::chrono::nanoseconds m_workAt{0};  // the thread's processor time at the last look
    Clock::time_point m_lookedAt;
    std::chrono::nanoseconds m_rested{0};
};

thread_local ThreadShare t_share;

}  // namespace

void CapThreadShare(double share) {
    // Zero or a negative share means no limit, as RestToThreadShare returns early at 1.0.
    t_share.m_share = share > 0 ? share : 1.0;
    t_share.m_credit = c_threadShareBurst;
    t_share.m_workAt = ThreadProcessorTime();
    t_share.m_lookedAt = ThreadShare::Clock::now();
}

void RestToThreadShare() {
    ThreadShare& s = t_share;
    if (s.m_share >= 1.0) return;
    const auto now = ThreadShare::Clock::now();
    const std::chrono::nanoseconds work = ThreadProcessorTime();
    const auto earned = std::chrono::duration_cast<std::chrono::nanoseconds>((now - s.m_lookedAt) * s.m_share);
    // The burst caps the credit before the work is charged, so a long pause cannot hide later
    // work. At share 0.25 with credit 0, 100 ms passed and 40 ms worked, 25 ms are earned (burst
    // permitting) and -15 ms remain.
    s.m_credit = std::min<std::chrono::nanoseconds>(s.m_credit + earned, c_threadShareBurst) - (work - s.m_workAt);
    s.m_workAt = work;
    s.m_lookedAt = now;
    if (s.m_credit >= std::chrono::nanoseconds(0)) return;
    // Debt is paid at the share's rate: 15 ms at 0.25 takes 60 ms.
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(-s.m_credit / s.m_share);
    std::this_thread::sleep_for(rest);
    const auto woke = ThreadShare::Clock::now();
    s.m_rested += woke - now;
    s.m_credit = std::chrono::nanoseconds(0);
    // Counting restarts at the wake-up, otherwise the sleep would earn its credit twice.
    s.m_lookedAt = woke;
}

std::chrono::nanoseconds ThreadRested() { return t_share.m_rested; }

}  // namespace Platform
