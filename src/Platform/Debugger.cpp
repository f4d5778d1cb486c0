/*
 * Detects a tracing process through the TracerPid line of /proc/self/status and raises a trap only
 * when there is one. An unreadable status or a missing line counts as untraced.
 */
#include "Platform/Debugger.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace Platform {

int TracerPidFromStatus(std::string_view statusText) {
    constexpr std::string_view key = "TracerPid:";
    for (std::size_t pos = 0; pos < statusText.size();) {
        std::size_t end = statusText.find('\n', pos);
        if (end == std::string_view::npos) end = statusText.size();
        const std::string_view line = statusText.substr(pos, end - pos);
        if (line.substr(0, key.size()) == key) {
            // atoi skips the blank after the key, so "TracerPid:\t1234" gives 1234.
            return std::atoi(std::string(line.substr(key.size())).c_str());
        }
        pos = end + 1;
    }
    return 0;
}

bool IsDebuggerPresent() {
    std::ifstream status("/proc/self/status");
    if (!status) return false;
    std::ostringstream text;
    text << status.rdbuf();
    return TracerPidFromStatus(text.str()) != 0;
}

void BreakIntoDebugger() {
    // Without a tracer, the default action of SIGTRAP would kill the process here.
    if (IsDebuggerPresent()) std::raise(SIGTRAP);
}

}  // namespace Platform
