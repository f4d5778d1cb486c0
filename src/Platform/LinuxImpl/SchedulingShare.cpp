#include "Platform/SchedulingShare.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/RetryOnEintr.h"
#include "Platform/UniqueFd.h"

namespace Platform {

int GroupNiceForShares(std::size_t shares) {
    if (shares <= 1) return 0;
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

}  // namespace Platform
