#pragma once

// What the parameters of the run mode "app" make of the process: a named mode with the
// parameters after the mode parameter, a request to a running instance to exit, or the
// per-user VDI server (on a port of the command line, else on the configured ones).

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Utils/AppEntry.h"

namespace AppVdi::ServerCommon {

// A parameter or setting of "app" the process cannot run with: "Start-up failed: ...", exit 2.
class AppArgError : public Utils::AppEntry::StartError {
public:
    using Utils::AppEntry::StartError::StartError;
};

// The name after "mode" when the parameter begins with "mode" (compared exactly), else none.
std::optional<std::string> GetModeArg(const std::string& param);

struct ModeCall {
    std::string m_name;          // "Service", "User", "TcpClient" or any other (refused by the caller)
    Utils::ArgStringList m_args;  // the parameters after the mode parameter
};
struct RequestExit {};
struct ServerCall {
    std::optional<int> m_port;  // none: the configured port set
};
// "--help" or "-h", "--version" alone: said on the console, exit 0, nothing set up.
struct ShowUsage {};
struct ShowVersion {};
using AppCall = std::variant<ModeCall, RequestExit, ServerCall, ShowUsage, ShowVersion>;

// The console text of "--help".
std::string AppUsageText();

// A port of the command line that is no decimal number from 0 to 65535, words after the port
// and "/entry" (a run mode asked of a program without the debug marker) end in AppArgError.
AppCall ParseAppArgs(const Utils::ArgStringList& args);

// The main job's listen ports from the text of VelVdiWebSocketListenPort; a text that names
// no port, or anything but ports from 0 to 65535 separated by commas, ends in AppArgError.
std::vector<int> ConfiguredListenPorts(const std::string& text);

// The desktop side's external-command port: the first configured port + 5, none when that
// port is 0 (the system picks it). Errors as above, and a command port past 65535.
std::optional<int> ConfiguredExtCmdPort(const std::string& text);

// The external-command port of the server a ServerCall starts: beside the port it serves,
// the command line's (+ 5, none for 0; past 65535 an AppArgError naming it) or else the
// configured one (ConfiguredExtCmdPort of configured). Jobs started side by side on ports of
// their own so never ask for the same command port.
std::optional<int> ServedExtCmdPort(const ServerCall& call, const std::string& configured);

// The port of a User-mode call (its first parameter, the rest ignored), none without one;
// a bad port as above.
std::optional<int> UserModePort(const Utils::ArgStringList& args);
// Whether a User-mode call was handed its connection (WinService::c_handedConnectionArg right
// after the port).
bool UserModeHandedConnection(const Utils::ArgStringList& args);

}  // namespace AppVdi::ServerCommon
