#pragma once

// A TCP socket its owner closed with nothing unread is soon only a remnant in the kernel,
// without the byte counts a live socket reports. It becomes one when the far end acknowledges
// its close, which the far end may delay: a test of what is read from such a socket waits
// for the remnant first, or it may ask the live socket instead.

#include <netinet/in.h>
#include <sys/socket.h>

#include "Platform/LinuxImpl/TcpSockDiag.h"
#include "Support/Latch.h"

namespace Testing {

// The two ends of a connected IPv4 socket, taken before it is closed.
struct TcpEnds {
    sockaddr_in m_local{};
    sockaddr_in m_remote{};
};

inline TcpEnds EndsOf(int fd) {
    TcpEnds ends;
    socklen_t size = sizeof ends.m_local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.m_local), &size);
    size = sizeof ends.m_remote;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.m_remote), &size);
    return ends;
}

// True once the closed socket at `ends` is a remnant (within the latch's patience).
inline bool EventuallyAClosedRemnant(const TcpEnds& ends) {
    return Eventually([&ends] {
        return Win32::details::SockDiagLookup(ends.m_local.sin_addr.s_addr, ends.m_local.sin_port,
                                              ends.m_remote.sin_addr.s_addr, ends.m_remote.sin_port)
            .m_closedWithNothingUnread;
    });
}

}  // namespace Testing
