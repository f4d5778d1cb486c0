#pragma once

#include "ObNet/HostAddr.h"

namespace ObWebSock {

// Both ends of a connection.
struct SockAddrInfo {
    ObNet::HostAddr m_local;
    ObNet::HostAddr m_remote;
};

}  // namespace ObWebSock
