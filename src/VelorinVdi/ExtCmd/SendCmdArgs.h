#pragma once

// The command line of the console sender ("ExecExtCmd"): [SelfHosted] [port] commandName
// [args...]. Each word goes in double quotes, unescaped, so a word holding a double quote
// cannot be sent and is refused.

#include <functional>
#include <string>
#include <vector>

namespace VelorinVdi::ExtCmd {

struct SendCmdArgs {
    bool m_ok = false;
    bool m_selfHosted = false;
    int m_port = 0;
    std::wstring m_line;
    std::wstring m_error;  // why the list is refused, beyond the usage text; may be empty
};

inline constexpr const char* c_sendCmdUsage = "usage: [SelfHosted] [port] commandName [args...]";

// defaultPort: the configured external-command port (it may throw).
SendCmdArgs ParseSendCmdArgs(const std::vector<std::wstring>& words, const std::function<int()>& defaultPort);

}  // namespace VelorinVdi::ExtCmd
