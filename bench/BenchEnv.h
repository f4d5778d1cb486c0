#pragma once

// The machine a benchmark ran on, printed beside its ratios: a ratio taken while other
// work shares the processors is not the ratio of an idle machine, and the reader must be
// able to tell which one a figure is.

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace BenchEnv {

// "2 of 8 processors, load average 5.12 4.80 3.95 (1, 5, 15 min)": the processors this
// process may run on (its affinity) of those online, and the system's load at the call.
inline std::string MachineText() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    CPU_ZERO(&set);
    const int usable = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : static_cast<int>(online);
    char text[160];
    double load[3] = {};
    if (::getloadavg(load, 3) == 3) {
        std::snprintf(text, sizeof(text), "%d of %ld processors, load average %.2f %.2f %.2f (1, 5, 15 min)", usable,
                      online, load[0], load[1], load[2]);
    } else {
        std::snprintf(text, sizeof(text), "%d of %ld processors, load average unknown", usable, online);
    }
    return text;
}

// A count from the command line: 1 to 10^maxDigits - 1, digits only; empty when the text
// is anything else (a sign, a space, an exponent, an overflow).
inline std::size_t PositiveCount(const std::string& text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoul(text);
}

// One line, to follow the ratios it qualifies.
inline void PrintMachine() { std::printf("machine: %s\n", MachineText().c_str()); }

// The middle value of a set of rounds (the upper middle for an even count): one round caught
// by a burst of other load does not decide a comparison.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace BenchEnv
