/*
 * Turns the command line into one typed call (server, mode, exit request, usage or version) and
 * works out the ports a server uses. ParseAppArgs tests the forms in a fixed order and takes
 * whatever is left for a port. The other functions interpret the arguments of the user mode and
 * the configured port text, and derive the external-command port from the listening port. Bad
 * input leaves as AppArgError with a text that names the offending value or its source.
 */
#include "AppVdi/ServerCommon/AppArgs.h"

#include "AppVdi/WinService/UserSpawn.h"
#include "ESS/Raise.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/ListenPorts.h"

namespace AppVdi::ServerCommon {

namespace {

constexpr std::string_view c_modePrefix = "mode";

int PortParam(const std::string& text) {
    // A socket would take a larger number modulo 65536: another port than the one asked for.
    const std::optional<int> port = LexicalCast<std::optional<int>>(text);
    // The cast gives none for text that is no number. 0 is let through: it asks the system to pick
    // a port.
    if (!port || *port < 0 || *port > 65535) {
        ESS::Throw<AppArgError>(ESS_LOCATION, Utils::Utf8ToWide("port '" + text + "': a number from 0 to 65535 expected"));
    }
    return *port;
}

// port + 5, none for 0; what names the port's source in the error past 65535.
std::optional<int> ExtCmdPortOf(int port, const std::string& what) {
    // The port error is turned into an AppArgError that says where the port came from. The last
    // listening port that fits is 65530, with 65535 beside it; 65531 would need 65536 and fails.
    try {
        return VelorinVdi::Common::ExtCmdPortBeside(port);
    } catch (const VelorinVdi::Common::ListenPortError&) {
        const int commandPort = port + VelorinVdi::Common::c_extCmdPortOffset;
        ESS::Throw<AppArgError>(ESS_LOCATION,
                                Utils::Utf8ToWide(what + ": the external-command port " + std::to_string(commandPort) +
                                                  " is out of range 0..65535"));
    }
}

}  // namespace

// "modeUser" gives "User". A bare "mode" gives an empty name, not none, so it still counts as a
// mode call.
std::optional<std::string> GetModeArg(const std::string& param) {
    if (param.compare(0, c_modePrefix.size(), c_modePrefix) != 0) return std::nullopt;
    return param.substr(c_modePrefix.size());
}

AppCall ParseAppArgs(const Utils::ArgStringList& args) {
    if (args.empty()) return ServerCall{};
    // Tested before all other forms, so any first word that starts with "mode" is a mode call. The
    // name is not checked here; it is passed on with the remaining arguments.
    if (auto name = GetModeArg(args.front())) {
        Utils::ArgStringList rest(args.begin() + 1, args.end());
        return ModeCall{std::move(*name), std::move(rest)};
    }
    // Only as the sole parameter; with others it is taken for a port and fails as one.
    if (args.size() == 1 && args.front() == "--request-exit") return RequestExit{};
    if (args.size() == 1 && (args.front() == "--help" || args.front() == "-h")) return ShowUsage{};
    if (args.size() == 1 && args.front() == "--version") return ShowVersion{};
    // The registry takes "/entry" only beside the debug marker; without it the words would be
    // read as a port.
    if (args.front() == "/entry") {
        ESS::Throw<AppArgError>(ESS_LOCATION, L"run modes (/entry) need the file 'debug.mode' beside the program; the "
                                              L"build's test copy build/testbin/velorin-vdi has it");
    }
    // The port is checked before the surplus arguments, so "abc x" is reported as a bad port and
    // "9000 x" as an unexpected argument.
    const int port = PortParam(args.front());
    if (args.size() > 1) {
        std::string extra;
        for (auto it = args.begin() + 1; it != args.end(); ++it) extra += (extra.empty() ? "'" : " '") + *it + "'";
        ESS::Throw<AppArgError>(ESS_LOCATION, Utils::Utf8ToWide("unexpected arguments after the port: " + extra));
    }
    return ServerCall{port};
}

std::string AppUsageText() {
    return "Usage:\n"
           "  velorin-vdi [<port>]              serve a desktop application on 127.0.0.1:<port> (0: a port the\n"
           "                                    system picks), else on VelVdiWebSocketListenPort of config.ini\n"
           "  velorin-vdi --request-exit        ask the running instance of this account to exit\n"
           "  velorin-vdi modeService           the host service (service_config.ini; run by velorin-vdi.service)\n"
           "  velorin-vdi modeUser <port> [--handed-connection]  a session's user process (the host\n"
           "                                    service starts it, its connection on descriptor 3)\n"
           "  velorin-vdi modeTcpClient [<host>:<port>]  the endpoint side over TCP\n"
           "  velorin-vdi --help | --version\n"
           "A key (Enter), Ctrl-C or SIGTERM ends a server; the configuration file lies beside the program.";
}

// Never returns an empty list: a text that cannot be parsed and one that yields no port end in the
// same error. Callers may therefore use front() unchecked.
std::vector<int> ConfiguredListenPorts(const std::string& text) {
    std::vector<int> ports;
    try {
        ports = VelorinVdi::Common::ListenPorts(text);
    } catch (const std::exception&) {
        ports.clear();  // the text below says what is wanted
    }
    if (ports.empty()) {
        ESS::Throw<AppArgError>(ESS_LOCATION,
                                Utils::Utf8ToWide("VelVdiWebSocketListenPort '" + text +
                                                  "': one port or ports separated by commas, from 0 to 65535, expected"));
    }
    return ports;
}

// Only the first configured port counts: "9000,9100" gives 9005.
std::optional<int> ConfiguredExtCmdPort(const std::string& text) {
    return ExtCmdPortOf(ConfiguredListenPorts(text).front(), "VelVdiWebSocketListenPort '" + text + "'");
}

// A port from the command line replaces the configured text altogether; that text is then not even
// parsed, so a mistake in it raises no error here.
std::optional<int> ServedExtCmdPort(const ServerCall& call, const std::string& configured) {
    if (!call.m_port) return ConfiguredExtCmdPort(configured);
    return ExtCmdPortOf(*call.m_port, "port '" + std::to_string(*call.m_port) + "'");
}

// None means that no port was given; a port that is given but bad throws AppArgError.
std::optional<int> UserModePort(const Utils::ArgStringList& args) {
    if (args.empty()) return std::nullopt;
    return PortParam(args.front());
}

// The word counts only in second place, after the port: with "9000" and the word it is args[1].
// Later arguments are not looked at.
bool UserModeHandedConnection(const Utils::ArgStringList& args) {
    return args.size() >= 2 && args[1] == WinService::c_handedConnectionArg;
}

}  // namespace AppVdi::ServerCommon
