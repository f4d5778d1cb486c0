#include "VelorinVdi/Common/ListenPorts.h"

#include "ESS/Raise.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtils.h"

namespace VelorinVdi::Common {

namespace {

constexpr int c_maxPort = 65535;

[[noreturn]] void Raise(const std::string& text) {
    ESS::Throw<ListenPortError>(ESS_LOCATION, Utils::Utf8ToWide("VelVdiWebSocketListenPort" + text));
}

}  // namespace

std::vector<int> ListenPorts(const std::string& text) {
    std::vector<int> ports;
    if (text.empty()) return ports;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t comma = text.find(',', begin);
        const std::string piece = Utils::Trim(std::string_view(text).substr(begin, comma - begin));
        const int port = LexicalCast<int>(piece);
        if (port < 0 || port > c_maxPort) Raise(": port " + std::to_string(port) + " is out of range 0..65535");
        ports.push_back(port);
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return ports;
}

int FirstListenPort(const std::string& text) {
    const std::vector<int> ports = ListenPorts(text);
    if (ports.empty()) Raise(" names no port");
    return ports.front();
}

namespace {

int CheckedExtCmdPort(int listenPort) {
    const int port = listenPort + c_extCmdPortOffset;
    if (port > c_maxPort) {
        Raise(": the external-command port " + std::to_string(port) + " is out of range 0..65535");
    }
    return port;
}

}  // namespace

int ExtCmdPort(const std::string& text) { return CheckedExtCmdPort(FirstListenPort(text)); }

std::optional<int> ExtCmdPortBeside(int port) {
    if (port == 0) return std::nullopt;
    return CheckedExtCmdPort(port);
}

}  // namespace VelorinVdi::Common
