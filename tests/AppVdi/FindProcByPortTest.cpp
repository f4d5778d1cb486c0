#include "AppVdi/WinService/FindProcByPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "AppVdi/ServerCommon/OwnProcessPeer.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "Platform/ChildSpawn.h"
#include "Platform/LinuxImpl/Pidfd.h"
#include "Platform/LinuxImpl/ProcessToken.h"
#include "Platform/UniqueFd.h"
#include "Support/ThrownText.h"
#include "Utils/StringUtils.h"

namespace {

using AppVdi::WinService::FindProcByPort;
using AppVdi::WinService::ProcInfo;
using Platform::UniqueFd;
using Testing::ThrownText;

UniqueFd Listener() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd.Get(), 4), 0);
    return fd;
}

ObNet::HostAddr Name(int fd, bool peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(rc, 0);
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return ObNet::HostAddr(std::string(host), ntohs(a.sin_port));
}

UniqueFd ConnectTo(int listener) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    socklen_t len = sizeof a;
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), len), 0);
    return fd;
}

// A loopback connection inside this process; "ours" is the accepted end.
struct Connection {
    UniqueFd m_listener = Listener();
    UniqueFd m_client = ConnectTo(m_listener.Get());
    UniqueFd m_accepted{::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC)};

    ObNet::HostAddr Ours() const { return Name(m_accepted.Get(), false); }
    ObNet::HostAddr Peer() const { return Name(m_accepted.Get(), true); }
    std::uint64_t ClientInode() const {
        const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(m_client.Get()));
        return *Win32::details::SocketInodeFromLink(target.native());
    }
};

// This process's audit session, which its children keep; 0 without one.
std::uint32_t OwnKernelSession() {
    std::ifstream in("/proc/self/sessionid");
    std::string text;
    return std::getline(in, text) ? Win32::SessionNumberFrom(std::nullopt, text) : 0;
}

// /bin/sleep holding the given socket as its standard input.
Platform::SpawnResult SleeperHolding(int socket, std::optional<Platform::ChildAccount> account = {}) {
    Platform::ChildSpec spec;
    spec.m_program = "/bin/sleep";
    spec.m_argv = {"sleep", "60"};
    spec.m_stdFds[0] = socket;
    spec.m_account = std::move(account);
    return Platform::SpawnChild(spec);
}

void Kill(const Win32::ProcInfo& child) {
    ASSERT_EQ(Win32::details::PidfdSendSignal(child.ProcessHandle(), SIGKILL), 0);
    pollfd p{child.ProcessHandle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);  // ended, not reaped: its pid stays taken
}

TEST(FindProcByPort, AnOwnLoopbackConnectionGivesThisProcess) {
    LogTesting::CapturedRoot log;
    log.R().SetLevel(ObLogV2::LevelToMask(7), true);
    const Connection c;
    const ProcInfo info = FindProcByPort(c.Ours(), c.Peer(), &log.R());
    const std::wstring module = std::filesystem::read_symlink("/proc/self/exe").filename().wstring();
    EXPECT_EQ(info.m_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(info.m_module, module);
    const Win32::ProcessToken token(::getpid(), Win32::c_tokenQuery);
    EXPECT_EQ(info.m_luid, Win32::FormatLogonId(token.QueryLogonId()));
    const std::vector<std::string> lines = log.Lines("Info");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("R|connection from port " + std::to_string(c.Peer().port) + ", PID " +
                                 std::to_string(::getpid()) + "; '" + Utils::WideToUtf8(module) + "' (PID " +
                                 std::to_string(::getpid()) + ", PPID ",
                             0),
              0u)
        << lines[0];
}

TEST(FindProcByPort, OnlyAnEstablishedConnectionWithBothEndsIsTaken) {
    // A connection from the caller's port to another listener: its local port is right,
    // its remote end is not ours.
    const UniqueFd ours = Listener();
    const UniqueFd other = Listener();
    const UniqueFd client = ConnectTo(other.Get());
    const UniqueFd accepted(::accept4(other.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    const ObNet::HostAddr callerEnd = Name(client.Get(), false);
    EXPECT_EQ(ThrownText([&] { FindProcByPort(Name(ours.Get(), false), callerEnd, nullptr); }), L"Can't find port");
    // Its real remote end finds it.
    EXPECT_EQ(FindProcByPort(Name(other.Get(), false), callerEnd, nullptr).m_pid, static_cast<std::uint32_t>(::getpid()));

    const Connection c;
    const ObNet::HostAddr listening = Name(c.m_listener.Get(), false);
    const ObNet::HostAddr v6(std::string("::1"), c.Peer().port);
    const ObNet::HostAddr mapped(std::string("::ffff:") + c.Peer().address.host, c.Peer().port);
    const std::pair<ObNet::HostAddr, ObNet::HostAddr> refused[] = {
        {c.Ours(), listening},   // a listening socket is no caller
        {c.Ours(), v6},          // IPv6 is not searched
        {c.Ours(), ObNet::HostAddr()},
    };
    for (const auto& ends : refused) {
        EXPECT_EQ(ThrownText([&] { FindProcByPort(ends.first, ends.second, nullptr); }), L"Can't find port")
            << ends.second.ToString();
    }
    EXPECT_EQ(FindProcByPort(c.Ours(), mapped, nullptr).m_pid, static_cast<std::uint32_t>(::getpid()));
}

TEST(FindProcByPort, APidThatNoLongerNamesTheOwnerIsNeverTaken) {
    const Connection c;
    const std::uint64_t inode = c.ClientInode();

    // The owner's pid now names a process without the socket.
    const Platform::SpawnResult stranger = SleeperHolding(-1);
    ASSERT_TRUE(stranger.Ok());
    const auto strangerPid = static_cast<std::uint32_t>(stranger->ProcessId());
    EXPECT_EQ(ThrownText([&] { AppVdi::WinService::details::ConfirmOwner({strangerPid, inode}); }), L"Can't find port");

    // The owner ends while it is read: its pid may be anyone's next.
    const Platform::SpawnResult holder = SleeperHolding(c.m_client.Get());
    ASSERT_TRUE(holder.Ok());
    const auto holderPid = static_cast<std::uint32_t>(holder->ProcessId());
    const ProcInfo alive = AppVdi::WinService::details::ConfirmOwner({holderPid, inode});
    EXPECT_EQ(alive.m_pid, holderPid);
    EXPECT_EQ(alive.m_module, L"sleep");
    EXPECT_EQ(ThrownText([&] { AppVdi::WinService::details::ConfirmOwner({holderPid, inode}, [&] { Kill(*holder); }); }),
              L"Can't find port");
    Kill(*stranger);
}

TEST(FindProcByPort, AsRootAChildUnderAnotherAccountGetsThatAccountsLogonId) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a child under another account needs root";
    Connection c;
    Platform::ChildAccount nobody;
    nobody.m_uid = 65534;
    nobody.m_gid = 65534;
    const Platform::SpawnResult child = SleeperHolding(c.m_client.Get(), nobody);
    ASSERT_TRUE(child.Ok());
    c.m_client.Reset();  // the child holds the caller's end alone

    const ProcInfo info = FindProcByPort(c.Ours(), c.Peer(), nullptr);
    EXPECT_EQ(info.m_pid, static_cast<std::uint32_t>(child->ProcessId()));
    EXPECT_EQ(info.m_module, L"sleep");
    EXPECT_EQ(info.m_luid, Win32::FormatLogonId({65534, OwnKernelSession()}));
    Kill(*child);
}

TEST(ProcessModuleName, TheExecutablesBaseNameElseTheShortNameMarked) {
    using AppVdi::WinService::details::ModuleNameFrom;
    EXPECT_EQ(ModuleNameFrom("/usr/bin/sleep", "sleep\n"), L"sleep");
    EXPECT_EQ(ModuleNameFrom("/opt/my app/run (deleted)", "run\n"), L"run (deleted)");
    EXPECT_EQ(ModuleNameFrom(std::nullopt, "kworker/0:1\n"), L"kworker/0:1(*)");
    EXPECT_EQ(ModuleNameFrom("", "init\n"), L"init(*)");
    EXPECT_EQ(ModuleNameFrom(std::nullopt, "\n"), L"");
    EXPECT_EQ(ModuleNameFrom(std::nullopt, std::nullopt), L"");
}

TEST(ProcessChainText, TheParentChainEndsAtPidZeroAtAVanishedParentOrAtTheLimit) {
    using AppVdi::WinService::details::ChainEntry;
    using AppVdi::WinService::details::ProcessChainText;
    const auto self = static_cast<std::uint32_t>(::getpid());
    const std::map<std::uint32_t, ChainEntry> table = {
        {10, {L"app", 9}}, {9, {L"shell", 1}}, {1, {L"init", 0}}, {20, {L"orphan", 77}}, {5, {L"loop", 5}},
        {self, {L"me", 1}},
    };
    const auto lookup = [&](std::uint32_t pid) -> std::optional<ChainEntry> {
        const auto it = table.find(pid);
        if (it == table.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(ProcessChainText(10, 0, lookup),
              L"'app' (PID 10, PPID 9); 'shell' (PID 9, PPID 1); 'init' (PID 1, PPID 0)");
    EXPECT_EQ(ProcessChainText(20, 0, lookup), L"'orphan' (PID 20, PPID 77); N/A");
    EXPECT_EQ(ProcessChainText(10, 2, lookup), L"'app' (PID 10, PPID 9); 'shell' (PID 9, PPID 1)");
    EXPECT_EQ(ProcessChainText(0, 1, lookup), L"'me' (PID " + std::to_wstring(self) + L", PPID 1)");
    EXPECT_EQ(ProcessChainText(3, 0, lookup), L"N/A");
    std::wstring loop;
    for (int i = 0; i < 32; ++i) loop += (i == 0 ? L"" : L"; ") + std::wstring(L"'loop' (PID 5, PPID 5)");
    EXPECT_EQ(ProcessChainText(5, 0, lookup), loop);
    EXPECT_EQ(ProcessChainText(5, 40, lookup), loop);

    // This process's real chain starts with its own executable.
    const std::wstring module = std::filesystem::read_symlink("/proc/self/exe").filename().wstring();
    EXPECT_EQ(AppVdi::WinService::ProcessChainText(0, 1), L"'" + module + L"' (PID " + std::to_wstring(self) + L", PPID " +
                                                           std::to_wstring(::getppid()) + L")");
}

}  // namespace

namespace {

// The peer check of the in-process link: this process yes, a child of the same user no.
TEST(OwnProcessPeer, OnlyThisProcessPasses) {
    Connection c;
    EXPECT_TRUE(AppVdi::ServerCommon::OwnProcessPeer(c.Ours(), c.Peer()));
    const Platform::SpawnResult child = SleeperHolding(c.m_client.Get());
    ASSERT_TRUE(child.Ok());
    c.m_client.Reset();  // the child holds the caller's end alone
    EXPECT_FALSE(AppVdi::ServerCommon::OwnProcessPeer(c.Ours(), c.Peer()));
    Kill(*child);
    EXPECT_FALSE(AppVdi::ServerCommon::OwnProcessPeer(c.Ours(), ObNet::HostAddr()));  // no such connection
}

}  // namespace
