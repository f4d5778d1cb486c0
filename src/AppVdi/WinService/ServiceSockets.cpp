/*
 * Sorts the handed sockets by name into three slots and throws StartError at the first one that
 * does not fit, so a caller never gets a partly checked result. A name that was not handed leaves
 * its slot empty.
 */
#include "AppVdi/WinService/ServiceSockets.h"

#include <fmt/format.h>

#include "ESS/Raise.h"
#include "Utils/AppEntry.h"
#include "Utils/StringUtils.h"

namespace AppVdi::WinService {

namespace {

[[noreturn]] void Refuse(const std::string& why) {
    ESS_THROW(Utils::AppEntry::StartError, Utils::Utf8ToWide("the service manager's sockets: " + why));
}

void CheckPort(const Platform::HandedSocket& socket, const char* key, int configured) {
    // A configured 0 accepts whatever port the socket has; with 10118 configured, a socket on
    // 10119 is refused.
    if (configured == 0 || socket.m_port == configured) return;
    Refuse(
        fmt::format("the socket handed as '{}' listens on port {}, {} names {}: the socket unit and "
                    "service_config.ini must agree",
                    socket.m_name, socket.m_port, key, configured));
}

}  // namespace

ServiceSockets ServiceSocketsFrom(const Platform::HandedSocketsResult& handed, int jsPort, int kvPort) {
    if (!handed.m_error.empty()) Refuse(handed.m_error);
    ServiceSockets sockets;
    for (const Platform::HandedSocket& socket : handed.m_sockets) {
        WsServer::HandedSocket* slot = nullptr;
        if (socket.m_name == "desktop") {
            CheckPort(socket, "VelVdiWebSocketListenPort", jsPort);
            slot = &sockets.m_desktop;
        } else if (socket.m_name == "user") {
            // No port check here: the function is given no configured port for this listener.
            slot = &sockets.m_user;
        } else if (socket.m_name == "keyvalue") {
            // Needed ahead of CheckPort, which would take the 0 as "any port" and let the socket
            // through.
            if (kvPort == 0) {
                Refuse(
                    fmt::format("a socket is handed as 'keyvalue' (port {}), and VelKeyValueSrvPort is 0 "
                                "(no key-value store)",
                                socket.m_port));
            }
            CheckPort(socket, "VelKeyValueSrvPort", kvPort);
            slot = &sockets.m_keyValue;
        } else {
            Refuse(
                fmt::format("a socket is handed as '{}' (port {}): the service takes 'desktop', 'user' and "
                            "'keyvalue'",
                            socket.m_name, socket.m_port));
        }
        // Refuse never returns, so slot is set on reaching this line. A slot filled by an earlier
        // socket of the same name is refused, not overwritten.
        if (*slot) Refuse(fmt::format("more than one socket is handed as '{}'", socket.m_name));
        *slot = socket.m_fd;
    }
    return sockets;
}

}  // namespace AppVdi::WinService
