#include "Platform/DescriptorLimit.h"

#include <sys/resource.h>

#include <fstream>
#include <limits>

namespace Platform {

namespace {

std::uint64_t Value(rlim_t limit) {
    return limit == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(limit);
}

// The most descriptors the kernel lets any process have: an unlimited hard limit means this.
rlim_t KernelMaximum(rlim_t fallback) {
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long value = 0;
    return in >> value && value > 0 ? static_cast<rlim_t>(value) : fallback;
}

}  // namespace

DescriptorLimits CurrentDescriptorLimits() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    return {Value(limit.rlim_cur), Value(limit.rlim_max)};
}

DescriptorLimits RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? KernelMaximum(limit.rlim_cur) : limit.rlim_max;
        const rlimit raised{wanted, limit.rlim_max};
        // Refused: the soft limit stays, and the caller sizes its bounds from it.
        static_cast<void>(::setrlimit(RLIMIT_NOFILE, &raised));
    }
    return CurrentDescriptorLimits();
}

}  // namespace Platform
