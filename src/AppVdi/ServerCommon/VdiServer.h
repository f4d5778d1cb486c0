#pragma once

// The per-user VDI server: the owner of the bridge hub in the user's desktop session, on a
// message thread of its own ("VChSrv"). Its WebSocket leg serves the desktop application
// (or, for the service's user process, is a client of the service); its channel leg is the
// virtual channel or, with a TCP listen port or in WebRTC mode, a TCP server on loopback,
// where WebRTC mode also runs the endpoint side inside this process. The hub, and with it
// the console's "press any key for exit...", starts once its WebSocket server listens: a
// server that cannot listen has nothing of its own to print. It stops on a key press,
// SIGINT or SIGTERM, an exit request, a detected other instance (which it tells first), or
// at once with VelVdiFastExit; and by a failure, which it tells first: none of its
// WebSocket server's ports can be opened, or the endpoint side in this process gave up its
// media process. Every end it makes tells a connected desktop application why, with a
// close frame (1001, going away), instead of dropping the connection.
//
// Usage:
//     VdiServerParams params;
//     params.m_ports = {10120};
//     CreateServer(false, params).reset();  // returns once the server has stopped

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Utils/IBasicInterface.h"

namespace ObLogV2 {
class Log;
}
namespace VelorinVdi::Common {
class IWsTransp;
}

namespace AppVdi::ServerCommon {

struct VdiServerParams {
    using WsTranspFactory = std::function<std::unique_ptr<VelorinVdi::Common::IWsTransp>(ObLogV2::Log&)>;

    std::vector<int> m_ports;             // the WebSocket server's port set, when no factory is given
    WsTranspFactory m_wsTranspFactory;    // the server's WebSocket transport instead of a server
    std::optional<int> m_tcpListenPort;   // a TCP server on loopback for the channel
    std::optional<int> m_extCmdPort;      // the external-command port; none: no external commands
    bool m_singleInstance = false;        // one server per account
    // The process has a console of its own: it invites a key and prints its states and
    // ends. A service's user process has none: its output is the service's.
    bool m_console = true;
    // Another server of the account runs, so this one stops before serving; may be empty.
    std::function<void()> m_otherInstanceFn;
    // Why a failure stops the server, on its thread, before it stops; may be empty. Start:
    // the WebSocket server could not listen ("127.0.0.1:10120 is in use"); run: a later one.
    std::function<void(const std::string&)> m_startFailedFn;
    std::function<void(const std::string&)> m_failedFn;
};

// Starts the server on "VChSrv" and returns once it is running; an error of its
// construction comes out here. Releasing the result stops the thread (stopOnRelease) or
// waits until the server has stopped it.
std::unique_ptr<Utils::IVirtualDestroy> CreateServer(bool stopOnRelease, const VdiServerParams& params);

// "%H:%M:%S: " in local time, then the text, on the console output.
void PrintTimestamped(const std::wstring& text);

}  // namespace AppVdi::ServerCommon
