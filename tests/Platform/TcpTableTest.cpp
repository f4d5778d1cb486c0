#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ESS/Exceptions.h"
#include "Platform/LinuxImpl/TcpTable.h"
#include "Platform/TcpStreamProgress.h"
#include "Support/ClosedTcpRemnant.h"

namespace {

using Win32::TcpRow;

std::uint32_t Addr(const char* text) {
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &a), 1);
    return a.s_addr;
}
std::uint32_t Port(std::uint16_t port) { return htons(port); }

const char* const c_tcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:2766 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 6200 1 0000 100 0 0 10 0\n"
    "   1: 0100007F:2766 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 6201 1 0000 20 4 30 10 -1\n"
    "   2: 0100007F:C350 0100007F:2766 01 00000000:00000000 00:00000000 00000000  1000        0 6202 1 0000 20 4 30 10 -1\n"
    "   3: 0A00020F:D431 5DB8D822:01BB 06 00000000:00000000 03:00000ABC 00000000     0        0 0 3 0000\n"
    "   4: garbage line\n"
    "   5: 0100007F:2766 0100007F:C350 7F 00000000:00000000 00:00000000 00000000  1000        0 6203 1\n";

const char* const c_tcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:1F90 0000000000000000FFFF00000100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 7100 1\n"
    "   1: 00000000000000000000000001000000:1F90 00000000000000000000000001000000:9C41 01 00000000:00000000 00:00000000 00000000  1000        0 7101 1\n"
    "   2: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 7102 1\n";

TEST(TcpTable, TheKernelTablesParseIntoRowsInNetworkByteOrder) {
    const auto v4 = Win32::details::ParseProcNetTcp(c_tcp, false);
    ASSERT_EQ(v4.size(), 4u);
    EXPECT_EQ(v4[0].m_row, (TcpRow{Win32::c_tcpListen, Addr("127.0.0.1"), Port(10086), 0, 0, 0}));
    EXPECT_EQ(v4[0].m_inode, 6200u);
    EXPECT_EQ(v4[1].m_row, (TcpRow{Win32::c_tcpEstab, Addr("127.0.0.1"), Port(10086), Addr("127.0.0.1"), Port(50000), 0}));
    EXPECT_EQ(v4[2].m_row, (TcpRow{Win32::c_tcpEstab, Addr("127.0.0.1"), Port(50000), Addr("127.0.0.1"), Port(10086), 0}));
    EXPECT_EQ(v4[3].m_row, (TcpRow{Win32::c_tcpTimeWait, Addr("15.2.0.10"), Port(54321), Addr("34.216.184.93"), Port(443), 0}));
    EXPECT_EQ(v4[3].m_inode, 0u);
    // The socket's account, which stays whoever holds the socket later.
    EXPECT_EQ(v4[1].m_uid, 1000u);
    EXPECT_EQ(v4[3].m_uid, 0u);

    // Only IPv4-mapped rows of the IPv6 table are IPv4 connections.
    const auto v6 = Win32::details::ParseProcNetTcp(c_tcp6, true);
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0].m_row, (TcpRow{Win32::c_tcpEstab, Addr("127.0.0.1"), Port(8080), Addr("127.0.0.1"), Port(40000), 0}));
    EXPECT_EQ(v6[0].m_inode, 7100u);

    EXPECT_TRUE(Win32::details::ParseProcNetTcp("", false).empty());
}

TEST(TcpTable, KernelStatesMapToTheTableStates) {
    const std::pair<unsigned, std::uint32_t> cases[] = {
        {0x01, Win32::c_tcpEstab},    {0x02, Win32::c_tcpSynSent},  {0x03, Win32::c_tcpSynRcvd},
        {0x04, Win32::c_tcpFinWait1}, {0x05, Win32::c_tcpFinWait2}, {0x06, Win32::c_tcpTimeWait},
        {0x07, Win32::c_tcpClosed},   {0x08, Win32::c_tcpCloseWait}, {0x09, Win32::c_tcpLastAck},
        {0x0A, Win32::c_tcpListen},   {0x0B, Win32::c_tcpClosing},  {0x00, 0u},
        {0x0D, 0u},
    };
    for (const auto& [kernel, table] : cases) EXPECT_EQ(Win32::details::TcpStateFromKernel(kernel), table) << kernel;
}

TEST(TcpTable, OwnersJoinBySocketInodeAndRowsComeSorted) {
    EXPECT_EQ(Win32::details::SocketInodeFromLink("socket:[6201]"), 6201u);
    EXPECT_EQ(Win32::details::SocketInodeFromLink("socket:[]"), std::nullopt);
    EXPECT_EQ(Win32::details::SocketInodeFromLink("pipe:[6201]"), std::nullopt);
    EXPECT_EQ(Win32::details::SocketInodeFromLink("socket:[62x]"), std::nullopt);
    EXPECT_EQ(Win32::details::SocketInodeFromLink("/dev/null"), std::nullopt);

    const auto rows = Win32::details::JoinOwners(Win32::details::ParseProcNetTcp(c_tcp, false), {{6201, 11}, {6202, 22}, {0, 33}});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].m_localAddr, Addr("15.2.0.10"));
    EXPECT_EQ(rows[0].m_owningPid, 0u);
    EXPECT_EQ(rows[1].m_state, Win32::c_tcpListen);
    EXPECT_EQ(rows[1].m_owningPid, 0u);
    EXPECT_EQ(rows[2].m_owningPid, 11u);
    EXPECT_EQ(rows[3].m_owningPid, 22u);

    // The full 4-tuple decides; a port alone does not.
    EXPECT_EQ(Win32::FindTcpConnectionOwner(rows, Addr("127.0.0.1"), Port(10086), Addr("127.0.0.1"), Port(50000)), 11u);
    EXPECT_EQ(Win32::FindTcpConnectionOwner(rows, Addr("127.0.0.1"), Port(50000), Addr("127.0.0.1"), Port(10086)), 22u);
    EXPECT_EQ(Win32::FindTcpConnectionOwner(rows, Addr("127.0.0.1"), Port(10086), Addr("127.0.0.1"), Port(50001)), std::nullopt);
    EXPECT_EQ(Win32::FindTcpConnectionOwner(rows, Addr("127.0.0.2"), Port(10086), Addr("127.0.0.1"), Port(50000)), std::nullopt);
    EXPECT_EQ(Win32::FindTcpConnectionOwner(rows, Addr("127.0.0.1"), Port(10086), 0, 0), std::nullopt);
    EXPECT_TRUE(Win32::details::JoinOwners({}, {}).empty());
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    operator int() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

sockaddr_in Name(int fd, bool peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    EXPECT_EQ(peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    return a;
}

int ListeningSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = Loopback(0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    return fd;
}

int ConnectedTo(sockaddr_in addr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

// A listener of this process with one connection from a client of this process.
struct LoopbackPair {
    Fd server{ListeningSocket()};
    sockaddr_in serverAddr = Name(server, false);
    Fd client{ConnectedTo(serverAddr)};
    Fd accepted{::accept4(server, nullptr, nullptr, SOCK_CLOEXEC)};
};

TEST(TcpTable, ALiveLoopbackConnectionIsFoundWithItsOwner) {
    const LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    const sockaddr_in& serverAddr = pair.serverAddr;
    const Fd& accepted = pair.accepted;

    const sockaddr_in local = Name(accepted, false);
    const sockaddr_in peer = Name(accepted, true);
    const auto rows = Win32::ListTcpConnections();
    const auto self = static_cast<std::uint32_t>(::getpid());
    EXPECT_EQ(Win32::FindTcpConnectionOwner(rows, local.sin_addr.s_addr, local.sin_port, peer.sin_addr.s_addr, peer.sin_port), self);
    EXPECT_EQ(Win32::FindTcpConnectionOwner(rows, peer.sin_addr.s_addr, peer.sin_port, local.sin_addr.s_addr, local.sin_port), self);
    // Looked up alone, without the whole table: the same owner, and none for a connection that is not there.
    EXPECT_EQ(Win32::FindTcpConnectionOwner(local.sin_addr.s_addr, local.sin_port, peer.sin_addr.s_addr, peer.sin_port), self);
    EXPECT_EQ(Win32::FindTcpConnectionOwner(peer.sin_addr.s_addr, peer.sin_port, local.sin_addr.s_addr, local.sin_port), self);
    EXPECT_EQ(Win32::FindTcpConnectionOwner(local.sin_addr.s_addr, local.sin_port, peer.sin_addr.s_addr, 0), std::nullopt);
    const bool listening = std::any_of(rows.begin(), rows.end(), [&](const TcpRow& r) {
        return r.m_state == Win32::c_tcpListen && r.m_localPort == serverAddr.sin_port && r.m_owningPid == self;
    });
    EXPECT_TRUE(listening);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const TcpRow& a, const TcpRow& b) {
        return ntohl(a.m_localAddr) < ntohl(b.m_localAddr);
    }));
}

TEST(TcpTable, OneConnectionIsFoundByItsFullFourTupleWithTheOwnersSocket) {
    const LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    const sockaddr_in& serverAddr = pair.serverAddr;
    const int client = pair.client;
    const sockaddr_in ours = Name(pair.accepted, false);
    const sockaddr_in peer = Name(pair.accepted, true);

    // The client's end: its local side is our remote one.
    const auto found = Win32::FindTcpConnection(peer.sin_addr.s_addr, peer.sin_port, ours.sin_addr.s_addr, ours.sin_port);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->m_pid, static_cast<std::uint32_t>(::getpid()));
    char link[64] = {};
    ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(client)).c_str(), link, sizeof link - 1), 0);
    EXPECT_EQ(Win32::details::SocketInodeFromLink(link), found->m_inode);
    EXPECT_TRUE(Win32::ProcessHoldsSocket(found->m_pid, found->m_inode));
    EXPECT_FALSE(Win32::ProcessHoldsSocket(found->m_pid, 0));
    EXPECT_FALSE(Win32::ProcessHoldsSocket(static_cast<std::uint32_t>(::getppid()), found->m_inode));

    // The same local end with another remote end, or the listener's port alone: nothing.
    EXPECT_FALSE(Win32::FindTcpConnection(peer.sin_addr.s_addr, peer.sin_port, ours.sin_addr.s_addr, htons(1)));
    EXPECT_FALSE(Win32::FindTcpConnection(serverAddr.sin_addr.s_addr, serverAddr.sin_port, 0, 0));
}

// The accepted side of the pair, looked up by its 4-tuple, is this process's.
void ExpectFoundAsThisProcess(const LoopbackPair& pair) {
    const sockaddr_in ours = Name(pair.accepted, false);
    const sockaddr_in peer = Name(pair.accepted, true);
    const auto found =
        Win32::FindTcpConnection(peer.sin_addr.s_addr, peer.sin_port, ours.sin_addr.s_addr, ours.sin_port);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->m_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(Win32::ProcessHoldsSocket(found->m_pid, found->m_inode));
}

TEST(TcpTable, ASocketBehindHundredsOfDescriptorsIsStillFound) {
    // Enough descriptors that the owner's fd folder takes several reads: the socket comes
    // after all of them.
    std::vector<std::unique_ptr<Fd>> filler;
    for (int i = 0; i < 500; ++i) filler.push_back(std::make_unique<Fd>(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    ASSERT_GE(*filler.back(), 500);
    const LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    ExpectFoundAsThisProcess(pair);
}

TEST(TcpTable, ASocketAboveGapsInTheDescriptorsIsStillFound) {
    // Descriptors are read one by one from 0 while they exist; a gap below the socket
    // sends the scan to the folder's listing, which must still reach it.
    std::vector<std::unique_ptr<Fd>> filler;
    for (int i = 0; i < 40; ++i) filler.push_back(std::make_unique<Fd>(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    const LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    ASSERT_GT(pair.accepted, *filler.back());
    for (std::size_t i = 0; i < filler.size(); i += 3) filler[i].reset();
    ExpectFoundAsThisProcess(pair);
}

}  // namespace

// The counts that tell whether a local peer has read a message: what one end wrote, and what
// the other end's program took out of its socket, which lags until it reads.
// Made on a thread of its own whose file-system uid is uid's: the kernel records the socket
// as uid's, as if that account had made it (root only).
template <class F>
auto AsAccount(std::uint32_t uid, F make) {
    decltype(make()) made{};
    std::thread([&] {
        if (::setfsuid(uid) < 0) return;
        made = make();
        ::setfsuid(0);
    }).join();
    return made;
}

// Who answers a connection of ours: the account of the socket listening where it went, and
// once the server's end is accepted, the account of the process that accepted it.
TEST(TcpTable, TheServerOfAConnectionIsTheListenersAccountThenTheAcceptingOne) {
    const auto own = static_cast<std::uint32_t>(::geteuid());
    Fd server{ListeningSocket()};
    const sockaddr_in serverAddr = Name(server, false);
    const Fd client{ConnectedTo(serverAddr)};
    const sockaddr_in ours = Name(client, false);
    const auto ask = [&] {
        return Win32::ServerOfConnection(ours.sin_addr.s_addr, ours.sin_port, serverAddr.sin_addr.s_addr,
                                         serverAddr.sin_port);
    };
    Win32::ServerAccounts found = ask();
    EXPECT_EQ(found.m_listener, own);
    EXPECT_EQ(found.m_acceptedBy, std::nullopt);  // in the queue: the kernel names no account yet
    const Fd accepted{::accept4(server, nullptr, nullptr, SOCK_CLOEXEC)};
    found = ask();
    EXPECT_EQ(found.m_listener, own);
    EXPECT_EQ(found.m_acceptedBy, own);
    ::close(server.Release());
    EXPECT_EQ(ask().m_listener, std::nullopt);  // nothing listens there any more

    if (own != 0) GTEST_SKIP() << "another account's sockets need root";
    constexpr std::uint32_t c_nobody = 65534;
    // A listener of another account, bound to any address, and one of ours whose connection
    // another account accepted.
    const Fd others{AsAccount(c_nobody, [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        return ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && ::listen(fd, 1) == 0 ? fd : -1;
    })};
    ASSERT_GE(others, 0);
    const sockaddr_in othersAddr = Loopback(ntohs(Name(others, false).sin_port));
    const Fd toOthers{ConnectedTo(othersAddr)};
    const sockaddr_in fromUs = Name(toOthers, false);
    found = Win32::ServerOfConnection(fromUs.sin_addr.s_addr, fromUs.sin_port, othersAddr.sin_addr.s_addr,
                                      othersAddr.sin_port);
    EXPECT_EQ(found.m_listener, c_nobody);
    EXPECT_EQ(found.m_acceptedBy, std::nullopt);

    const Fd ourServer{ListeningSocket()};
    const sockaddr_in ourServerAddr = Name(ourServer, false);
    const Fd ourClient{ConnectedTo(ourServerAddr)};
    const Fd acceptedByOthers{
        AsAccount(c_nobody, [&] { return ::accept4(ourServer, nullptr, nullptr, SOCK_CLOEXEC); })};
    const sockaddr_in ourEnd = Name(ourClient, false);
    found = Win32::ServerOfConnection(ourEnd.sin_addr.s_addr, ourEnd.sin_port, ourServerAddr.sin_addr.s_addr,
                                      ourServerAddr.sin_port);
    EXPECT_EQ(found.m_listener, 0u);
    EXPECT_EQ(found.m_acceptedBy, c_nobody);
}

TEST(TcpStreamProgress, CountsWhatOneEndWroteAndWhatTheLocalPeerRead) {
    const LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    EXPECT_EQ(Platform::TcpBytesWritten(pair.client), 0u);
    EXPECT_EQ(Platform::TcpBytesReadByLocalPeer(pair.client), 0u);

    const std::string data(1000, 'x');
    ASSERT_EQ(::send(pair.client, data.data(), data.size(), 0), 1000);
    EXPECT_EQ(Platform::TcpBytesWritten(pair.client), 1000u);
    EXPECT_EQ(Platform::TcpBytesReadByLocalPeer(pair.client), 0u) << "nothing read yet";

    char buffer[300];
    ASSERT_EQ(::recv(pair.accepted, buffer, sizeof buffer, MSG_WAITALL), 300);
    EXPECT_EQ(Platform::TcpBytesReadByLocalPeer(pair.client), 300u);
    // The other direction counts on its own.
    EXPECT_EQ(Platform::TcpBytesWritten(pair.accepted), 0u);
    EXPECT_EQ(Platform::TcpBytesReadByLocalPeer(pair.accepted), 0u);
}

// A peer that read everything and closed its end has read all that reached it.
TEST(TcpStreamProgress, APeerThatClosedWithNothingUnreadReadAllThatReachedIt) {
    LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    const std::string data(100, 'x');
    ASSERT_EQ(::send(pair.client, data.data(), data.size(), 0), 100);
    char buffer[100];
    ASSERT_EQ(::recv(pair.accepted, buffer, sizeof buffer, MSG_WAITALL), 100);
    const Testing::TcpEnds peer = Testing::EndsOf(pair.accepted);
    ::close(pair.accepted.Release());
    ASSERT_EQ(::recv(pair.client, buffer, sizeof buffer, 0), 0) << "its end is closed";
    ASSERT_TRUE(Testing::EventuallyAClosedRemnant(peer));
    EXPECT_EQ(Platform::TcpBytesReadByLocalPeer(pair.client), 100u);
}

// A peer whose socket was reset (closed with data unread, as a killed process's is), or a
// socket that is not connected, gives no count.
TEST(TcpStreamProgress, NoCountWithoutALivePeer) {
    LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    const std::string data(100, 'x');
    ASSERT_EQ(::send(pair.client, data.data(), data.size(), 0), 100);
    const linger hard{1, 0};
    ASSERT_EQ(::setsockopt(pair.accepted, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    ::close(pair.accepted.Release());
    EXPECT_EQ(Platform::TcpBytesReadByLocalPeer(pair.client), std::nullopt);
    EXPECT_EQ(Platform::TcpBytesWritten(-1), std::nullopt);
    EXPECT_EQ(Platform::TcpBytesReadByLocalPeer(pair.server), std::nullopt) << "a listener has no peer";
}
