/*
 * Renders the server options as one line of text.
 */
#include "ObWebSock/WebSockSrvOptions.h"

#include <fmt/format.h>

#include "ObWebSock/details/WsBeastUtils.h"

namespace ObWebSock {

std::string WebSockSrvOptions::ToString() const {
    // Only the pointer is tested, not the descriptor in it; m_listenAddr is left out here because
    // the handed socket is served instead.
    if (m_handedSocket) {
        return fmt::format("Handed listening socket serverName '{}' has SSL cfg '{}'", m_serverName,
                           m_sslCfg ? "true" : "false");
    }
    return fmt::format("Address to listen '{}' serverName '{}' has SSL cfg '{}'", details::AddrDetailsText(m_listenAddr),
                       m_serverName, m_sslCfg ? "true" : "false");
}

}  // namespace ObWebSock
