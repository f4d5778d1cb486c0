#include "Platform/LinuxImpl/SocketCaller.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ChildSpawn.h"
#include "Platform/LinuxImpl/Pidfd.h"
#include "Platform/LinuxImpl/TcpTable.h"
#include "Platform/SchedulingShare.h"
#include "Platform/UniqueFd.h"
#include "Support/WorkWithRests.h"

namespace {

using Platform::UniqueFd;
using Win32::details::HolderFault;
using Win32::details::ParseStatusIds;
using Win32::details::StatusIds;

TEST(SocketCallerRule, ParseStatusIdsReadsAllFourUidsAndGids) {
    const auto ids = ParseStatusIds("Name:\tsu\nUid:\t65534\t0\t0\t0\nGid:\t65534\t65534\t65534\t65534\nGroups:\t\n");
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->m_uids, (std::array<std::uint32_t, 4>{65534, 0, 0, 0}));
    EXPECT_EQ(ids->m_gids, (std::array<std::uint32_t, 4>{65534, 65534, 65534, 65534}));
    for (const char* broken : {"Uid:\t1\t1\t1\nGid:\t1\t1\t1\t1\n", "Gid:\t1\t1\t1\t1\n", "Uid:\t1\t1\t1\tx\nGid:\t1\t1\t1\t1\n"}) {
        EXPECT_FALSE(ParseStatusIds(broken)) << broken;
    }
}

TEST(SocketCallerRule, AHolderPassesOnlyWithAllIdsOfTheSocketsAccountAndDumpable) {
    struct Case {
        const char* what;
        StatusIds ids;
        std::uint32_t procOwner;
        std::uint32_t socketUid;
        std::optional<std::string> fault;
    };
    const std::array<std::uint32_t, 4> nobody{65534, 65534, 65534, 65534};
    const std::array<std::uint32_t, 4> root{0, 0, 0, 0};
    const Case cases[] = {
        {"its own account", {nobody, nobody}, 65534, 65534, std::nullopt},
        {"root's own", {root, root}, 0, 0, std::nullopt},
        {"a set-uid-root program run by the account", {{65534, 0, 0, 0}, nobody}, 0, 65534, "with uids 65534 0 0 0"},
        {"another account altogether", {root, root}, 0, 65534, "with uids 0 0 0 0"},
        {"an account's process holding root's socket", {nobody, nobody}, 65534, 0, "with uids 65534 65534 65534 65534"},
        {"a saved uid kept back", {{65534, 65534, 0, 65534}, nobody}, 65534, 65534, "with uids 65534 65534 0 65534"},
        {"a file-system uid of its own", {{65534, 65534, 65534, 0}, nobody}, 65534, 65534, "with uids 65534 65534 65534 0"},
        {"a set-gid program", {nobody, {65534, 42, 42, 42}}, 0, 65534, "set-id, with gids 65534 42 42 42"},
        {"non-dumpable", {nobody, nobody}, 0, 65534, "non-dumpable, its /proc entry belongs to uid 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HolderFault(c.ids, c.procOwner, c.socketUid), c.fault);
    }
}

// A loopback connection of this process; "ours" is the accepted end.
struct Connection {
    UniqueFd m_listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    UniqueFd m_client{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    UniqueFd m_accepted;
    sockaddr_in m_clientEnd{};
    sockaddr_in m_ourEnd{};

    Connection() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(m_listener.Get(), 4), 0);
        EXPECT_EQ(::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
        EXPECT_EQ(::connect(m_client.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        m_accepted = UniqueFd(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        len = sizeof m_clientEnd;
        EXPECT_EQ(::getsockname(m_client.Get(), reinterpret_cast<sockaddr*>(&m_clientEnd), &len), 0);
        len = sizeof m_ourEnd;
        EXPECT_EQ(::getsockname(m_accepted.Get(), reinterpret_cast<sockaddr*>(&m_ourEnd), &len), 0);
    }

    Win32::SocketCallerResult Caller(std::optional<std::uint32_t> onlyUid = std::nullopt) const {
        return Win32::FindSocketCaller(m_clientEnd.sin_addr.s_addr, m_clientEnd.sin_port, m_ourEnd.sin_addr.s_addr,
                                       m_ourEnd.sin_port, onlyUid);
    }
    std::uint64_t ClientInode() const {
        const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(m_client.Get()));
        return *Win32::details::SocketInodeFromLink(target.native());
    }
};

// /bin/sleep holding the given socket as its standard input, with the environment given.
Platform::SpawnResult SleeperHolding(int socket, std::vector<std::string> env = {}) {
    Platform::ChildSpec childSpec;
    childSpec.m_program = "/bin/sleep";
    childSpec.m_argv = {"sleep", "60"};
    childSpec.m_env = std::move(env);
    childSpec.m_stdFds[0] = socket;
    return Platform::SpawnChild(childSpec);
}

void Kill(const Win32::ProcInfo& child) {
    ASSERT_EQ(Win32::details::PidfdSendSignal(child.ProcessHandle(), SIGKILL), 0);
    pollfd p{child.ProcessHandle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);  // ended, not reaped: its pid stays taken
}

TEST(SocketCaller, AnOwnConnectionIsOfOurAccountWithItsHolderListed) {
    Connection c;
    const Win32::SocketCallerResult alone = c.Caller();
    ASSERT_TRUE(alone.m_caller) << alone.m_text;
    EXPECT_EQ(alone.m_caller->m_uid, ::geteuid());
    EXPECT_EQ(alone.m_caller->m_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(alone.m_caller->m_holders, std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())});
    EXPECT_EQ(alone.m_caller->m_credentials.m_uid, ::geteuid());

    // Both pass the rule whatever they hold: one holder answers, the one with the fewest
    // descriptors (the sleeper) read first.
    const Platform::SpawnResult child = SleeperHolding(c.m_client.Get());
    ASSERT_TRUE(child.Ok());
    const auto sleeper = static_cast<std::uint32_t>(child->ProcessId());
    const Win32::SocketCallerResult shared = c.Caller();
    ASSERT_TRUE(shared.m_caller) << shared.m_text;
    EXPECT_EQ(shared.m_caller->m_holders, std::vector<std::uint32_t>{sleeper});
    EXPECT_EQ(shared.m_caller->m_pid, sleeper);

    // A process that could fail the rule is read to its end, each of them: no early end.
    std::vector<std::uint32_t> both{static_cast<std::uint32_t>(::getpid()), sleeper};
    std::sort(both.begin(), both.end());
    struct Case {
        const char* what;
        Win32::HolderPassesFn passes;
        std::vector<std::uint32_t> holders;
    };
    const Case cases[] = {
        {"no rule", {}, both},
        {"none vouched for", [](std::uint32_t, const Win32::AccountProcess&) { return false; }, both},
        {"all vouched for", [](std::uint32_t, const Win32::AccountProcess&) { return true; }, {sleeper}},
        {"only this process vouched for",
         [](std::uint32_t pid, const Win32::AccountProcess&) { return pid == static_cast<std::uint32_t>(::getpid()); },
         both},
        {"only the sleeper vouched for", [sleeper](std::uint32_t pid, const Win32::AccountProcess&) { return pid == sleeper; },
         both},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto holders = Win32::ProcessesHoldingSocket(c.ClientInode(), ::geteuid(), std::nullopt, k.passes);
        ASSERT_TRUE(holders.has_value());
        EXPECT_EQ(*holders, k.holders);
    }

    // Asked for another account only, the socket's own is told without a look at holders.
    const Win32::SocketCallerResult other = c.Caller(::geteuid() + 1);
    EXPECT_FALSE(other.m_caller);
    EXPECT_EQ(other.m_refusal, Win32::CallerRefusal::OtherAccount);
    EXPECT_EQ(other.m_socketUid, ::geteuid());
    Kill(*child);
}

// Any account can make the scan of the host's processes long: a look-up with a deadline
// gives up once it has passed, and says so, instead of answering late.
TEST(SocketCaller, ALookupPastItsDeadlineGivesNoCaller) {
    const Connection c;
    const auto lookUp = [&c](const Win32::ScanDeadline& deadline) {
        return Win32::FindSocketCaller(c.m_clientEnd.sin_addr.s_addr, c.m_clientEnd.sin_port, c.m_ourEnd.sin_addr.s_addr,
                                       c.m_ourEnd.sin_port, std::nullopt, deadline);
    };
    const auto now = std::chrono::steady_clock::now();
    const Win32::SocketCallerResult late = lookUp(now);
    EXPECT_FALSE(late.m_caller);
    EXPECT_EQ(late.m_refusal, Win32::CallerRefusal::OutOfTime);
    EXPECT_EQ(late.m_socketUid, ::geteuid());
    EXPECT_EQ(late.m_text, "the processes of uid " + std::to_string(::geteuid()) +
                               ", the socket's own account, could not all be read in time");
    const Win32::SocketCallerResult inTime = lookUp(now + std::chrono::minutes(1));
    ASSERT_TRUE(inTime.m_caller) << inTime.m_text;
    EXPECT_EQ(inTime.m_caller->m_pid, static_cast<std::uint32_t>(::getpid()));
}

// A deadline of work counts the processor time the calling thread spends, not the time it
// waits (for the processors, behind other threads' work), within its limit of time.
TEST(SocketCaller, ADeadlineOfWorkCountsTheThreadsOwnWorkWithinItsLimitOfTime) {
    using namespace std::chrono_literals;
    const Win32::ScanDeadline work = Win32::ScanDeadline::OfWork(50ms, 1h);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(work.Passed());
    EXPECT_LT(work.WorkDone(), 50ms);
    const auto from = Platform::ThreadProcessorTime();
    while (Platform::ThreadProcessorTime() - from < 60ms) {
    }
    EXPECT_TRUE(work.Passed());
    EXPECT_GE(work.WorkDone(), 50ms);
    EXPECT_EQ(work.WorkBudget(), std::optional<std::chrono::nanoseconds>(50ms));

    const Win32::ScanDeadline limit = Win32::ScanDeadline::OfWork(20ms, 50ms);
    EXPECT_FALSE(limit.Passed());
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(limit.Passed());
    EXPECT_LT(limit.WorkDone(), 20ms);

    // A look-up whose time is up ends so, its work spent or not.
    const Connection c;
    const Win32::SocketCallerResult late = Win32::FindSocketCaller(
        c.m_clientEnd.sin_addr.s_addr, c.m_clientEnd.sin_port, c.m_ourEnd.sin_addr.s_addr, c.m_ourEnd.sin_port,
        std::nullopt, limit);
    EXPECT_EQ(late.m_refusal, Win32::CallerRefusal::OutOfTime);
}

// The time a thread rested to its share of a processor is its own choice, not the host's
// load: a deadline of work does not count it against its limit of time, a plain wait still.
TEST(SocketCaller, ADeadlineOfWorkLeavesOutTheThreadsRestsToItsShare) {
    using namespace std::chrono_literals;
    bool passedAfterRests = true;
    bool passedAfterWait = false;
    std::chrono::nanoseconds rested{0};
    std::thread([&] {
        Platform::CapThreadShare(0.02);
        const Win32::ScanDeadline deadline = Win32::ScanDeadline::OfWork(500ms, 1s);
        Support::WorkWithRests(60ms);  // rests about 2 s
        rested = Platform::ThreadRested();
        passedAfterRests = deadline.Passed();
        std::this_thread::sleep_for(1s);
        passedAfterWait = deadline.Passed();
    }).join();
    EXPECT_GE(rested, 1s);
    EXPECT_FALSE(passedAfterRests);
    EXPECT_TRUE(passedAfterWait);
}

// A scan that the deadline cuts short, here inside this process's many descriptors or
// before it, has no answer: a holder may have been among what it did not read.
TEST(SocketCaller, AScanCutShortByItsDeadlineHasNoAnswer) {
    const Connection c;
    std::vector<UniqueFd> filler;
    for (int i = 0; i < 900; ++i) {  // under the usual soft limit of 1024
        filler.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(filler.back()) << i;
    }
    const std::uint64_t inode = c.ClientInode();
    const auto self = static_cast<std::uint32_t>(::getpid());
    const auto cut = Win32::ProcessesHoldingSocket(inode, ::geteuid(), std::chrono::steady_clock::now() + std::chrono::microseconds(100));
    EXPECT_FALSE(cut.has_value());
    const auto whole = Win32::ProcessesHoldingSocket(inode, ::geteuid());
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, std::vector<std::uint32_t>{self});
}

TEST(SocketCaller, AConnectionThatIsNotThereIsNoCaller) {
    Connection c;
    const Win32::SocketCallerResult found = Win32::FindSocketCaller(c.m_clientEnd.sin_addr.s_addr, c.m_clientEnd.sin_port,
                                                                    c.m_ourEnd.sin_addr.s_addr, htons(1));
    EXPECT_FALSE(found.m_caller);
    EXPECT_EQ(found.m_refusal, Win32::CallerRefusal::NoConnection);
}

TEST(SocketCaller, AHolderIsReadThroughItsProcessDescriptor) {
    const Connection c;
    const std::uint64_t inode = c.ClientInode();

    // The pid now names a process without the socket.
    const Platform::SpawnResult stranger = SleeperHolding(-1);
    ASSERT_TRUE(stranger.Ok());
    EXPECT_FALSE(Win32::details::ReadHolder(static_cast<std::uint32_t>(stranger->ProcessId()), inode));

    // The holder ends while it is read: its pid may be anyone's next.
    const Platform::SpawnResult holder = SleeperHolding(c.m_client.Get());
    ASSERT_TRUE(holder.Ok());
    const auto holderPid = static_cast<std::uint32_t>(holder->ProcessId());
    const auto alive = Win32::details::ReadHolder(holderPid, inode);
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->m_name, "sleep");
    ASSERT_TRUE(alive->m_ids);
    EXPECT_EQ(alive->m_ids->m_uids, (std::array<std::uint32_t, 4>{::geteuid(), ::geteuid(), ::geteuid(), ::geteuid()}));
    EXPECT_EQ(alive->m_procOwner, ::geteuid());
    EXPECT_FALSE(Win32::details::ReadHolder(holderPid, inode, [&] { Kill(*holder); }));
    Kill(*stranger);
}

// The display a process started for the caller takes comes from the holder that the
// caller's account was confirmed by, read through its process descriptor with its ids.
TEST(SocketCaller, TheCallersSessionDisplayComesFromItsConfirmedHolder) {
    Connection c;
    const Platform::SpawnResult holder =
        SleeperHolding(c.m_client.Get(), {"PATH=/bin", "DISPLAY=:10.0", "XRDP_SESSION=10\x1b", "XDG_SESSION_ID=77"});
    ASSERT_TRUE(holder.Ok());
    c.m_client.Reset();  // the sleeper alone holds the caller's end
    const Win32::SocketCallerResult found = c.Caller();
    ASSERT_TRUE(found.m_caller) << found.m_text;
    EXPECT_EQ(found.m_caller->m_pid, static_cast<std::uint32_t>(holder->ProcessId()));
    // Its session display, without the value that carries a control character.
    EXPECT_EQ(found.m_caller->m_credentials.m_sessionDisplay, std::vector<std::string>{"DISPLAY=:10.0"});
    Kill(*holder);
}

}  // namespace
