#pragma once

// The peer check of a TCP server that only this process's own clients may use (the
// in-process endpoint side's link): the connection's owner, found from its full 4-tuple,
// must be this process.

#include "ObNet/HostAddr.h"

namespace AppVdi::ServerCommon {

// local: our end; peer: the caller's. False when the owner is another process or unknown.
bool OwnProcessPeer(const ObNet::HostAddr& local, const ObNet::HostAddr& peer);

}  // namespace AppVdi::ServerCommon
