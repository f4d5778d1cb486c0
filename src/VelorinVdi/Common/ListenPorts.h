#pragma once

// The WebSocket listen ports of the configuration key VelVdiWebSocketListenPort: one port
// ("10120") or a comma-separated list ("10120, 10121"). Every reader takes the same list;
// the ones that need a single port take the first.

#include <optional>
#include <string>
#include <vector>

#include "ESS/Exceptions.h"

namespace VelorinVdi::Common {

class ListenPortError : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

// What the external-command port adds to the first listen port.
inline constexpr int c_extCmdPortOffset = 5;

// The pieces between "," trimmed of " ", "\n", "\r" and "\t", each a decimal int
// (BadLexicalCast otherwise) from 0 to 65535 (ListenPortError "VelVdiWebSocketListenPort:
// port <n> is out of range 0..65535" otherwise: a socket would take it modulo 65536). An
// empty text gives no port.
std::vector<int> ListenPorts(const std::string& text);

// The first port of the list; an empty list is ListenPortError "VelVdiWebSocketListenPort
// names no port".
int FirstListenPort(const std::string& text);

// The first port + c_extCmdPortOffset; past 65535 it is ListenPortError
// "VelVdiWebSocketListenPort: the external-command port <n> is out of range 0..65535".
int ExtCmdPort(const std::string& text);

// The external-command port of a listener at port: port + c_extCmdPortOffset, with the same
// error past 65535; none beside port 0, whose number the system picks at each start (a
// command port derived from it would be 5, a privileged port every instance asks for).
std::optional<int> ExtCmdPortBeside(int port);

}  // namespace VelorinVdi::Common
