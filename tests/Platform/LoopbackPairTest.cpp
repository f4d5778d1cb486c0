#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/LoopbackPair.h"

namespace {

sockaddr_in End(int fd, bool peer) {
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &size)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    EXPECT_EQ(rc, 0);
    return addr;
}

bool Same(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

std::string ReadSome(int fd) {
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The two ends are one loopback connection, each end the other's peer, carrying bytes both
// ways as any connection: what a started process is handed is an ordinary TCP socket.
TEST(LoopbackPair, TheEndsAreOneConnectionBothWays) {
    const Platform::LoopbackPair pair = Platform::MakeLoopbackPair();
    ASSERT_TRUE(pair.m_ours && pair.m_theirs);
    EXPECT_TRUE(Same(End(pair.m_ours.Get(), true), End(pair.m_theirs.Get(), false)));
    EXPECT_TRUE(Same(End(pair.m_theirs.Get(), true), End(pair.m_ours.Get(), false)));
    EXPECT_EQ(End(pair.m_ours.Get(), false).sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    for (const int fd : {pair.m_ours.Get(), pair.m_theirs.Get()}) {
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        EXPECT_NE(noDelay, 0);
    }
    ASSERT_EQ(::write(pair.m_theirs.Get(), "up", 2), 2);
    EXPECT_EQ(ReadSome(pair.m_ours.Get()), "up");
    ASSERT_EQ(::write(pair.m_ours.Get(), "down", 4), 4);
    EXPECT_EQ(ReadSome(pair.m_theirs.Get()), "down");
}

// Nothing listens once the pair is made: no other process can reach the port it was made on.
TEST(LoopbackPair, NoPortStaysOpen) {
    const Platform::LoopbackPair pair = Platform::MakeLoopbackPair();
    const sockaddr_in made = End(pair.m_ours.Get(), false);
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0);
    const int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&made), sizeof made);
    const int error = errno;
    ::close(probe);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error, ECONNREFUSED);
}

}  // namespace
