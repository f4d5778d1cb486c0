#include "ObLogV2/Output/LogCoutOutputV2.h"

#include <cstdio>

#include "Utils/StringUtils.h"

namespace ObLogV2 {

void LogCoutOutput::Write(const std::wstring& line) { WriteUtf8(Utils::WideToUtf8(line)); }

void LogCoutOutput::WriteUtf8(std::string_view line) {
    // A closed or full console loses the line; logging goes on.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace ObLogV2
