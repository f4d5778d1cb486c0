#pragma once

// The two addresses of the endpoint side, from its configuration and command line.

#include <optional>
#include <string>

#include "ObNet/HostAddr.h"
#include "Utils/AppEntry.h"

namespace AppVdi::Client {

// An address the endpoint side cannot run with: the run does not start.
class ClientAddressError : public Utils::AppEntry::StartError {
public:
    using Utils::AppEntry::StartError::StartError;
};

// The media WebSocket server's listen address. Without a configured text: 127.0.0.1 at a
// port the system picks. A text is "<port>" (on 127.0.0.1) or "<host>:<port>", either
// optionally after a scheme and "://"; the scheme "wss" (any case) asks for TLS, which
// this server does not offer. Throws ClientAddressError for "wss" and for a bad address.
ObNet::HostAddr MediaListenAddr(const std::optional<std::string>& configured);

// The endpoint side's external-command port: the media listen address's port + 5, none when
// the system picks that port (no text, or port 0). Throws ClientAddressError as
// MediaListenAddr does, and for a command port past 65535.
std::optional<int> EndpointExtCmdPort(const std::optional<std::string>& configured);

// The host's media-bridge-control server as "<host>:<port>": the command line's text when
// given, else the configuration's (VelVdiCliTcpServer) when written in the file; none when
// neither names one. Throws ClientAddressError for a text that is no such address.
std::optional<ObNet::HostAddr> ServerAddr(const std::optional<std::string>& argument,
                                          const std::optional<std::string>& configured);

}  // namespace AppVdi::Client
