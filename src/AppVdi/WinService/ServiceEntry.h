#pragma once

// The host service process ("app modeService"): the desktop applications' sessions with
// their user processes (HostService) and the key-value store, on the message thread
// "ServiceSrv", configured from "service_config.ini" beside the executable. Run as root,
// as the systemd unit does (starting user processes in other accounts needs it); run by
// another account it serves that account's callers only and also ends on a key press. It
// ends on an exit request ("--request-exit"), SIGTERM or SIGINT, each session's connections
// closed with a close frame first (HostService::Stop), or at once when another instance
// runs; in debug mode the option DoCrashJSON crashes it on purpose.

#include <string>

namespace AppVdi::WinService {

// The "SrvJs" port from the text of VelVdiWebSocketListenPort: exactly one port number
// from 0 to 65535 (0: the system picks one), else Utils::AppEntry::StartError.
int ServiceJsPort(const std::string& text);

// Returns 0 once the service has stopped, 2 (as a start-up failure) when another service
// runs ("other instance is detected!"). A "SrvJs" port (VelVdiWebSocketListenPort) that
// is not one port number, sockets handed by the service manager that it cannot serve as
// configured (ServiceSocketsFrom), and a listener that cannot listen (its port held by another
// process: logged as an Error naming the port, the service stopping before it serves) are
// Utils::AppEntry::StartError.
int ServiceMode();

}  // namespace AppVdi::WinService
