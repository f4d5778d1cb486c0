#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace AppStart {

// The report of the start-up items and run modes that "DelayInitStats.txt" holds.
class DelayInitStats {
public:
    // descriptions: the start-up items in run order (empty for anonymous ones); entries:
    // the run-mode names in name order.
    DelayInitStats(const std::vector<std::string>& descriptions, const std::vector<std::string>& entries);

    std::wstring ToText() const;

private:
    const std::vector<std::string>& m_descriptions;
    std::size_t m_anonymousCount = 0;
    const std::vector<std::string>& m_entries;
};

// The environment variable that asks for the report.
inline constexpr const char* c_delayInitStatsVar = "ORBIVOX_DELAYINIT_STATS";

// Writes the report to "DelayInitStats.txt" in the folder when the environment variable
// is present (any value, the empty one included); replaces an earlier report. A file that
// cannot be written is told on standard error and start-up goes on: the report is a
// diagnostic, not something the program needs.
void WriteDelayInitStats(const std::vector<std::string>& descriptions, const std::filesystem::path& folder);

}  // namespace AppStart
