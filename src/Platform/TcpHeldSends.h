#pragma once

// Small messages of a burst sent in few TCP segments on a socket with TCP_NODELAY: each
// send of the burst but the first goes with MSG_MORE (the kernel keeps it back while it fills
// less than a segment), and one push sends what was kept once the burst is over.
//
// Usage (fd: a connected TCP socket):
//     const bool holds = Platform::TcpSendsAtOnce(fd);   // once: only such a socket holds back
//     ::sendmsg(fd, &first, MSG_DONTWAIT);
//     ::sendmsg(fd, &next, MSG_DONTWAIT | MSG_MORE);     // ... the rest of the burst
//     Platform::TcpPushHeld(fd);                         // as the burst ends

namespace Platform {

// Whether fd has TCP_NODELAY set (false for a socket that is not TCP).
bool TcpSendsAtOnce(int fd);

// Sends what fd keeps back from sends made with MSG_MORE. Only for a socket with
// TCP_NODELAY: the push sets it again.
void TcpPushHeld(int fd);

}  // namespace Platform
