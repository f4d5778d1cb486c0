#include "Platform/LinuxImpl/TcpTable.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "ESS/Raise.h"
#include "Platform/LinuxImpl/AccountProcesses.h"
#include "Platform/LinuxImpl/ProcFiles.h"
#include "Platform/LinuxImpl/TcpSockDiag.h"
#include "Platform/SchedulingShare.h"
#include "Platform/UniqueFd.h"

namespace Win32 {

namespace details {

namespace {

std::optional<std::uint32_t> ParseHex32(std::string_view text) {
    std::uint32_t value = 0;
    if (text.empty() || text.size() > 8) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "ADDR:PORT": the kernel prints each 32-bit word of the address as the number its bytes
// make in host order, so the parsed value holds the bytes in network order already.
bool ParseEndpoint(std::string_view text, bool ipv6, std::uint32_t& addr, std::uint32_t& port) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view hexAddr = text.substr(0, colon);
    const auto hostPort = ParseHex32(text.substr(colon + 1));
    if (!hostPort || *hostPort > 0xFFFF) return false;
    port = htons(static_cast<std::uint16_t>(*hostPort));
    if (!ipv6) {
        if (hexAddr.size() != 8) return false;
        const auto value = ParseHex32(hexAddr);
        if (!value) return false;
        addr = *value;
        return true;
    }
    if (hexAddr.size() != 32) return false;
    unsigned char bytes[16];
    for (int i = 0; i < 4; ++i) {
        const auto word = ParseHex32(hexAddr.substr(static_cast<std::size_t>(i) * 8, 8));
        if (!word) return false;
        std::memcpy(bytes + i * 4, &*word, 4);
    }
    static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, mappedPrefix, sizeof mappedPrefix) != 0) return false;
    std::memcpy(&addr, bytes + 12, 4);
    return true;
}

}  // namespace

std::uint32_t TcpStateFromKernel(unsigned kernelState) {
    switch (kernelState) {
        case 0x01: return c_tcpEstab;
        case 0x02: return c_tcpSynSent;
        case 0x03: return c_tcpSynRcvd;
        case 0x04: return c_tcpFinWait1;
        case 0x05: return c_tcpFinWait2;
        case 0x06: return c_tcpTimeWait;
        case 0x07: return c_tcpClosed;
        case 0x08: return c_tcpCloseWait;
        case 0x09: return c_tcpLastAck;
        case 0x0A: return c_tcpListen;
        case 0x0B: return c_tcpClosing;
        case 0x0C: return c_tcpSynRcvd;  // a request socket waiting for the handshake's end
        default: return 0;
    }
}

std::vector<ProcNetTcpEntry> ParseProcNetTcp(std::string_view text, bool ipv6) {
    std::vector<ProcNetTcpEntry> entries;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
        if (slot.empty() || slot.back() != ':') continue;  // the header line
        ProcNetTcpEntry entry;
        const auto kernelState = ParseHex32(state);
        std::uint64_t inodeNumber = 0;
        const auto [end, ec] = std::from_chars(inode.data(), inode.data() + inode.size(), inodeNumber);
        if (ec != std::errc() || end != inode.data() + inode.size()) continue;
        const auto socketUid = ParseUint32(uid);
        if (!kernelState || TcpStateFromKernel(*kernelState) == 0 || !socketUid) continue;
        if (!ParseEndpoint(local, ipv6, entry.m_row.m_localAddr, entry.m_row.m_localPort)) continue;
        if (!ParseEndpoint(remote, ipv6, entry.m_row.m_remoteAddr, entry.m_row.m_remotePort)) continue;
        entry.m_row.m_state = TcpStateFromKernel(*kernelState);
        entry.m_inode = inodeNumber;
        entry.m_uid = *socketUid;
        entries.push_back(entry);
    }
    return entries;
}

std::optional<std::uint64_t> SocketInodeFromLink(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    if (link.size() <= prefix.size() + 1 || link.substr(0, prefix.size()) != prefix || link.back() != ']') return std::nullopt;
    const std::string_view digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
    std::uint64_t inode = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return inode;
}

std::vector<TcpRow> JoinOwners(const std::vector<ProcNetTcpEntry>& entries, const std::map<std::uint64_t, std::uint32_t>& owners) {
    std::vector<TcpRow> rows;
    rows.reserve(entries.size());
    for (const ProcNetTcpEntry& entry : entries) {
        TcpRow row = entry.m_row;
        const auto it = entry.m_inode == 0 ? owners.end() : owners.find(entry.m_inode);
        if (it != owners.end()) row.m_owningPid = it->second;
        rows.push_back(row);
    }
    const auto key = [](const TcpRow& r) {
        return std::make_tuple(ntohl(r.m_localAddr), ntohs(static_cast<std::uint16_t>(r.m_localPort)), ntohl(r.m_remoteAddr),
                               ntohs(static_cast<std::uint16_t>(r.m_remotePort)));
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const TcpRow& a, const TcpRow& b) { return key(a) < key(b); });
    return rows;
}

}  // namespace details

ScanDeadline ScanDeadline::OfWork(std::chrono::nanoseconds work, std::chrono::nanoseconds limit) {
    ScanDeadline deadline(Clock::now() + std::max(limit, work));
    deadline.m_work = work;
    deadline.m_workFrom = Platform::ThreadProcessorTime();
    deadline.m_restedFrom = Platform::ThreadRested();
    return deadline;
}

bool ScanDeadline::Passed() const {
    if (!m_at) return false;
    const auto rested = m_work ? Platform::ThreadRested() - m_restedFrom : std::chrono::nanoseconds(0);
    if (Clock::now() - rested >= *m_at) return true;
    return m_work && WorkDone() >= *m_work;
}

std::chrono::nanoseconds ScanDeadline::WorkDone() const {
    return m_work ? Platform::ThreadProcessorTime() - m_workFrom : std::chrono::nanoseconds(0);
}

namespace {

// One record of getdents64 (glibc declares no such type).
struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Calls fn with the name of each entry of an open folder ("." and ".." included) until fn
// returns false. getdents64 into a buffer on the stack: a scan of every process's
// descriptors makes no allocation per process. With expected above 0 (the count of entries
// other than the dots, as known beforehand), reading ends with the read that reaches it
// instead of with a last, empty read.
template <class Fn>
void ForEachEntry(int dirFd, Fn fn, std::uint64_t expected = 0) {
    alignas(8) char buffer[4096];
    std::uint64_t seen = 0;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (n <= 0) return;
        for (long at = 0; at < n;) {
            unsigned short length = 0;
            std::memcpy(&length, buffer + at + offsetof(LinuxDirent64, d_reclen), sizeof length);
            const char* name = buffer + at + offsetof(LinuxDirent64, d_name);
            if (length == 0 || !fn(name)) return;
            if (name[0] != '.') ++seen;
            at += length;
        }
        if (expected != 0 && seen >= expected) return;
    }
}

// What one descriptor's link says.
struct DescriptorLink {
    enum Kind { Socket, Other, Missing, Refused } m_kind = Other;
    std::uint64_t m_inode = 0;  // of a Socket
};

DescriptorLink ReadDescriptorLink(int dirFd, const char* path) {
    char link[64];
    const ssize_t n = ::readlinkat(dirFd, path, link, sizeof link);
    if (n < 0) {
        if (errno == EACCES) return {DescriptorLink::Refused};
        return {errno == ENOENT ? DescriptorLink::Missing : DescriptorLink::Other};
    }
    // Most descriptors are files; only "socket:[N]" counts.
    if (n == 0 || static_cast<std::size_t>(n) >= sizeof link || link[0] != 's') return {};
    const auto inode = details::SocketInodeFromLink(std::string_view(link, static_cast<std::size_t>(n)));
    return inode ? DescriptorLink{DescriptorLink::Socket, *inode} : DescriptorLink{};
}

// The clock of a scan with a deadline, read once every c_descriptorsPerRead descriptors:
// a process may hold a million of them, and the clock costs more than a descriptor's link.
class ScanClock {
public:
    explicit ScanClock(const ScanDeadline& deadline) : m_deadline(deadline) {}

    // True from the moment the deadline has passed. A thread capped at a share of a processor
    // rests here first.
    bool Expired() {
        Platform::RestToThreadShare();
        if (!m_expired && m_deadline) m_expired = m_deadline.Passed();
        return m_expired;
    }
    // Counts a descriptor looked at; true once the deadline has passed.
    bool Tick() { return ++m_count % c_descriptorsPerRead == 0 ? Expired() : m_expired; }
    // Whether a reading found the deadline passed (and so ended what it was reading).
    bool Passed() const { return m_expired; }

private:
    static constexpr unsigned c_descriptorsPerRead = 64;
    ScanDeadline m_deadline;
    unsigned m_count = 0;
    bool m_expired = false;
};

// Calls fn with the inode of each socket among a process's descriptors (its open fd
// folder) until fn returns false, passing over descriptors below skipBelow; expected as in
// ForEachEntry. With a clock, the reading ends too once its deadline has passed.
template <class Fn>
void ForEachSocketInode(int fdDirFd, Fn fn, std::uint64_t expected = 0, std::uint64_t skipBelow = 0,
                        ScanClock* clock = nullptr) {
    ForEachEntry(
        fdDirFd,
        [&](const char* name) {
            if (name[0] == '.') return true;
            if (clock != nullptr && clock->Tick()) return false;
            if (skipBelow != 0) {
                const auto number = details::ParseUint32(name);
                if (number && *number < skipBelow) return true;
            }
            const DescriptorLink link = ReadDescriptorLink(fdDirFd, name);
            // The kernel refuses a process's links all alike (a process we may not trace,
            // such as one of a parent user namespace): the first refusal ends its scan.
            if (link.m_kind == DescriptorLink::Refused) return false;
            return link.m_kind != DescriptorLink::Socket || fn(link.m_inode);
        },
        expected);
}

// "<pid>/fd" (or "/proc/<pid>/fd" with the prefix) into buffer, NUL-terminated; returns
// where the NUL is, for a caller that goes on writing.
template <std::size_t N>
char* WriteFdFolder(char (&buffer)[N], std::uint32_t pid, std::string_view prefix = {}) {
    static_assert(N >= 32);
    char* at = std::copy(prefix.begin(), prefix.end(), buffer);
    at = std::to_chars(at, buffer + N - 4, pid).ptr;
    std::memcpy(at, "/fd", 4);
    return at + 3;
}

const char* FdFolder(char (&buffer)[32], std::uint32_t pid, std::string_view prefix = {}) {
    WriteFdFolder(buffer, pid, prefix);
    return buffer;
}

// Reads the links of descriptors 0, 1, 2... of a process one by one ("<pid>/fd/<n>" under
// /proc), without opening and listing its fd folder. Descriptors are handed out lowest
// first, so most processes have no gap: when the first count of them (count: how many the
// process has) all exist, they are all it has. Returns the first missing descriptor, from
// where its folder must be listed, or nothing when the process needs no more reading (all
// seen, fn returned false, or its links are refused).
template <class Fn>
std::optional<std::uint64_t> ReadDenseSocketInodes(int procFd, std::uint32_t pid, std::uint64_t count, Fn fn,
                                                   ScanClock* clock) {
    char path[48];
    char* at = WriteFdFolder(path, pid);
    *at++ = '/';
    for (std::uint64_t fd = 0; fd < count; ++fd) {
        if (clock != nullptr && clock->Tick()) return std::nullopt;
        *std::to_chars(at, path + sizeof path - 1, fd).ptr = '\0';
        const DescriptorLink link = ReadDescriptorLink(procFd, path);
        if (link.m_kind == DescriptorLink::Missing) return fd;
        if (link.m_kind == DescriptorLink::Refused) return std::nullopt;
        if (link.m_kind == DescriptorLink::Socket && !fn(link.m_inode)) return std::nullopt;
    }
    return std::nullopt;
}

// A process's fd folder as one stat of it tells, without opening it: it belongs to the
// process's effective account, and its size is the number of open descriptors where the
// kernel counts them (Linux 6.2 on; 0 before).
struct FdFolderStat {
    std::uint32_t m_uid = 0;
    std::uint64_t m_count = 0;
};

std::optional<FdFolderStat> StatFdFolder(int procFd, const char* folder) {
    struct stat st {};
    if (::fstatat(procFd, folder, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return FdFolderStat{st.st_uid, static_cast<std::uint64_t>(st.st_size)};
}

// Calls fn with the inode of each socket the process holds until fn returns false (or the
// clock's deadline passes); count as StatFdFolder gave it (0: not known).
template <class Fn>
void ScanProcessSockets(int procFd, std::uint32_t pid, std::uint64_t count, Fn fn, ScanClock* clock = nullptr) {
    // With the count known, a process without gaps needs no listing of its folder.
    std::uint64_t listFrom = 0;
    if (count != 0) {
        const std::optional<std::uint64_t> gap = ReadDenseSocketInodes(procFd, pid, count, fn, clock);
        if (!gap) return;
        listFrom = *gap;
    }
    // Relative to /proc: each process costs no walk from the root.
    char path[32];
    const Platform::UniqueFd fds(::openat(procFd, FdFolder(path, pid), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fds) return;  // another user's process, or ended
    ForEachSocketInode(fds.Get(), fn, count, listFrom, clock);
}

// The pids under /proc, lowest first.
std::vector<std::uint32_t> ListPids(int procFd) {
    std::vector<std::uint32_t> pids;
    pids.reserve(1024);
    ForEachEntry(procFd, [&](const char* name) {
        if (const auto pid = details::ParseUint32(name)) pids.push_back(*pid);
        return true;
    });
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Whether the kernel counts each process's descriptors (Linux 6.2 on): this process holds
// at least the /proc descriptor, so a count of 0 means none is kept.
bool DescriptorsCounted(int procFd) {
    const std::optional<FdFolderStat> own = StatFdFolder(procFd, "self/fd");
    return own && own->m_count != 0;
}

// Which process holds each of the wanted socket inodes: the first pid seen, lowest first.
// With a likely account, that account's processes are looked at first (a socket mostly
// stays with the account that made it; the others follow, for one handed over). The scan
// ends once every wanted inode has its owner. Where the kernel counts a process's
// descriptors, a process with none (a kernel thread, a zombie) is passed over unopened.
std::map<std::uint64_t, std::uint32_t> SocketOwners(const std::set<std::uint64_t>& wanted,
                                                    std::optional<std::uint32_t> likelyUid = std::nullopt) {
    std::map<std::uint64_t, std::uint32_t> owners;
    if (wanted.empty()) return owners;
    const Platform::UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) return owners;
    const bool counted = DescriptorsCounted(proc.Get());
    const std::vector<std::uint32_t> pids = ListPids(proc.Get());
    const auto scan = [&](std::uint32_t pid, std::uint64_t count) {
        ScanProcessSockets(proc.Get(), pid, count, [&](std::uint64_t inode) {
            if (wanted.count(inode) != 0) owners.emplace(inode, pid);
            return owners.size() != wanted.size();
        });
    };
    std::vector<std::pair<std::uint32_t, std::uint64_t>> others;  // of other accounts: after the likely account's
    for (std::size_t i = 0; i < pids.size() && owners.size() != wanted.size(); ++i) {
        if (!counted && !likelyUid) {
            scan(pids[i], 0);
            continue;
        }
        char path[32];
        const std::optional<FdFolderStat> folder = StatFdFolder(proc.Get(), FdFolder(path, pids[i]));
        if (!folder || (counted && folder->m_count == 0)) continue;  // ended, or holds nothing
        const std::uint64_t count = counted ? folder->m_count : 0;
        if (likelyUid && folder->m_uid != *likelyUid) {
            others.emplace_back(pids[i], count);
        } else {
            scan(pids[i], count);
        }
    }
    for (std::size_t i = 0; i < others.size() && owners.size() != wanted.size(); ++i) {
        scan(others[i].first, others[i].second);
    }
    return owners;
}

// The rows of both kernel tables, IPv4 and IPv4-mapped, without owners.
std::vector<details::ProcNetTcpEntry> ReadKernelTables() {
    const std::optional<std::string> v4 = details::ReadWholeFile("/proc/net/tcp");
    if (!v4) ESS_THROW(ESS::Exception, fmt::format("Can't get size for GetExtendedTcpTable(), error {}", errno));
    // A host without IPv6 has no tcp6 table: nothing more to add then.
    const std::optional<std::string> v6 = details::ReadWholeFile("/proc/net/tcp6");
    if (!v6 && errno != ENOENT) ESS_THROW(ESS::Exception, fmt::format("GetExtendedTcpTable() fails, error {}", errno));

    std::vector<details::ProcNetTcpEntry> entries = details::ParseProcNetTcp(*v4, false);
    if (v6) {
        const std::vector<details::ProcNetTcpEntry> mapped = details::ParseProcNetTcp(*v6, true);
        entries.insert(entries.end(), mapped.begin(), mapped.end());
    }
    return entries;
}

}  // namespace

std::vector<TcpRow> ListTcpConnections() {
    const std::vector<details::ProcNetTcpEntry> entries = ReadKernelTables();
    std::set<std::uint64_t> inodes;
    for (const auto& entry : entries) {
        if (entry.m_inode != 0) inodes.insert(entry.m_inode);
    }
    return details::JoinOwners(entries, SocketOwners(inodes));
}

std::optional<TcpConnectionOwner> FindTcpConnection(std::uint32_t localAddr, std::uint32_t localPort,
                                                    std::uint32_t remoteAddr, std::uint32_t remotePort) {
    std::vector<details::ProcNetTcpEntry> entries;
    std::optional<std::uint32_t> likelyUid;
    // The kernel looks the one socket up directly; the text tables (a walk of every
    // connection of the host) only where it cannot answer.
    const details::SockDiagResult diag = details::SockDiagLookup(localAddr, localPort, remoteAddr, remotePort);
    if (diag.m_answer == details::SockDiagAnswer::NoSuchSocket) return std::nullopt;
    if (diag.m_answer == details::SockDiagAnswer::Found) {
        entries.push_back({TcpRow{diag.m_state, localAddr, localPort, remoteAddr, remotePort, 0}, diag.m_inode});
        likelyUid = diag.m_uid;
    } else {
        entries = ReadKernelTables();
    }
    std::erase_if(entries, [&](const details::ProcNetTcpEntry& e) {
        return e.m_inode == 0 || e.m_row.m_localAddr != localAddr || e.m_row.m_localPort != localPort ||
               e.m_row.m_remoteAddr != remoteAddr || e.m_row.m_remotePort != remotePort;
    });
    if (entries.empty()) return std::nullopt;
    // Several rows of one 4-tuple are a closing connection beside a new one: only the
    // established one counts.
    std::set<std::uint64_t> inodes;
    for (const auto& entry : entries) {
        if (entry.m_row.m_state == c_tcpEstab) inodes.insert(entry.m_inode);
    }
    const std::map<std::uint64_t, std::uint32_t> owners = SocketOwners(inodes, likelyUid);
    const std::optional<std::uint32_t> pid =
        FindTcpConnectionOwner(details::JoinOwners(entries, owners), localAddr, localPort, remoteAddr, remotePort);
    if (!pid) return std::nullopt;
    for (const auto& [inode, owner] : owners) {
        if (owner == *pid) return TcpConnectionOwner{*pid, inode};
    }
    return std::nullopt;
}

std::optional<std::uint32_t> FindTcpConnectionOwner(std::uint32_t localAddr, std::uint32_t localPort,
                                                    std::uint32_t remoteAddr, std::uint32_t remotePort) {
    const std::optional<TcpConnectionOwner> owner = FindTcpConnection(localAddr, localPort, remoteAddr, remotePort);
    if (!owner) return std::nullopt;
    return owner->m_pid;
}

std::optional<TcpSocketId> FindEstablishedSocket(std::uint32_t localAddr, std::uint32_t localPort,
                                                 std::uint32_t remoteAddr, std::uint32_t remotePort) {
    const details::SockDiagResult diag = details::SockDiagLookup(localAddr, localPort, remoteAddr, remotePort);
    if (diag.m_answer == details::SockDiagAnswer::NoSuchSocket) return std::nullopt;
    if (diag.m_answer == details::SockDiagAnswer::Found) {
        if (diag.m_state != c_tcpEstab || diag.m_inode == 0) return std::nullopt;
        return TcpSocketId{diag.m_inode, diag.m_uid};
    }
    for (const details::ProcNetTcpEntry& e : ReadKernelTables()) {
        if (e.m_inode != 0 && e.m_row.m_state == c_tcpEstab && e.m_row.m_localAddr == localAddr &&
            e.m_row.m_localPort == localPort && e.m_row.m_remoteAddr == remoteAddr && e.m_row.m_remotePort == remotePort) {
            return TcpSocketId{e.m_inode, e.m_uid};
        }
    }
    return std::nullopt;
}

ServerAccounts ServerOfConnection(std::uint32_t ourAddr, std::uint32_t ourPort, std::uint32_t serverAddr,
                                  std::uint32_t serverPort) {
    ServerAccounts accounts;
    const details::SockDiagResult listener = details::SockDiagListener(serverAddr, serverPort);
    const details::SockDiagResult accepted = details::SockDiagLookup(serverAddr, serverPort, ourAddr, ourPort);
    if (listener.m_answer != details::SockDiagAnswer::Unavailable &&
        accepted.m_answer != details::SockDiagAnswer::Unavailable) {
        if (listener.m_answer == details::SockDiagAnswer::Found) accounts.m_listener = listener.m_uid;
        if (accepted.m_answer == details::SockDiagAnswer::Found && accepted.m_inode != 0) {
            accounts.m_acceptedBy = accepted.m_uid;
        }
        return accounts;
    }
    for (const details::ProcNetTcpEntry& e : ReadKernelTables()) {
        const TcpRow& row = e.m_row;
        if (row.m_state == c_tcpListen && row.m_localPort == serverPort &&
            (row.m_localAddr == serverAddr || row.m_localAddr == 0)) {
            // One bound to the address itself is chosen over one bound to any.
            if (!accounts.m_listener || row.m_localAddr == serverAddr) accounts.m_listener = e.m_uid;
        } else if (e.m_inode != 0 && row.m_localAddr == serverAddr && row.m_localPort == serverPort &&
                   row.m_remoteAddr == ourAddr && row.m_remotePort == ourPort) {
            accounts.m_acceptedBy = e.m_uid;
        }
    }
    return accounts;
}

std::optional<std::vector<std::uint32_t>> ProcessesHoldingSocket(std::uint64_t inode, std::uint32_t account,
                                                                  const ScanDeadline& deadline,
                                                                  const HolderPassesFn& passesAsHolder) {
    std::vector<std::uint32_t> holders;
    ScanClock clock(deadline);
    if (clock.Expired()) return std::nullopt;
    const Platform::UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) return holders;
    const bool counted = DescriptorsCounted(proc.Get());
    const bool anyOwner = SetIdProcessesDumpable();
    const auto holds = [&](std::uint32_t pid, std::uint64_t count) {
        bool found = false;
        ScanProcessSockets(
            proc.Get(), pid, count,
            [&](std::uint64_t held) {
                found = held == inode;
                return !found;
            },
            &clock);
        return found;
    };
    // Processes that pass as holders whatever they hold: (pid, descriptors).
    std::vector<std::pair<std::uint32_t, std::uint64_t>> passing;
    for (const std::uint32_t pid : ListPids(proc.Get())) {
        if (clock.Expired()) return std::nullopt;
        // Another account's process is never read: a socket it holds came from the account
        // itself, and what it holds must not make this look-up slow.
        const std::optional<AccountProcess> ofAccount = ProcessOfAccount(proc.Get(), pid, account, anyOwner);
        if (!ofAccount) continue;
        std::uint64_t count = 0;
        if (counted) {
            char path[32];
            const std::optional<FdFolderStat> folder = StatFdFolder(proc.Get(), FdFolder(path, pid));
            if (!folder || folder->m_count == 0) continue;  // ended, or holds nothing
            count = folder->m_count;
        }
        if (passesAsHolder && passesAsHolder(pid, *ofAccount)) {
            passing.emplace_back(pid, count);
            continue;
        }
        // One that could fail as a holder is read to its end: no early end for it.
        if (holds(pid, count)) holders.push_back(pid);
    }
    // Of those that pass, one holder is all the answer needs: the fewest descriptors are read
    // first, so what the account holds elsewhere (idle processes full of descriptors) costs
    // its look-ups little.
    std::stable_sort(passing.begin(), passing.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [pid, count] : passing) {
        if (clock.Expired()) return std::nullopt;
        if (holds(pid, count)) {
            holders.push_back(pid);
            break;
        }
    }
    // A process cut short may have held it further on.
    if (clock.Passed()) return std::nullopt;
    std::sort(holders.begin(), holders.end());
    return holders;
}

namespace {

// Whether a descriptor listed in that fd folder is on the socket (the scan stops at the first).
bool FdFolderHoldsSocket(const char* folder, std::uint64_t inode) {
    const Platform::UniqueFd fds(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fds) return false;
    bool found = false;
    ForEachSocketInode(fds.Get(), [&](std::uint64_t held) {
        found = held == inode;
        return !found;
    });
    return found;
}

}  // namespace

bool ProcessHoldsSocket(std::uint32_t pid, std::uint64_t inode) {
    char path[32];
    return FdFolderHoldsSocket(FdFolder(path, pid, "/proc/"), inode);
}

bool ThisProcessHoldsSocket(std::uint64_t inode) { return FdFolderHoldsSocket("/proc/self/fd", inode); }

std::optional<std::uint32_t> FindTcpConnectionOwner(const std::vector<TcpRow>& rows, std::uint32_t localAddr,
                                                    std::uint32_t localPort, std::uint32_t remoteAddr,
                                                    std::uint32_t remotePort) {
    for (const TcpRow& row : rows) {
        if (row.m_state == c_tcpEstab && row.m_localAddr == localAddr && row.m_localPort == localPort &&
            row.m_remoteAddr == remoteAddr && row.m_remotePort == remotePort) {
            if (row.m_owningPid == 0) return std::nullopt;
            return row.m_owningPid;
        }
    }
    return std::nullopt;
}

}  // namespace Win32
