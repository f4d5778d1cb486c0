#pragma once

// The listening sockets the service manager hands the host service (the shipped socket units,
// by name: "desktop", "user" and "keyvalue"): it keeps their ports while the service is down
// (a restart, a package upgrade, a crash), so that no other account can take one meanwhile. A
// port of the configuration is bound by the service itself only where no socket is handed for
// it.

#include <string>

#include "AppVdi/WinService/WsServer.h"
#include "Platform/HandedSockets.h"

namespace AppVdi::WinService {

struct ServiceSockets {
    WsServer::HandedSocket m_desktop;   // the desktop applications' listener's
    WsServer::HandedSocket m_user;      // the user processes'
    WsServer::HandedSocket m_keyValue;  // the key-value store's
};

// From what was handed (Platform::TakeHandedSockets), checked against the configuration:
// jsPort, VelVdiWebSocketListenPort (0: the system picks); kvPort, VelKeyValueSrvPort (0: no
// store). What the service cannot serve as asked is Utils::AppEntry::StartError, saying why:
// the manager's own error, a name the service does not take or takes twice, a desktop or
// key-value socket on another port than the configured one (the units and the configuration
// must agree: the applications and clients are told the configured port), a key-value socket
// with no store configured.
ServiceSockets ServiceSocketsFrom(const Platform::HandedSocketsResult& handed, int jsPort, int kvPort);

}  // namespace AppVdi::WinService
