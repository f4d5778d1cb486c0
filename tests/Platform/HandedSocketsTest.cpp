/*
 * Checks how a process takes over listening sockets from the manager that started it.
 * PlanHandedSockets judges the LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES values without touching a
 * descriptor, and ListeningSocketFault then examines a real descriptor and reports its port. Both
 * describe a problem in words instead of throwing.
 */
#include "Platform/HandedSockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/UniqueFd.h"

namespace {

using Platform::UniqueFd;
using Platform::details::ListeningSocketFault;
using Platform::details::PlanHandedSockets;

TEST(HandedSockets, TheVariablesGiveTheNamesOfTheDescriptorsHandedToThisProcess) {
    const std::optional<std::string> none;
    const struct {
        std::optional<std::string> pid, fds, names;
        std::vector<std::string> planned;
        std::string error;
    } cases[] = {
        {none, none, none, {}, ""},  // not started by a manager
        {"42", "3", "desktop:user:keyvalue", {"desktop", "user", "keyvalue"}, ""},
        {"42", "2", none, {"unknown", "unknown"}, ""},  // names are optional
        {"43", "3", "desktop:user:keyvalue", {}, ""},   // handed to another process
        {"42", "0", "", {}, ""},
        {"42", none, "desktop", {}, ""},
        {"x", "1", "desktop", {}, "LISTEN_PID 'x' is no process id"},
        {"42", "-1", none, {}, "LISTEN_FDS '-1' is no count of descriptors"},
        {"42", "99999", none, {}, "LISTEN_FDS '99999' is no count of descriptors"},
        {"42", "2", "desktop", {}, "LISTEN_FDNAMES 'desktop' names 1 descriptors, LISTEN_FDS counts 2"},
        {"42", "1", "desktop:", {}, "LISTEN_FDNAMES 'desktop:' names 2 descriptors, LISTEN_FDS counts 1"},
    };
    // 42 stands for this process's own id. Variables meant for 43 are thus ignored without an
    // error, while malformed ones are reported. Names are split at each colon, so "desktop:"
    // counts as two, the second being empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid.value_or("-") + " " + c.fds.value_or("-") + " " + c.names.value_or("-"));
        const Platform::details::HandedPlan plan = PlanHandedSockets(c.pid, c.fds, c.names, 42);
        EXPECT_EQ(plan.m_names, c.planned);
        EXPECT_EQ(plan.m_error, c.error);
    }
}

TEST(HandedSockets, OnlyAListeningTcpSocketIsServed) {
    UniqueFd listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listening.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t size = sizeof addr;
    // The bind asked for port 0, which lets the kernel pick a free one, so the chosen port has to
    // be read back.
    ASSERT_EQ(::getsockname(listening.Get(), reinterpret_cast<sockaddr*>(&addr), &size), 0);
    std::uint16_t port = 0;
    // A bound socket is not enough; the same descriptor passes once listen has been called.
    EXPECT_EQ(ListeningSocketFault(listening.Get(), port), "is not listening");
    ASSERT_EQ(::listen(listening.Get(), 1), 0);
    EXPECT_EQ(ListeningSocketFault(listening.Get(), port), std::nullopt);
    // The port is reported in host byte order, hence the ntohs on the socket's own value.
    EXPECT_EQ(port, ntohs(addr.sin_port));

    // This one fails by its type and the next by its family, with the same message.
    const UniqueFd datagram(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(ListeningSocketFault(datagram.Get(), port), "is not a TCP socket of IPv4 or IPv6");
    const UniqueFd local(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(ListeningSocketFault(local.Get(), port), "is not a TCP socket of IPv4 or IPv6");
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const UniqueFd reading(pipeFds[0]), writing(pipeFds[1]);
    EXPECT_EQ(ListeningSocketFault(reading.Get(), port), "is not a socket");
    EXPECT_EQ(ListeningSocketFault(-1, port), "is not open");
}

}  // namespace
