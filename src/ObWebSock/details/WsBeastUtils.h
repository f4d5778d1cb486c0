#pragma once

#include <map>
#include <optional>
#include <string>

#include "ObNet/HostAddr.h"

namespace ObWebSock {
struct WebSockOptions;
}

namespace ObWebSock::details {

// "?k1=v1&k2=v2" in key order (empty for no parameters), keys and values percent-encoded
// (RFC 3986 unreserved characters stay). An empty key is a precondition failure.
std::string CombineQueryParams(const std::map<std::string, std::string>& params);

// The Host header of a handshake: "host:port", an IPv6 host in brackets.
std::string MakeHostHeader(const ObNet::HostAddr& remote);

// Why the options cannot make a handshake request (a query parameter or header with CR
// or LF, an empty header name, a TLS configuration), or nothing when they can.
std::optional<std::string> RefuseHandshakeInput(const WebSockOptions& options);

}  // namespace ObWebSock::details

namespace ObWebSock::details {

// "Host: <host> Service: <service> Port: <port>", the address as the logs show it.
std::string AddrDetailsText(const ObNet::HostAddr& addr);

}  // namespace ObWebSock::details
