#pragma once

// The WebSocket echo server of the run mode "WebSocketServer", for other run modes that
// want to see who connects to it.

#include <functional>

#include "ObNet/HostAddr.h"
#include "Utils/AppEntry.h"

namespace ObWsTests {

// Called on the server's thread for each connection that is up, with both of its ends
// (ours first); the server waits for it.
using EchoConnectionFn = std::function<void(const ObNet::HostAddr& local, const ObNet::HostAddr& remote)>;

// Runs the echo server with the run mode's parameters ([port [host [true [seconds]]]]) on
// the thread "WebSocketThread" until a key (on a terminal), SIGINT, SIGTERM, a server
// error or the given seconds end it. 0 after a clean stop, 1 after a server error, 2 for
// bad parameters.
int RunWebSocketEchoServer(const Utils::ArgStringList& args, const EchoConnectionFn& onConnection);

}  // namespace ObWsTests
