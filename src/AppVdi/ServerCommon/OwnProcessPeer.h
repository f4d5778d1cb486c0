#pragma once

// The peer check of a TCP server that only this process's own clients may use (the
// in-process endpoint side's link): the caller's socket, found from the connection's full
// 4-tuple, must be one of this process's descriptors. Only this process's own descriptors
// are read (/proc/self/fd), never another process's, so the check costs the same whatever
// other processes of any account hold: cheap enough for the thread that takes the link.

#include "ObNet/HostAddr.h"

namespace AppVdi::ServerCommon {

// local: our end; peer: the caller's. False when this process does not hold the caller's
// end, or no established connection has these ends.
bool OwnProcessPeer(const ObNet::HostAddr& local, const ObNet::HostAddr& peer);

}  // namespace AppVdi::ServerCommon
