#pragma once

// Reads the lines of one failure's runs back (ObLogV2::FailureRun): how many failures they
// stand for. A run's first failure is a line of its own; the rest come as
// "<kind>: <n> more since the last line, the last: ...".

#include <cstdint>
#include <string>
#include <vector>

namespace LogTesting {

// lines: the lines of that kind's runs, as a log writes them (with any prefix).
inline std::uint64_t FailuresIn(const std::vector<std::string>& lines, const std::string& kind) {
    const std::string marker = kind + ": ";
    std::uint64_t total = 0;
    for (const std::string& line : lines) {
        const std::size_t more = line.find(" more since the last line");
        const std::size_t at = more == std::string::npos ? std::string::npos : line.rfind(marker, more);
        if (at == std::string::npos) {
            ++total;
            continue;
        }
        total += std::stoull(line.substr(at + marker.size(), more - at - marker.size()));
    }
    return total;
}

}  // namespace LogTesting
