#pragma once

#include <string>

#include "ObNet/HostAddr.h"

namespace ObWebSock {
struct WebSockOptions;
}

namespace ObWebSock::details {

// What a resolve needs, kept alive by the pending resolve.
struct AddrArgs {
    explicit AddrArgs(const WebSockOptions& options);

    std::string m_hostName;
    std::string m_service;  // the port as decimal text
};

// What the handshake needs, kept alive by the pending handshake.
struct HandshakeArgs {
    HandshakeArgs(const ObNet::HostAddr& remote, const ObNet::HostAddr& local, const WebSockOptions& options);

    std::string m_hostHeader;  // "host:port" of the peer, IPv6 in brackets
    std::string m_target;      // "/" + the query
    ObNet::HostAddr m_remAddr;
    ObNet::HostAddr m_locAddr;
};

}  // namespace ObWebSock::details
