#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace Testing {

// Lowers the soft address-space limit to what is mapped now plus a little room: enough
// for small allocations, too little for a thread's stack, so creating a thread fails.
// For death-test children only: the process keeps the limit.
inline bool LimitAddressSpaceToCurrentUse(std::size_t roomBytes = 2u << 20) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    if (!(statm >> pages)) return false;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + roomBytes;
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace Testing
