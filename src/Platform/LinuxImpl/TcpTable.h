#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "Platform/LinuxImpl/AccountProcesses.h"

namespace Win32 {

// Connection states, numbered as the Windows TCP table numbers them.
enum TcpState : std::uint32_t {
    c_tcpClosed = 1,
    c_tcpListen = 2,
    c_tcpSynSent = 3,
    c_tcpSynRcvd = 4,
    c_tcpEstab = 5,
    c_tcpFinWait1 = 6,
    c_tcpFinWait2 = 7,
    c_tcpCloseWait = 8,
    c_tcpClosing = 9,
    c_tcpLastAck = 10,
    c_tcpTimeWait = 11,
    c_tcpDeleteTcb = 12,
};

// One IPv4 connection. Addresses and ports in network byte order (a port in the low
// 16 bits); the owner is 0 when no process of ours can be seen holding the socket.
struct TcpRow {
    std::uint32_t m_state = 0;
    std::uint32_t m_localAddr = 0;
    std::uint32_t m_localPort = 0;
    std::uint32_t m_remoteAddr = 0;
    std::uint32_t m_remotePort = 0;
    std::uint32_t m_owningPid = 0;

    bool operator==(const TcpRow&) const = default;
};

// The host's IPv4 connections, IPv4-mapped ones of dual-stack sockets included, sorted by
// local then remote address and port, each with the process holding its socket. Throws
// ESS::Exception when the kernel's table cannot be read.
std::vector<TcpRow> ListTcpConnections();

// The owner of the established connection with exactly this 4-tuple (network byte
// order, as in TcpRow); nothing when there is none or its owner is not known.
std::optional<std::uint32_t> FindTcpConnectionOwner(const std::vector<TcpRow>& rows, std::uint32_t localAddr,
                                                    std::uint32_t localPort, std::uint32_t remoteAddr,
                                                    std::uint32_t remotePort);

// One established connection and the process holding its socket.
struct TcpConnectionOwner {
    std::uint32_t m_pid = 0;
    std::uint64_t m_inode = 0;  // the socket's inode, to check the owner still holds it
};

// The owner of the established connection with exactly this 4-tuple (network byte order),
// asked of the kernel for this one connection (its whole table only where it cannot
// answer): the scan of the processes' descriptors looks at the processes of the socket's
// account first and stops at the first process holding the socket. Nothing when there is
// no such connection or no process of ours can be seen holding it. Throws as
// ListTcpConnections when the tables are read and cannot be.
std::optional<TcpConnectionOwner> FindTcpConnection(std::uint32_t localAddr, std::uint32_t localPort,
                                                    std::uint32_t remoteAddr, std::uint32_t remotePort);

// Whether the process has a descriptor on the socket with that inode (the scan stops at
// the first); false too when its descriptors cannot be read.
bool ProcessHoldsSocket(std::uint32_t pid, std::uint64_t inode);

// The same for this process, from its own descriptors alone (/proc/self/fd): what it costs
// depends on this process only.
bool ThisProcessHoldsSocket(std::uint64_t inode);

// The socket of the established connection with exactly this 4-tuple (network byte order):
// its inode and the account the kernel recorded when the socket was made, which stays the
// same whoever holds the socket later. Nothing when there is no such connection. Throws as
// ListTcpConnections where the kernel cannot be asked directly and the tables cannot be read.
struct TcpSocketId {
    std::uint64_t m_inode = 0;
    std::uint32_t m_uid = 0;
};
std::optional<TcpSocketId> FindEstablishedSocket(std::uint32_t localAddr, std::uint32_t localPort,
                                                 std::uint32_t remoteAddr, std::uint32_t remotePort);

// Who answers a connection of ours to a local server (network byte order; ours: our end,
// server: its end), asked of the kernel for these sockets alone (its tables only where it
// cannot answer). A socket's account is the one the kernel records for it: for a listening
// socket the account that made it, for an accepted one the account of the process that
// accepted it; one not accepted yet tells nothing (the kernel gives it no account of its own).
// Throws as ListTcpConnections where the tables are read and cannot be.
struct ServerAccounts {
    // Of the socket listening where a new connection to the server's end goes now.
    std::optional<std::uint32_t> m_listener;
    // Of the server's end of this connection, once accepted.
    std::optional<std::uint32_t> m_acceptedBy;
};
ServerAccounts ServerOfConnection(std::uint32_t ourAddr, std::uint32_t ourPort, std::uint32_t serverAddr,
                                  std::uint32_t serverPort);

// When a look-up gives up; none: it runs to its end. An account can make the look-up of its
// own sockets long (many processes, many descriptors): a caller that must not wait for that
// names a time, or a budget of work: the processor time the calling thread spends from the
// deadline's making on (what the look-up itself read, not the time other threads and
// processes took the processors meanwhile), within a limit of time for a host too busy to
// give it that (the time the thread rested to its own share, Platform::RestToThreadShare, is
// not the host's: it does not count). Read on the thread that made it.
class ScanDeadline {
public:
    using Clock = std::chrono::steady_clock;
    ScanDeadline() = default;
    ScanDeadline(std::nullopt_t) {}  // NOLINT: as an empty optional
    ScanDeadline(Clock::time_point at) : m_at(at) {}  // NOLINT: a plain time
    // From now on, on the calling thread: work of its own, ending at the time limit at the latest.
    static ScanDeadline OfWork(std::chrono::nanoseconds work, std::chrono::nanoseconds limit);

    explicit operator bool() const { return m_at.has_value(); }
    // True once the time limit has passed, or the work its budget.
    [[nodiscard]] bool Passed() const;
    // The processor time the thread has spent since the deadline was made (zero for a plain time).
    [[nodiscard]] std::chrono::nanoseconds WorkDone() const;
    [[nodiscard]] std::optional<std::chrono::nanoseconds> WorkBudget() const { return m_work; }

private:
    std::optional<Clock::time_point> m_at;
    std::optional<std::chrono::nanoseconds> m_work;
    std::chrono::nanoseconds m_workFrom{0};    // the thread's processor time at the making
    std::chrono::nanoseconds m_restedFrom{0};  // and its rests
};

// Whether a process of the account would pass as a holder of its socket whatever it holds,
// from what was read to find it among the account's.
using HolderPassesFn = std::function<bool(std::uint32_t pid, const AccountProcess& process)>;

// The processes of the account (its real uid, AccountProcesses.h) with a descriptor on the
// socket, lowest pid first; processes of other accounts are not read. Each process that
// passesAsHolder does not vouch for is read to its end, so every such holder is listed; of
// those it vouches for, only the first found to hold the socket is (fewest descriptors read
// first): any of them would answer the same. Without passesAsHolder, every holder. Nothing
// when the deadline passed before the answer was complete. The clock is read between
// processes and every few dozen descriptors within one.
std::optional<std::vector<std::uint32_t>> ProcessesHoldingSocket(std::uint64_t inode, std::uint32_t account,
                                                                  const ScanDeadline& deadline = std::nullopt,
                                                                  const HolderPassesFn& passesAsHolder = {});

// The owner's pid alone (FindTcpConnection), for callers that need no inode.
std::optional<std::uint32_t> FindTcpConnectionOwner(std::uint32_t localAddr, std::uint32_t localPort,
                                                    std::uint32_t remoteAddr, std::uint32_t remotePort);

// The pieces, for tests.
namespace details {

struct ProcNetTcpEntry {
    TcpRow m_row;  // owner 0
    std::uint64_t m_inode = 0;
    std::uint32_t m_uid = 0;  // the socket's account
};

// The rows of a /proc/net/tcp text, or of a /proc/net/tcp6 text (ipv6) where only rows whose
// two addresses are IPv4-mapped are kept. Lines that do not parse are skipped.
std::vector<ProcNetTcpEntry> ParseProcNetTcp(std::string_view text, bool ipv6);

// The kernel's state number (01 established ... 0B closing) as a TcpState; 0 when unknown.
std::uint32_t TcpStateFromKernel(unsigned kernelState);

// "socket:[12345]" -> 12345.
std::optional<std::uint64_t> SocketInodeFromLink(std::string_view link);

// Fills the owners from an inode -> pid map and sorts the rows.
std::vector<TcpRow> JoinOwners(const std::vector<ProcNetTcpEntry>& entries, const std::map<std::uint64_t, std::uint32_t>& owners);

}  // namespace details

}  // namespace Win32
