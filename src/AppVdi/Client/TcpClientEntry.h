#pragma once

// The endpoint side on its own over TCP: the run mode "VdiTcpClient" and the mode
// "TcpClient" of "app" run it.

#include "Utils/AppEntry.h"

namespace AppVdi::Client {

// args: an optional "<host>:<port>" of the host's media-bridge-control server (else
// VelVdiCliTcpServer). Returns once the client has ended: 0, 1 without an address.
int VdiTcpClientEntry(const Utils::ArgStringList& args);

}  // namespace AppVdi::Client
