#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildSupport.h"
#include "Platform/ChildSpawn.h"
#include "Platform/LinuxImpl/CreateProcessInSession.h"
#include "Platform/LinuxImpl/Pidfd.h"
#include "Platform/LinuxImpl/ProcessToken.h"
#include "Platform/ProcExec.h"
#include "Platform/ShellFolders.h"
#include "Platform/UniqueFd.h"

namespace {

using Testing::ChildHelperPath;

const std::string c_helper = VDI_CHILD_HELPER;

// What the helper's "state" mode reports.
struct ChildState {
    std::map<int, std::string> m_fds;  // descriptor -> what it names
    std::string m_blocked;
    std::string m_ignored;
};

ChildState ReadState(const std::string& file) {
    std::istringstream in(Testing::ReadFile(file));
    ChildState state;
    std::string fds;
    std::getline(in, fds);
    std::istringstream fdList(fds);
    for (std::string item; std::getline(fdList, item, '\t');) {
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos) state.m_fds[std::stoi(item.substr(0, eq))] = item.substr(eq + 1);
    }
    std::getline(in, state.m_blocked);
    std::getline(in, state.m_ignored);
    return state;
}

std::string FdTarget(int fd) {
    char target[256] = {};
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The child's descriptors above 2 (its own ones, such as its log file) name none of the
// given objects.
void ExpectNoneInherited(const ChildState& state, const std::vector<std::string>& parentObjects) {
    EXPECT_TRUE(state.m_fds.contains(0) && state.m_fds.contains(1) && state.m_fds.contains(2));
    for (const auto& [fd, target] : state.m_fds) {
        if (fd <= 2) continue;
        for (const std::string& object : parentObjects) EXPECT_NE(target, object) << "descriptor " << fd;
    }
}

const std::string c_noSignals = "0000000000000000";

// What a careless parent leaves for its children: descriptors without close-on-exec (a
// socket, as Asio opens them, a file, a pipe), SIGPIPE ignored and a signal blocked.
class CarelessParent {
public:
    CarelessParent() {
        m_fds.push_back(::socket(AF_INET, SOCK_STREAM, 0));
        m_fds.push_back(::open("/dev/null", O_RDONLY));
        int pipeFds[2];
        if (::pipe(pipeFds) == 0) m_fds.insert(m_fds.end(), {pipeFds[0], pipeFds[1]});
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &m_oldPipe);
        sigset_t usr2;
        ::sigemptyset(&usr2);
        ::sigaddset(&usr2, SIGUSR2);
        ::pthread_sigmask(SIG_BLOCK, &usr2, &m_oldMask);
    }
    ~CarelessParent() {
        for (int fd : m_fds) ::close(fd);
        ::sigaction(SIGPIPE, &m_oldPipe, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
    }
    CarelessParent(const CarelessParent&) = delete;
    CarelessParent& operator=(const CarelessParent&) = delete;

    const std::vector<int>& Fds() const { return m_fds; }
    std::vector<std::string> Objects() const {
        std::vector<std::string> objects;
        for (int fd : m_fds) objects.push_back(FdTarget(fd));
        return objects;
    }

private:
    std::vector<int> m_fds;
    struct sigaction m_oldPipe {};
    sigset_t m_oldMask{};
};

Platform::ChildSpec HelperChildSpec(const std::vector<std::string>& args) {
    Platform::ChildSpec childSpec;
    childSpec.m_program = c_helper;
    childSpec.m_argv = {c_helper};
    childSpec.m_argv.insert(childSpec.m_argv.end(), args.begin(), args.end());
    return childSpec;
}

TEST(ChildSpawn, EveryLauncherStartsAChildThatInheritsNoDescriptorAndDefaultSignals) {
    Testing::TempFolder dir;
    const std::string out = dir.File("state");
    // An opener that becomes the helper, as xdg-open becomes the viewer.
    const std::string opener = dir.File("opener");
    std::ofstream(opener) << "#!/bin/sh\nexec '" << c_helper << "' state '" << out << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const std::string document = dir.File("document.txt");
    std::ofstream(document) << "text";

    const std::pair<const char*, std::function<bool()>> launchers[] = {
        {"SpawnChild",
         [&] {
             const Platform::SpawnResult child = Platform::SpawnChild(HelperChildSpec({"state", out}));
             return child.Ok() && Platform::WaitChildExit(*child, 20000).has_value();
         }},
        {"StartProcExec",
         [&] {
             const auto started = Platform::StartProcExec(ChildHelperPath(), {L"state", Utils::Utf8ToWide(out)}, {});
             return started.m_proc && started.m_proc->Wait(20000);
         }},
        {"ShellOpen",
         [&] {
             return Platform::details::ShellOpenWith(opener, Utils::Utf8ToWide(document), L"", nullptr, std::chrono::seconds(20));
         }},
    };
    std::vector<std::pair<const char*, std::function<bool()>>> all(std::begin(launchers), std::end(launchers));
    if (::geteuid() == 0) {
        // As another account, here root's own (taking another account's is the launch tests' job).
        all.emplace_back("CreateProcAsUser", [&] {
            const Win32::ProcessToken token(::getpid(), Win32::c_tokenAssignPrimary | Win32::c_tokenQuery);
            const Win32::ProcAppArgs args(ChildHelperPath(), {L"state", Utils::Utf8ToWide(out)});
            Win32::ProcInfo child = Win32::CreateProcessInSession::CreateProcAsUser(token, args, true);
            return Platform::WaitChildExit(child, 20000).has_value();
        });
    }
    for (const auto& [name, launch] : all) {
        SCOPED_TRACE(name);
        std::filesystem::remove(out);
        std::vector<std::string> objects;
        {
            const CarelessParent parent;
            ASSERT_EQ(parent.Fds().size(), 4u);
            for (int fd : parent.Fds()) ASSERT_GT(fd, 2);
            objects = parent.Objects();
            ASSERT_TRUE(launch());
        }
        const ChildState state = ReadState(out);
        ExpectNoneInherited(state, objects);
        EXPECT_EQ(state.m_blocked, c_noSignals);
        EXPECT_EQ(state.m_ignored, c_noSignals);
    }
}

TEST(ChildSpawn, AFailedStartIsAnErrorEvenWithTheStandardStreamsClosed) {
    Testing::TempFolder dir;
    const std::string out = dir.File("state");
    struct Case {
        std::vector<int> closed;
        bool nullStreams;
    };
    const Case cases[] = {{{0, 1}, false}, {{0, 1}, true}, {{0, 1, 2}, true}, {{1}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.closed.size() << " closed, null streams " << c.nullStreams);
        std::filesystem::remove(out);
        Platform::ChildSpec missing;
        missing.m_program = "/no/such/program";
        missing.m_nullStreams = c.nullStreams;
        Platform::ChildSpec notAFolder = HelperChildSpec({"exit", "0"});
        notAFolder.m_folder = "/no/such/folder";
        Platform::ChildSpec helper = HelperChildSpec({"state", out});
        helper.m_nullStreams = c.nullStreams;
        std::vector<int> errors;
        bool helperStarted = false;
        bool helperEnded = false;
        {
            const Testing::ClosedStreams closed(c.closed);
            for (const Platform::ChildSpec* childSpec : {&missing, &notAFolder}) {
                const Platform::SpawnResult child = Platform::SpawnChild(*childSpec);
                errors.push_back(child.Ok() ? 0 : child.Err().m_code);
            }
            const Platform::SpawnResult child = Platform::SpawnChild(helper);
            helperStarted = child.Ok();
            helperEnded = helperStarted && Platform::WaitChildExit(*child, 20000).has_value();
        }
        EXPECT_EQ(errors, (std::vector<int>{ENOENT, ENOENT}));
        ASSERT_TRUE(helperStarted && helperEnded);
        // A stream closed here is /dev/null there, never one of the child's own files.
        const ChildState state = ReadState(out);
        for (int fd = 0; fd <= 2; ++fd) {
            const bool closed = std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end();
            if (c.nullStreams || closed) {
                EXPECT_EQ(state.m_fds.count(fd) ? state.m_fds.at(fd) : "<closed>", "/dev/null") << fd;
            }
        }
    }
}

// A process started with a connection of its own (a user process of the host service) finds
// it at descriptor 3 and nothing else of the parent's, whichever standard streams the parent
// has closed (its report pipe and copies land low then, where 3 must not be overwritten).
TEST(ChildSpawn, APassedDescriptorIsTheChildsThreeAndTheOnlyOneInherited) {
    Testing::TempFolder dir;
    const std::string out = dir.File("state");
    const std::vector<int> closedSets[] = {{}, {0, 1, 2}, {1}};
    for (const std::vector<int>& closedSet : closedSets) {
        SCOPED_TRACE(testing::Message() << closedSet.size() << " standard streams closed");
        std::filesystem::remove(out);
        std::vector<std::string> objects;
        std::string passedObject;
        bool ended = false;
        {
            const Testing::ClosedStreams closed(closedSet);
            const CarelessParent parent;
            objects = parent.Objects();
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            const Platform::UniqueFd ours(pair[0]), theirs(pair[1]);
            passedObject = FdTarget(theirs.Get());
            Platform::ChildSpec helper = HelperChildSpec({"state", out});
            helper.m_passedFd = theirs.Get();
            helper.m_nullStreams = true;
            const Platform::SpawnResult child = Platform::SpawnChild(helper);
            ASSERT_TRUE(child.Ok());
            ended = Platform::WaitChildExit(*child, 20000).has_value();
            // The caller keeps its own copy open.
            EXPECT_EQ(::fcntl(theirs.Get(), F_GETFD), FD_CLOEXEC);
        }
        ASSERT_TRUE(ended);
        const ChildState state = ReadState(out);
        ASSERT_TRUE(state.m_fds.contains(3));
        EXPECT_EQ(state.m_fds.at(3), passedObject);
        for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(state.m_fds.at(fd), "/dev/null") << fd;
        objects.push_back(passedObject);
        for (const auto& [fd, target] : state.m_fds) {
            if (fd <= 3) continue;
            for (const std::string& object : objects) EXPECT_NE(target, object) << "descriptor " << fd;
        }
    }
}

TEST(ChildSpawn, TheChildIsWaitedForReapedAndItsEndReported) {
    const Platform::SpawnResult exited = Platform::SpawnChild(HelperChildSpec({"exit", "3"}));
    ASSERT_TRUE(exited.Ok());
    const pid_t exitedPid = exited->ProcessId();
    const std::optional<Platform::ChildExit> code = Platform::WaitChildExit(*exited, 20000);
    ASSERT_TRUE(code.has_value());
    EXPECT_FALSE(code->m_signaled);
    EXPECT_EQ(code->m_code, 3);
    EXPECT_TRUE(Testing::ReapedWithin(exitedPid, std::chrono::milliseconds(0)));

    std::optional<Platform::SpawnResult> paused(Platform::SpawnChild(HelperChildSpec({"pause"})));
    ASSERT_TRUE(paused->Ok());
    const pid_t pausedPid = (*paused)->ProcessId();
    EXPECT_FALSE(Platform::WaitChildExit(**paused, 0).has_value());
    ASSERT_EQ(Win32::details::PidfdSendSignal((*paused)->ProcessHandle(), SIGKILL), 0);
    const std::optional<Platform::ChildExit> killed = Platform::WaitChildExit(**paused, 20000);
    ASSERT_TRUE(killed.has_value());
    EXPECT_TRUE(killed->m_signaled);
    EXPECT_EQ(killed->m_code, SIGKILL);

    // Dropped while it runs: reaped once it ends.
    paused.emplace(Platform::SpawnChild(HelperChildSpec({"pause"})));
    ASSERT_TRUE(paused->Ok());
    const pid_t droppedPid = (*paused)->ProcessId();
    paused.reset();
    ASSERT_EQ(::kill(droppedPid, SIGKILL), 0);
    EXPECT_TRUE(Testing::ReapedWithin(droppedPid, std::chrono::seconds(20)));
    EXPECT_TRUE(Testing::ReapedWithin(pausedPid, std::chrono::milliseconds(0)));
}

// Many children dropped while they run, ending newest first while one keeps running: each is
// reaped once it ends, and the one still running is left alone.
TEST(ChildSpawn, ManyDroppedChildrenAreReapedAsTheyEndInAnyOrder) {
    constexpr int c_children = 300;
    std::vector<pid_t> pids;
    for (int i = 0; i < c_children; ++i) {
        const Platform::SpawnResult child = Platform::SpawnChild(HelperChildSpec({"pause"}));
        ASSERT_TRUE(child.Ok());
        pids.push_back(child->ProcessId());
    }  // each dropped at once: the reaper's now
    const pid_t running = pids.front();
    for (auto it = pids.rbegin(); it != pids.rend() - 1; ++it) ASSERT_EQ(::kill(*it, SIGKILL), 0);
    for (std::size_t i = 1; i < pids.size(); ++i) {
        EXPECT_TRUE(Testing::ReapedWithin(pids[i], std::chrono::seconds(20))) << "child " << i << " was not reaped";
    }
    EXPECT_FALSE(Testing::ReapedWithin(running, std::chrono::milliseconds(0)));
    ASSERT_EQ(::kill(running, SIGKILL), 0);
    EXPECT_TRUE(Testing::ReapedWithin(running, std::chrono::seconds(20)));
}

// Everything readable from fd until its writers are gone.
std::string ReadAll(int fd) {
    std::string text;
    char block[256];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
    return text;
}

TEST(ChildSpawn, GivenDescriptorsBecomeTheChildsStandardStreams) {
    int in[2], out[2], err[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    Platform::UniqueFd inRead(in[0]), inWrite(in[1]), outRead(out[0]), outWrite(out[1]), errRead(err[0]), errWrite(err[1]);
    Platform::ChildSpec childSpec;
    childSpec.m_program = "/bin/sh";
    childSpec.m_argv = {"sh", "-c", "cat; echo err >&2"};
    childSpec.m_nullStreams = true;  // the given ones win over /dev/null
    childSpec.m_stdFds = {inRead.Get(), outWrite.Get(), errWrite.Get()};
    const Platform::SpawnResult child = Platform::SpawnChild(childSpec);
    ASSERT_TRUE(child.Ok());
    // Only the child holds the pipes' other ends now: each read ends with the child.
    inRead.Reset();
    outWrite.Reset();
    errWrite.Reset();
    ASSERT_EQ(::write(inWrite.Get(), "in\n", 3), 3);
    inWrite.Reset();
    EXPECT_EQ(ReadAll(outRead.Get()), "in\n");
    EXPECT_EQ(ReadAll(errRead.Get()), "err\n");
    const std::optional<Platform::ChildExit> ended = Platform::WaitChildExit(*child, 20000);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->m_code, 0);
}

// What a program prints when a thread of this test starts it, once prepare has changed that
// thread.
std::string PrintedWhenStartedByAThread(const std::function<void()>& prepare, std::vector<std::string> argv,
                                        bool keepBatch = false) {
    std::string printed;
    std::thread starter([&] {
        prepare();
        if (::testing::Test::HasFatalFailure()) return;
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        Platform::UniqueFd outRead(out[0]), outWrite(out[1]);
        Platform::ChildSpec childSpec;
        childSpec.m_program = argv.front();
        childSpec.m_argv = std::move(argv);
        childSpec.m_stdFds[1] = outWrite.Get();
        childSpec.m_keepBatch = keepBatch;
        const Platform::SpawnResult child = Platform::SpawnChild(childSpec);
        ASSERT_TRUE(child.Ok());
        outWrite.Reset();
        printed = ReadAll(outRead.Get());
        ASSERT_TRUE(Platform::WaitChildExit(*child, 20000).has_value());
    });
    starter.join();
    return printed;
}

// A message thread below normal priority runs with a higher nice than its process: a child
// it starts runs at its process's nice, as a process started elsewhere in it would.
TEST(ChildSpawn, TheChildRunsAtTheProcesssNiceNotTheStartingThreads) {
    errno = 0;
    const int processNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    ASSERT_EQ(errno, 0);
    if (processNice > 16) GTEST_SKIP() << "no room to raise the nice of a thread above " << processNice;
    // Lowering a nice again needs privileges (or a nice limit that allows it): without them
    // the child keeps the starting thread's.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NICE, &limit), 0);
    const bool mayLower = ::geteuid() == 0 || limit.rlim_cur == RLIM_INFINITY ||
                          20 - static_cast<int>(limit.rlim_cur) <= processNice;
    if (!mayLower) GTEST_SKIP() << "this account may not lower a nice";
    const std::string printed = PrintedWhenStartedByAThread(
        [&] {
            // Raising one's own nice needs no privilege.
            ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), processNice + 3), 0);
        },
        {"/usr/bin/nice"});  // prints its own nice
    EXPECT_EQ(printed, std::to_string(processNice) + "\n");
}

// A process of an ordinary account (a user process of the host service) may not lower a nice:
// what it starts from a thread below normal priority (its media process) runs at its nice all
// the same, not the thread's.
TEST(ChildSpawn, AnAccountsChildStartsWhatItStartsAtItsOwnNice) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking an account needs root";
    errno = 0;
    const int processNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    ASSERT_EQ(errno, 0);
    if (processNice > 14) GTEST_SKIP() << "no room to raise the nice of a thread above " << processNice;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    Platform::UniqueFd outRead(out[0]), outWrite(out[1]);
    Platform::ChildSpec childSpec;
    childSpec.m_program = c_helper;
    childSpec.m_argv = {c_helper, "spawn-from-nicer-thread", "/usr/bin/nice"};  // nice prints its own nice
    childSpec.m_account = Platform::ChildAccount{62017, 62017, {}};  // an account without a passwd entry
    childSpec.m_stdFds[1] = outWrite.Get();
    childSpec.m_nullStreams = true;
    const Platform::SpawnResult child = Platform::SpawnChild(childSpec);
    ASSERT_TRUE(child.Ok());
    outWrite.Reset();
    EXPECT_EQ(ReadAll(outRead.Get()), std::to_string(processNice) + "\n");
    const std::optional<Platform::ChildExit> ended = Platform::WaitChildExit(*child, 20000);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->m_code, 0);
}

// The host service's relay thread waits its turn when it wakes (batch): the user processes it
// starts are ordinary processes all the same.
TEST(ChildSpawn, TheChildRunsUnderTheProcesssPolicyNotTheStartingThreads) {
    if (::sched_getscheduler(0) != SCHED_OTHER) GTEST_SKIP() << "this test runs under another policy than the ordinary";
    const std::string printed = PrintedWhenStartedByAThread(
        [] {
            const sched_param none{};
            ASSERT_EQ(::sched_setscheduler(0, SCHED_BATCH, &none), 0);
        },
        {"/usr/bin/chrt", "-p", "0"});  // prints its own policy
    EXPECT_NE(printed.find("policy: SCHED_OTHER\n"), std::string::npos) << printed;
}

// A process that runs batch as a whole (the host service) passes it on only to the processes
// that carry its work (its user processes): any other program, a media engine for one, starts
// under the ordinary policy.
TEST(ChildSpawn, BatchIsPassedOnOnlyWhereTheChildSpecKeepsIt) {
    if (::sched_getscheduler(0) != SCHED_OTHER) GTEST_SKIP() << "this test runs under another policy than the ordinary";
    const sched_param none{};
    ASSERT_EQ(::sched_setscheduler(0, SCHED_BATCH, &none), 0);  // this process's main thread
    struct Restore {
        ~Restore() {
            const sched_param none{};
            static_cast<void>(::sched_setscheduler(0, SCHED_OTHER, &none));
        }
    } restore;
    for (const auto& [keepBatch, policy] : {std::pair{false, "SCHED_OTHER"}, std::pair{true, "SCHED_BATCH"}}) {
        SCOPED_TRACE(keepBatch);
        const std::string printed = PrintedWhenStartedByAThread([] {}, {"/usr/bin/chrt", "-p", "0"}, keepBatch);
        EXPECT_NE(printed.find(std::string("policy: ") + policy + "\n"), std::string::npos) << printed;
    }
}

TEST(ChildSpawn, TextsWithANulCharacterAreRefused) {
    Platform::ChildSpec argument = HelperChildSpec({std::string("a\0b", 3)});
    Platform::ChildSpec environment = HelperChildSpec({"exit", "0"});
    environment.m_env = {std::string("A=x\0y", 5)};
    for (const Platform::ChildSpec* childSpec : {&argument, &environment}) {
        const Platform::SpawnResult child = Platform::SpawnChild(*childSpec);
        ASSERT_FALSE(child.Ok());
        EXPECT_EQ(child.Err().m_code, EINVAL);
        EXPECT_EQ(child.Err().ToWString(), L"Invalid argument");
    }
}

}  // namespace
