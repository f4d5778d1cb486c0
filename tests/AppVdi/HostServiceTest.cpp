// The service's sessions over real loopback sockets. The user process is this test
// process itself: the fake set-up reports it as the started process, so its own client on
// the user listener is the session's user process.

#include "AppVdi/WinService/HostService.h"

#include "AppVdi/WinService/FindProcByPort.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "Platform/ChildSpawn.h"
#include "Platform/LinuxImpl/ProcessToken.h"
#include "Platform/Thread.h"
#include "Support/Journal.h"
#include "Support/Latch.h"
#include "Utils/StringUtils.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

#include "SyncWsClient.h"

namespace {

using AppVdi::WinService::HostService;
using AppVdi::WinService::ProcInfo;
using AppVdi::WinService::Session;
using AppVdi::WinService::SessionRelay;
using Testing::Journal;
using Client = WsTesting::SyncClient;

ProcInfo Self() {
    const Win32::ProcessToken token(::getpid(), Win32::c_tokenQuery);
    return ProcInfo{static_cast<std::uint32_t>(::getpid()), L"test", Win32::FormatLogonId(token.QueryLogonId()),
                    static_cast<std::uint32_t>(::getuid())};
}

std::vector<std::string> Numbered(const std::string& prefix, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back(prefix + std::to_string(i));
    return texts;
}

std::string ErrorJson(const std::string& info) {
    return "{\n    \"ver\" : \"1.1\",\n    \"type\" : \"error\",\n    \"id\" : 0,\n    \"name\" : \"win_service\",\n"
           "    \"info\" : \"" + info + "\"\n}";
}

std::string SendJson(int id) {
    return R"({"ver": "1.1", "type": "send", "id": )" + std::to_string(id) + R"(, "data": "d"})";
}

std::string RefusalJson(int id, const std::string& info) {
    return "{\n    \"ver\" : \"1.1\",\n    \"type\" : \"error\",\n    \"id\" : 0,\n    \"name\" : "
           "\"bad_state_for_send\",\n    \"info\" : \"" +
           info + "\",\n    \"id_orig\" : " + std::to_string(id) + "\n}";
}

class HostServiceFixture : public ::testing::Test {
protected:
    HostServiceFixture()
        : m_runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "ServiceSrv"),
                   [this](iCore::MsgThread& thread) { m_pThread = &thread; }) {
        m_log.R().SetLevel(ObLogV2::LevelToMask(8), true);  // the relay's line per frame too
        m_log.m_formatter->m_onFormat = [this](const ObLogV2::LogRecord& r) {
            m_journal.Add("log " + r.m_tag + " " + Utils::WideToUtf8(r.Text()));
        };
    }
    ~HostServiceFixture() override {
        OnService([this] { m_service.reset(); });
    }

    void OnService(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_pThread, fn); }

    // Starts the service with the set-up given and waits for both listeners.
    void Start(Session::SetUp setUp, AppVdi::WinService::SessionCaps caps = {},
               std::chrono::milliseconds stallLimit = ObWebSock::c_defaultStallLimit,
               Session::IdentifyFn identifyUser = {}) {
        StartWith(HostService::Settings{0, setUp, caps, stallLimit, identifyUser});
    }
    void StartWith(const HostService::Settings& settings) {
        // A test may start a service again: the lines of an earlier one do not count.
        const std::size_t listening = m_journal.With("log Info Start listening on ").size();
        OnService([this, settings] {
            HostService::Settings withLimit = settings;
            withLimit.m_connectBackLimit = m_connectBackLimit;
            // Rates of its own: a test's connections count in no other's.
            if (!withLimit.m_acceptRates) {
                withLimit.m_acceptRates = std::make_shared<ObWebSock::AcceptRates>(
                    ObWebSock::AcceptRates::Limits{HostService::c_acceptsPerSecondPerAccount,
                                                   AppVdi::WinService::c_hostAcceptsPerSecond,
                                                   AppVdi::WinService::c_keptAcceptsPerSecond});
            }
            m_service = std::make_unique<HostService>(m_log.R(), withLimit);
        });
        ASSERT_FALSE(m_journal.WaitFor("log Info Start listening on ", listening + 1).empty());
        OnService([this] {
            m_jsPort = m_service->JsPort();
            m_userPort = m_service->UserPort();
        });
        ASSERT_GT(m_jsPort, 0);
        ASSERT_GT(m_userPort, 0);
    }

    static Session::IdentifyFn FindsSelf() {
        return [](const ObWebSock::SockAddrInfo&) { return Self(); };
    }
    static Session::SetUp StartsSelf() {
        return {FindsSelf(), [](const ProcInfo&, int) { return Self(); }};
    }

    std::size_t Sessions() {
        std::size_t n = 0;
        OnService([&] { n = m_service->Sessions(); });
        return n;
    }

    Journal m_journal;  // outlives the log root, which writes a last record as it goes
    LogTesting::CapturedRoot m_log;
    iCore::MsgThread* m_pThread = nullptr;
    iCore::ThreadRunnerFunc m_runner;
    std::unique_ptr<HostService> m_service;
    int m_jsPort = -1;
    int m_userPort = -1;
    std::chrono::milliseconds m_connectBackLimit = Session::c_connectBackLimit;
};

TEST_F(HostServiceFixture, TextGoesBothWaysEarlyFramesAndABurstInOrder) {
    ASSERT_NO_FATAL_FAILURE(Start(StartsSelf()));
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    const std::vector<std::string> early = Numbered("early", 20);  // more than the listener holds
    for (const std::string& t : early) ASSERT_TRUE(js.Send(t));
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());

    Client user(m_userPort);
    ASSERT_TRUE(user.Ok());
    for (const std::string& t : early) EXPECT_EQ(user.Read(), t);
    const std::vector<std::string> burst = Numbered("burst", 70);
    for (const std::string& t : burst) ASSERT_TRUE(js.Send(t));
    for (const std::string& t : burst) EXPECT_EQ(user.Read(), t);
    ASSERT_TRUE(user.Send("back"));
    EXPECT_EQ(js.Read(), "back");
    EXPECT_TRUE(m_journal.With("log Warning").empty());
    EXPECT_TRUE(m_journal.With("log Error").empty());
}

TEST_F(HostServiceFixture, AFailedSetUpTellsTheDesktopApplicationAndCloses) {
    ASSERT_NO_FATAL_FAILURE(
        Start({[](const ObWebSock::SockAddrInfo&) -> ProcInfo { ESS_THROW(ESS::Exception, "Can't find port"); }, {}}));
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    EXPECT_EQ(js.Read(), ErrorJson("Service init error: Can't find port"));
    // A close frame that says why, not a connection cut.
    EXPECT_EQ(js.CloseCode(), Session::c_setUpFailedCloseCode);
    EXPECT_EQ(js.CloseReason(), "Can't find port");
    EXPECT_FALSE(m_journal.WaitFor("log LogTrace Session closed, 0 left").empty());
    EXPECT_EQ(Sessions(), 0u);
}

TEST_F(HostServiceFixture, ALostUserProcessIsReportedAndEndsTheSession) {
    ASSERT_NO_FATAL_FAILURE(Start(StartsSelf()));
    Client js(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    {
        Client user(m_userPort);
        ASSERT_TRUE(user.Ok());
        ASSERT_FALSE(m_journal.WaitFor("log Info set user socket").empty());
        user.Close();
    }
    EXPECT_EQ(js.Read(), ErrorJson("User socket is disconnected"));
    // A close frame that says why, not a connection cut; the session goes with it.
    EXPECT_EQ(js.CloseCode(), 1011);
    EXPECT_EQ(js.CloseReason(), "User socket is disconnected");
    EXPECT_FALSE(m_journal.WaitFor("log Info Session closed, 0 left").empty());
    EXPECT_EQ(Sessions(), 0u);
    EXPECT_TRUE(m_journal.With("log Warning Multiple calls for Shutdown").empty());
}

// A user process that ends by a failure of its own says it in its close frame: the desktop
// application's last "error" and its close frame name it (cut to a close frame's 123 bytes);
// any other close is the plain loss.
TEST_F(HostServiceFixture, AUserProcessFailureReachesTheApplicationInItsErrorAndCloseFrame) {
    const std::string lost = "User socket is disconnected";
    const std::string failure = "ended by a failure: the media executable '/opt/m' (VelVdiJsExe) does not exist";
    // A user process cuts its reason to the frame's 123 bytes.
    const std::string longest = "ended by a failure: " + std::string(103, 'x');
    struct Case {
        std::string m_userReason;  // of the user process's close frame
        std::string m_error;       // the application's last "error"
        std::string m_closeReason;
    };
    const Case cases[] = {
        {failure, lost + " (the user process: " + failure + ")",
         (lost + " (the user process: " + failure + ")").substr(0, 123)},
        {longest, lost + " (the user process: " + longest + ")",
         (lost + " (the user process: " + longest).substr(0, 123)},
        {"exit requested", lost, lost},
    };
    ASSERT_NO_FATAL_FAILURE(Start(StartsSelf()));
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_userReason);
        Client js(m_jsPort);
        ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ", n).empty());
        Client user(m_userPort);
        ASSERT_TRUE(user.Ok());
        ASSERT_FALSE(m_journal.WaitFor("log Info set user socket", n++).empty());
        EXPECT_TRUE(user.CloseWithFrame(1001, c.m_userReason));
        EXPECT_EQ(js.Read(), ErrorJson(c.m_error));
        EXPECT_EQ(js.CloseCode(), 1011);
        EXPECT_EQ(js.CloseReason(), c.m_closeReason);
        // Gone before the next case's session of the same logon session comes.
        ASSERT_FALSE(m_journal.WaitFor("log Info Session closed, 0 left", n - 1).empty());
    }
}

// The user process goes while "send"s it had not read wait in its socket: each is answered
// with its id, and so is one it read but answered only by writing on (a relaying peer writes
// answers to earlier sends after it has read later ones); one it answered by name is not;
// then the loss, then the close.
TEST_F(HostServiceFixture, SendsALostUserProcessMayNotHaveHandledAreRefusedEachThenTheClose) {
    ASSERT_NO_FATAL_FAILURE(Start(StartsSelf()));
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    Client user(m_userPort);
    ASSERT_TRUE(user.Ok());
    ASSERT_FALSE(m_journal.WaitFor("log Info set user socket").empty());
    for (int id = 1; id <= 2; ++id) ASSERT_TRUE(js.Send(SendJson(id)));
    EXPECT_EQ(user.Read(), SendJson(1));
    EXPECT_EQ(user.Read(), SendJson(2));
    const std::string echo = R"({"ver": "1.1", "type": "recv", "id": 0, "data": "d", "id_orig": 1})";
    ASSERT_TRUE(user.Send(echo));
    EXPECT_EQ(js.Read(), echo);
    ASSERT_TRUE(user.Send("answer"));
    EXPECT_EQ(js.Read(), "answer");

    std::size_t bytes = 0;
    for (int id = 3; id <= 5; ++id) {
        ASSERT_TRUE(js.Send(SendJson(id)));
        bytes += 2 + SendJson(id).size();  // a short frame's header
    }
    const auto deadline = std::chrono::steady_clock::now() + Journal::c_patience;
    while (user.Unread() < bytes && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(user.Unread(), bytes);
    user.Close();  // with unread bytes: the connection is reset

    const std::string lost = "User socket is disconnected";
    const std::string unread =
        "bad state for send: the connection to the peer failed after they were written, and the peer may not have "
        "handled them: " + lost;
    for (int id = 2; id <= 5; ++id) EXPECT_EQ(js.Read(), RefusalJson(id, unread));
    EXPECT_EQ(js.Read(), ErrorJson(lost));
    EXPECT_EQ(js.CloseCode(), 1011);
    EXPECT_EQ(js.CloseReason(), lost);
    EXPECT_FALSE(m_journal.WaitFor("log Info Session closed, 0 left").empty());
}

TEST_F(HostServiceFixture, AStrayUserClientIsRefusedAndTheServiceGoesOn) {
    ProcInfo other = Self();
    other.m_pid = 1;  // the session started another process
    ASSERT_NO_FATAL_FAILURE(Start({FindsSelf(), [other](const ProcInfo&, int) { return other; }}));
    Client js(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    Client stray(m_userPort);
    EXPECT_EQ(stray.Read(), std::nullopt);
    EXPECT_EQ(m_journal.WaitFor("log Warning Connection from unknown process"),
              "log Warning Connection from unknown process, PID " + std::to_string(::getpid()) + ": " +
                  Utils::WideToUtf8(AppVdi::WinService::ProcessModuleName(::getpid())) +
                  " (uid " + std::to_string(::getuid()) + "); further ones are only counted");
    EXPECT_EQ(Sessions(), 1u);
    ASSERT_TRUE(js.Send("still there"));
    EXPECT_FALSE(m_journal.WaitFor("log LogTrace recv txt 11 from Js").empty());
}

// A child the process forks, as a process starting a program does: until its exec it holds
// what its parent holds; this one keeps only the socket fd (so it holds fewer descriptors than
// its parent, and a look-up reads it first) and never runs a program, until it is ended.
class ChildHolding {
public:
    explicit ChildHolding(int fd) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here on: the parent has other threads.
            const unsigned low = static_cast<unsigned>(std::min(fd, ready[1]));
            const unsigned high = static_cast<unsigned>(std::max(fd, ready[1]));
            ::syscall(SYS_close_range, 3U, low - 1, 0U);
            ::syscall(SYS_close_range, low + 1, high - 1, 0U);
            ::syscall(SYS_close_range, high + 1, ~0U, 0U);
            const char done = 1;
            if (::write(ready[1], &done, 1) != 1) ::_exit(4);
            ::close(ready[1]);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char done = 0;
        m_ok = m_pid > 0 && ::read(ready[0], &done, 1) == 1;
        ::close(ready[0]);
    }
    ~ChildHolding() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    ChildHolding(const ChildHolding&) = delete;
    ChildHolding& operator=(const ChildHolding&) = delete;

    bool Ok() const { return m_ok; }
    std::uint32_t Pid() const { return static_cast<std::uint32_t>(m_pid); }

private:
    pid_t m_pid = -1;
    bool m_ok = false;
};

// A user process that starts a child (its media process, say) while its connection back is
// looked up: the system's look-up may find the child holding the connection, before its exec.
// The connection is its session's all the same, every time.
TEST_F(HostServiceFixture, AUserProcessWhoseChildHoldsItsConnectionAtTheLookupIsServedEveryTime) {
    std::mutex lock;
    std::condition_variable changed;
    bool childThere = false;
    std::uint32_t found = 0;
    Session::IdentifyFn identifyUser = [&](const ObWebSock::SockAddrInfo& addr) {
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, Journal::c_patience, [&] { return childThere; });
        }
        const ProcInfo owner = AppVdi::WinService::FindProcByPort(addr.m_local, addr.m_remote, nullptr);
        const std::lock_guard<std::mutex> guard(lock);
        found = owner.m_pid;
        return owner;
    };
    ASSERT_NO_FATAL_FAILURE(Start(StartsSelf(), {}, ObWebSock::c_defaultStallLimit, identifyUser));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        {
            Client js(m_jsPort);
            ASSERT_TRUE(js.Ok());
            ASSERT_FALSE(
                m_journal.WaitFor("log Info Spawned user process: ", static_cast<std::size_t>(round - 1)).empty());
            Client user(m_userPort);
            ASSERT_TRUE(user.Ok());
            const ChildHolding child(user.NativeHandle());
            ASSERT_TRUE(child.Ok());
            {
                const std::lock_guard<std::mutex> guard(lock);
                childThere = true;
            }
            changed.notify_all();
            ASSERT_TRUE(js.Send("to the user process"));
            EXPECT_EQ(user.Read(), "to the user process");
            {
                const std::lock_guard<std::mutex> guard(lock);
                EXPECT_EQ(found, child.Pid());  // the look-up did meet the child
                childThere = false;
            }
        }
        ASSERT_FALSE(m_journal.WaitFor("log Info Session closed, 0 left", static_cast<std::size_t>(round - 1)).empty());
    }
    EXPECT_TRUE(m_journal.With("log Warning Connection from unknown process").empty());
}

TEST_F(HostServiceFixture, ASlowLookupOfAUserConnectionHoldsUpNoSessionsRelay) {
    std::atomic<int> lookups{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool releasedYet = false;
    const auto releaseOnce = [&] {
        if (!std::exchange(releasedYet, true)) release.set_value();
    };
    // A failed check must not leave a worker waiting: the service waits for it as it goes.
    const std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { releaseOnce(); });
    // The first user connection is the session's; the second one's owner takes long to find.
    ASSERT_NO_FATAL_FAILURE(Start(StartsSelf(), {}, ObWebSock::c_defaultStallLimit, [&lookups, released](const ObWebSock::SockAddrInfo&) {
        if (++lookups == 1) return Self();
        released.wait();
        ESS_THROW(ESS::Exception, "no process holds it any more");
    }));
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    Client user(m_userPort);
    ASSERT_TRUE(user.Ok());
    ASSERT_FALSE(m_journal.WaitFor("log Info set user socket").empty());
    Client stray(m_userPort);
    ASSERT_TRUE(stray.Ok());
    ASSERT_FALSE(m_journal.WaitFor("log LogTrace on new user connection", 1).empty());
    ASSERT_TRUE(js.Send("during the lookup"));
    EXPECT_EQ(user.Read(), "during the lookup");
    ASSERT_TRUE(user.Send("back"));
    EXPECT_EQ(js.Read(), "back");
    releaseOnce();
    const std::string refused = m_journal.WaitFor("log Warning User connection of uid ");
    EXPECT_NE(refused.find(" refused: no process holds it any more; "), std::string::npos) << refused;
    EXPECT_EQ(stray.Read(), std::nullopt);
}

TEST_F(HostServiceFixture, AUserProcessThatConnectsBeforeItsStartIsReportedWaitsForIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_NO_FATAL_FAILURE(Start({FindsSelf(), [released](const ProcInfo&, int) {
                                       released.wait();  // the worker is slow to report what it started
                                       return Self();
                                   }}));
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    Client user(m_userPort);
    ASSERT_TRUE(user.Ok());
    EXPECT_EQ(m_journal.WaitFor("log LogTrace user connection of PID "),
              "log LogTrace user connection of PID " + std::to_string(::getpid()) + " waits for a session that is starting");
    release.set_value();
    ASSERT_FALSE(m_journal.WaitFor("log Info set user socket").empty());
    ASSERT_TRUE(user.Send("after the start"));
    EXPECT_EQ(js.Read(), "after the start");
    EXPECT_TRUE(m_journal.With("log Warning").empty());
}

// While a start is slow to report, another account's unmatched user connections wait up to
// that account's own bound; the session's own user process still finds a place and attaches.
TEST_F(HostServiceFixture, AnotherAccountsWaitingConnectionsLeaveTheSessionsUserProcessAPlace) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    struct ReleaseAtEnd {
        std::promise<void>& m_promise;
        ~ReleaseAtEnd() {
            try {
                m_promise.set_value();
            } catch (const std::future_error&) {  // released already
            }
        }
    } releaseAtEnd{release};
    std::atomic<int> lookups{0};
    ProcInfo stranger = Self();
    stranger.m_pid = 1;
    stranger.m_luid = L"fffe-1";
    stranger.m_uid = 65534;
    constexpr int c_strays = 17;  // one more than the account may keep waiting
    ASSERT_NO_FATAL_FAILURE(Start({FindsSelf(),
                                   [released](const ProcInfo&, int) {
                                       released.wait();
                                       return Self();
                                   }},
                                  {}, ObWebSock::c_defaultStallLimit,
                                  [&lookups, stranger](const ObWebSock::SockAddrInfo&) {
                                      return ++lookups <= c_strays ? stranger : Self();
                                  }));
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    std::vector<std::unique_ptr<Client>> strays;
    for (int i = 0; i < c_strays; ++i) {
        strays.push_back(std::make_unique<Client>(m_userPort));
        ASSERT_TRUE(strays.back()->Ok());
        ASSERT_FALSE(m_journal.WaitFor("log LogTrace on new user connection", static_cast<std::size_t>(i)).empty());
        if (i + 1 < c_strays) {
            ASSERT_FALSE(m_journal.WaitFor("log LogTrace user connection of PID 1 ", i).empty());
        }
    }
    EXPECT_EQ(strays.back()->Read(), std::nullopt);  // over its account's bound
    Client user(m_userPort);
    ASSERT_TRUE(user.Ok());
    EXPECT_EQ(m_journal.WaitFor("log LogTrace user connection of PID " + std::to_string(::getpid())),
              "log LogTrace user connection of PID " + std::to_string(::getpid()) + " waits for a session that is starting");
    release.set_value();
    ASSERT_FALSE(m_journal.WaitFor("log Info set user socket").empty());
    ASSERT_TRUE(user.Send("after the strangers"));
    EXPECT_EQ(js.Read(), "after the strangers");
}

TEST_F(HostServiceFixture, ANewSessionOfTheSameLogonSessionReplacesTheOlder) {
    ASSERT_NO_FATAL_FAILURE(Start(StartsSelf()));
    Client first(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    Client second(m_jsPort);
    // The newer one starts its process once the older one's has connected.
    ASSERT_FALSE(m_journal.WaitFor("log LogTrace Caller found: ", 1).empty());
    EXPECT_EQ(m_journal.With("log Info Spawned user process: ").size(), 1u);
    Client firstUser(m_userPort);
    EXPECT_EQ(m_journal.WaitFor("log Info Duplicated LUID"),
              "log Info Duplicated LUID '" + Utils::WideToUtf8(Self().m_luid) + "' session, going to delete old one");
    EXPECT_EQ(first.Read(), std::nullopt);
    // The older session goes once its user process has answered its close as well.
    EXPECT_EQ(firstUser.CloseCode(), HostService::c_replacedCloseCode);
    EXPECT_TRUE(Testing::Eventually([this] { return Sessions() == 1u; }));
    Client user(m_userPort);
    ASSERT_TRUE(user.Send("to the newer"));
    EXPECT_EQ(second.Read(), "to the newer");
}

// The older session's application hears of each send its user process had not answered (one
// it answered is not refused), then why it is closed (1000, as the main job says it); its user
// process's connection is closed the same way.
TEST_F(HostServiceFixture, AReplacedSessionAnswersEverySendNotAnsweredThenClosesSayingWhy) {
    ASSERT_NO_FATAL_FAILURE(Start(StartsSelf()));
    Client first(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    Client firstUser(m_userPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info set user socket").empty());
    for (int id = 1; id <= 3; ++id) ASSERT_TRUE(first.Send(SendJson(id)));
    for (int id = 1; id <= 3; ++id) EXPECT_EQ(firstUser.Read(), SendJson(id));
    const std::string echo = R"({"ver": "1.1", "type": "recv", "id": 0, "data": "d", "id_orig": 2})";
    ASSERT_TRUE(firstUser.Send(echo));
    EXPECT_EQ(first.Read(), echo);

    Client second(m_jsPort);
    EXPECT_EQ(m_journal.WaitFor("log Info Duplicated LUID"),
              "log Info Duplicated LUID '" + Utils::WideToUtf8(Self().m_luid) + "' session, going to delete old one");
    const std::string replaced = "replaced by a newer connection";
    const std::string unread =
        "bad state for send: the connection to the peer failed after they were written, and the peer may not have "
        "handled them: " + replaced;
    for (const int id : {1, 3}) EXPECT_EQ(first.Read(), RefusalJson(id, unread));
    EXPECT_EQ(first.CloseCode(), HostService::c_replacedCloseCode);
    EXPECT_EQ(first.CloseReason(), replaced);
    EXPECT_EQ(firstUser.CloseCode(), HostService::c_replacedCloseCode);
    EXPECT_EQ(firstUser.CloseReason(), replaced);
    EXPECT_TRUE(Testing::Eventually([this] { return Sessions() == 1u; }));
    Client user(m_userPort);
    ASSERT_TRUE(user.Send("to the newer"));
    EXPECT_EQ(second.Read(), "to the newer");
    // The refusals' run is the one warning: nothing else went wrong.
    for (const std::string& line : m_journal.With("log Warning")) {
        EXPECT_EQ(line.rfind("log Warning Send ", 0), 0u) << line;
    }
}

// At a stop each session's application hears of every send not answered (one its user
// process answered is not; one waiting for a user process that has not connected is too),
// then why its connection ends (1001); each user process's connection is closed as well, and
// the stop ends once the sessions have gone. An application that comes later is closed the
// same way.
TEST_F(HostServiceFixture, AStopAnswersEverySendNotAnsweredThenClosesEachConnectionGoingAway) {
    std::atomic<int> starts{0};
    ProcInfo silent = Self();
    silent.m_pid = 1;  // never connects
    silent.m_luid = L"fffe-1";
    ASSERT_NO_FATAL_FAILURE(
        Start({FindsSelf(), [&starts, silent](const ProcInfo&, int) { return starts++ == 0 ? Self() : silent; }}));
    Client js(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    Client user(m_userPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info set user socket").empty());
    for (int id = 1; id <= 5; ++id) ASSERT_TRUE(js.Send(SendJson(id)));
    for (int id = 1; id <= 3; ++id) EXPECT_EQ(user.Read(), SendJson(id));
    const std::string echo = R"({"ver": "1.1", "type": "recv", "id": 0, "data": "d", "id_orig": 2})";
    ASSERT_TRUE(user.Send(echo));
    EXPECT_EQ(js.Read(), echo);
    Client waiting(m_jsPort);  // its user process never connects
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ", 1).empty());
    ASSERT_TRUE(waiting.Send(SendJson(7)));
    ASSERT_FALSE(m_journal.WaitFor("log LogTrace recv txt", 6).empty());  // five sends, the echo, this one

    const std::string reason = "the service is stopping (test)";
    Testing::Latch stopped;
    OnService([&] { m_service->Stop(Utils::Utf8ToWide(reason), [&stopped] { stopped.Open(); }); });
    const std::string unread =
        "bad state for send: the connection to the peer failed after they were written, and the peer may not have "
        "handled them: " + reason;
    for (const int id : {1, 3, 4, 5}) EXPECT_EQ(js.Read(), RefusalJson(id, unread));
    EXPECT_EQ(js.CloseCode(), HostService::c_stopCloseCode);
    EXPECT_EQ(js.CloseReason(), reason);
    EXPECT_EQ(waiting.Read(),
              RefusalJson(7, "bad state for send: the connection to the peer failed before they were written: " + reason));
    EXPECT_EQ(waiting.CloseCode(), HostService::c_stopCloseCode);
    EXPECT_EQ(user.Read(), SendJson(4));
    EXPECT_EQ(user.Read(), SendJson(5));
    EXPECT_EQ(user.CloseCode(), HostService::c_stopCloseCode);
    EXPECT_EQ(user.CloseReason(), reason);
    EXPECT_TRUE(stopped.Wait(Journal::c_patience));
    EXPECT_EQ(Sessions(), 0u);
    EXPECT_TRUE(m_journal.With("log Warning Stopped with").empty());

    Client late(m_jsPort);
    EXPECT_EQ(late.CloseCode(), HostService::c_stopCloseCode);
    EXPECT_EQ(late.CloseReason(), reason);
    EXPECT_EQ(Sessions(), 0u);
}

// A started user process that ends before it connects back: the desktop application
// hears how it ended, and the session's place is free at once.
TEST_F(HostServiceFixture, AUserProcessThatEndsBeforeItConnectsEndsItsSessionSayingHow) {
    std::atomic<std::uint32_t> startedPid{0};
    ASSERT_NO_FATAL_FAILURE(Start({FindsSelf(), [&startedPid](const ProcInfo&, int) {
                                       Platform::ChildSpec childSpec;
                                       childSpec.m_program = "/bin/sh";
                                       childSpec.m_argv = {"sh", "-c", "exit 2"};
                                       Platform::SpawnResult child = Platform::SpawnChild(childSpec);
                                       if (!child) ESS_THROW(ESS::Exception, "no child");
                                       ProcInfo user = Self();
                                       user.m_pid = static_cast<std::uint32_t>(child->ProcessId());
                                       user.m_started = std::make_shared<Win32::ProcInfo>(std::move(*child));
                                       startedPid = user.m_pid;
                                       return user;
                                   }}));
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    const std::optional<std::string> error = js.Read();
    EXPECT_EQ(error, ErrorJson("Service init error: The user process (PID " + std::to_string(startedPid.load()) +
                               ") ended before it connected, exit code 2"));
    if (!error) for (const std::string& line : m_journal.Lines()) std::fprintf(stderr, "JOURNAL %s\n", line.c_str());
    std::size_t admitted = 1;
    OnService([&] { admitted = m_service->AdmittedSessions(::getuid()); });
    EXPECT_EQ(admitted, 0u);
    EXPECT_EQ(js.CloseCode(), Session::c_setUpFailedCloseCode);
    EXPECT_FALSE(m_journal.WaitFor("log LogTrace Session closed, 0 left").empty());
    EXPECT_EQ(Sessions(), 0u);
    // Reaped by the watch that told its exit code.
    EXPECT_EQ(::kill(static_cast<pid_t>(startedPid.load()), 0), -1);
}

// One that never connects is given up after the limit; one that connected in time is
// relayed as before, its limit long past.
TEST_F(HostServiceFixture, AUserProcessThatDoesNotConnectInTimeEndsItsSession) {
    // Long enough for the first session's user to attach on a loaded machine.
    m_connectBackLimit = std::chrono::milliseconds(2000);
    ProcInfo silent = Self();
    silent.m_pid = 1;
    silent.m_luid = L"fffe-1";
    std::atomic<int> starts{0};
    ASSERT_NO_FATAL_FAILURE(
        Start({FindsSelf(), [&starts, silent](const ProcInfo&, int) { return starts++ == 0 ? Self() : silent; }}));
    Client first(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    Client user(m_userPort);
    ASSERT_TRUE(user.Ok());
    ASSERT_FALSE(m_journal.WaitFor("log Info set user socket").empty());

    Client second(m_jsPort);
    EXPECT_EQ(second.Read(), ErrorJson("Service init error: The user process (PID 1) did not connect within 2000 ms"));
    EXPECT_EQ(second.CloseCode(), Session::c_setUpFailedCloseCode);
    EXPECT_FALSE(m_journal.WaitFor("log LogTrace Session closed, 1 left").empty());
    ASSERT_TRUE(first.Send("still relayed"));
    EXPECT_EQ(user.Read(), "still relayed");
    ASSERT_TRUE(user.Send("back"));
    EXPECT_EQ(first.Read(), "back");
    EXPECT_EQ(Sessions(), 1u);
}

// Caps on sessions, one start per logon session, and set-ups that never hold up the
// service's thread.

constexpr std::uint32_t c_nobody = 65534;
const std::string c_accountRefusal = "Service init error: too many sessions for this account";
const std::string c_hostRefusal = "Service init error: too many sessions on this host";

ProcInfo Caller(std::uint32_t uid, std::uint32_t session) {
    return ProcInfo{1000 + session, L"desktop", Win32::FormatLogonId({static_cast<std::int32_t>(uid), session}), uid};
}

// Holds set-up steps until opened; opened at the latest when the test ends, so that no
// worker waits for ever.
class Gate {
public:
    void Wait() const { m_opened.wait(); }
    void Open() {
        if (!m_open.exchange(true)) m_promise.set_value();
    }

private:
    std::promise<void> m_promise;
    std::shared_future<void> m_opened = m_promise.get_future().share();
    std::atomic<bool> m_open{false};
};

// A fake start that counts the starts and how many ran at once; the first one waits until
// released, so the connections behind it are all decided while it runs.
class Starts {
public:
    // user: what each start reports; empty: the caller's logon session with PID 1.
    Session::SpawnFn Fn(std::optional<ProcInfo> user = std::nullopt) {
        return [this, user](const ProcInfo& caller, int) {
            const int running = ++m_running;
            int seen = m_maxRunning.load();
            while (running > seen && !m_maxRunning.compare_exchange_weak(seen, running)) {
            }
            int call = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                call = m_calls++;
            }
            m_called.notify_all();
            if (call == 0) m_first.Wait();
            --m_running;
            return user ? *user : ProcInfo{1, L"user", caller.m_luid, caller.m_uid};
        };
    }
    void ReleaseFirst() { m_first.Open(); }
    int Calls() const { return m_calls.load(); }
    // True once n starts have been called, false after 10 s.
    bool WaitForCalls(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_called.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls.load() >= n; });
    }
    int MaxAtOnce() const { return m_maxRunning.load(); }

private:
    Gate m_first;
    std::mutex m_mutex;
    std::condition_variable m_called;
    std::atomic<int> m_running{0};
    std::atomic<int> m_maxRunning{0};
    std::atomic<int> m_calls{0};
};

// A fake lookup that names the callers in the order given.
class Callers {
public:
    void Next(const ProcInfo& caller) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_next.push_back(caller);
    }
    Session::IdentifyFn Fn() {
        return [this](const ObWebSock::SockAddrInfo&) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_next.empty()) ESS_THROW(ESS::Exception, "no caller");
            const ProcInfo caller = m_next.front();
            m_next.pop_front();
            return caller;
        };
    }

private:
    std::mutex m_mutex;
    std::deque<ProcInfo> m_next;
};

// The accounts of the connections, in the order the service first asks for them (as it
// accepts them), as the kernel's record of each peer socket would give them; asked again,
// a connection keeps its account.
class Accounts {
public:
    void Next(std::uint32_t account) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_next.push_back(account);
    }
    AppVdi::WinService::SocketAccountFn Fn() {
        return [this](const ObWebSock::SockAddrInfo& addr) -> std::optional<std::uint32_t> {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (const auto known = m_byPort.find(addr.m_remote.port); known != m_byPort.end()) return known->second;
            if (m_next.empty()) return std::nullopt;
            m_byPort[addr.m_remote.port] = m_next.front();
            m_next.pop_front();
            return m_byPort[addr.m_remote.port];
        };
    }
    std::uint32_t Of(const ObWebSock::SockAddrInfo& addr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_byPort.at(addr.m_remote.port);
    }

private:
    std::mutex m_mutex;
    std::deque<std::uint32_t> m_next;
    std::map<int, std::uint32_t> m_byPort;
};

// The set-up threads one account's held look-ups take: one of those expected (its first, with
// nothing under way) and one of the strangers' (its share of them while it runs one).
constexpr int c_nobodysThreads = 2;

class HostServiceCaps : public HostServiceFixture {
protected:
    // The service goes before the fakes its workers call.
    ~HostServiceCaps() override {
        m_starts.ReleaseFirst();
        m_lookups.Open();
        OnService([this] { m_service.reset(); });
    }

    std::size_t Admitted(std::uint32_t account) {
        std::size_t n = 0;
        OnService([&] { n = m_service->AdmittedSessions(account); });
        return n;
    }

    Starts m_starts;
    Callers m_callers;
    Gate m_lookups;
    Accounts m_accounts;
    std::atomic<int> m_heldLookups{0};  // of those that wait for m_lookups
};

// The connections of these tests come all at once, more than an account may have looked up
// at a time: the look-ups' cap is raised, the caps on sessions are what they test (so no
// account's starts are paced for its sessions replacing one another at once).
HostService::Settings ManyLookups(Session::SetUp setUp) {
    HostService::Settings settings{0, std::move(setUp), {}};
    settings.m_lookups.m_perAccount = 64;
    settings.m_starts.m_servedEnough = {};
    return settings;
}

TEST_F(HostServiceCaps, FortyQuickConnectionsOfOneLogonSessionStartOneAtATimeUnderTheAccountsCap) {
    ASSERT_NO_FATAL_FAILURE(
        StartWith(ManyLookups({[](const ObWebSock::SockAddrInfo&) { return Caller(c_nobody, 1); }, m_starts.Fn(Self())})));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<Client>(m_jsPort));
        ASSERT_TRUE(clients.back()->Ok());
    }
    // Sixteen are found and admitted; the rest are refused, some before any look-up (their
    // account has all its sessions by then), so no count of look-ups marks the end.
    ASSERT_FALSE(m_journal.WaitFor("log LogTrace Caller found: ", 15).empty());
    ASSERT_FALSE(m_journal.WaitFor("log Warning " + c_accountRefusal).empty());
    EXPECT_EQ(Admitted(c_nobody), 16u);
    ASSERT_TRUE(m_starts.WaitForCalls(1));
    EXPECT_EQ(m_starts.Calls(), 1);  // the others wait for the first start's result
    // One line for the whole run of refusals.
    EXPECT_EQ(m_journal.With("log Warning " + c_accountRefusal).size(), 1u);

    m_starts.ReleaseFirst();
    // Each start waits for the process before it to connect, then replaces its session.
    std::vector<std::unique_ptr<Client>> users;
    for (std::size_t i = 0; i < 15; ++i) {
        ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ", i).empty()) << i;
        EXPECT_EQ(m_starts.Calls(), static_cast<int>(i) + 1);
        users.push_back(std::make_unique<Client>(m_userPort));
        ASSERT_FALSE(m_journal.WaitFor("log Info Duplicated LUID", i).empty()) << i;
    }
    EXPECT_EQ(m_starts.Calls(), 16);
    EXPECT_EQ(m_starts.MaxAtOnce(), 1);

    Client user(m_userPort);
    ASSERT_TRUE(user.Send("to the last"));
    int refused = 0;
    int replaced = 0;
    int served = 0;
    for (const auto& c : clients) {
        const std::optional<std::string> first = c->Read();
        refused += first == ErrorJson(c_accountRefusal) ? 1 : 0;
        replaced += first ? 0 : 1;
        served += first == "to the last" ? 1 : 0;
    }
    EXPECT_EQ(refused, 24);
    EXPECT_EQ(replaced, 15);
    EXPECT_EQ(served, 1);
}

TEST_F(HostServiceCaps, TheAccountCapCountsAllItsLogonSessionsAndTheHostCapAllAccounts) {
    // No kept share: the host's cap refuses any account (the share's own case is below).
    ASSERT_NO_FATAL_FAILURE(Start({m_callers.Fn(), m_starts.Fn()}, AppVdi::WinService::SessionCaps{2, 3, 0}));
    m_starts.ReleaseFirst();
    struct Step {
        ProcInfo m_caller;
        std::optional<std::string> m_refusal;
    };
    const Step steps[] = {
        {Caller(1000, 1), std::nullopt}, {Caller(1000, 2), std::nullopt},  {Caller(1000, 3), c_accountRefusal},
        {Caller(1001, 1), std::nullopt}, {Caller(1002, 1), c_hostRefusal}, {Caller(1001, 2), c_hostRefusal},
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        m_callers.Next(steps[i].m_caller);
        clients.push_back(std::make_unique<Client>(m_jsPort));
        ASSERT_FALSE(m_journal.WaitFor("log LogTrace Caller found: ", i).empty());
        if (steps[i].m_refusal) {
            EXPECT_EQ(clients.back()->Read(), ErrorJson(*steps[i].m_refusal));
        }
    }
    EXPECT_EQ(Admitted(1000), 2u);
    EXPECT_EQ(Admitted(1001), 1u);
    EXPECT_EQ(Admitted(1002), 0u);
    // One run of refusals for the host, whichever accounts: its first is the line.
    const std::vector<std::string> warnings = m_journal.With("log Warning Service init error: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("log Warning " + c_accountRefusal + " (account 1000, 2 sessions let in)", 0), 0u)
        << warnings[0];

    // A session that ends makes room.
    clients[0]->Close();
    ASSERT_FALSE(m_journal.WaitFor("log LogTrace Session closed", 3).empty());  // that one and the three refused
    m_callers.Next(Caller(1002, 2));
    Client later(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log LogTrace Caller found: ", std::size(steps)).empty());
    EXPECT_EQ(Admitted(1002), 1u);
}

TEST_F(HostServiceCaps, AccountsPastTheirKeptSessionsCannotRefuseAnotherAccountItsOwn) {
    ASSERT_NO_FATAL_FAILURE(Start({m_callers.Fn(), m_starts.Fn()}, AppVdi::WinService::SessionCaps{3, 2, 1}));
    m_starts.ReleaseFirst();
    struct Step {
        ProcInfo m_caller;
        std::optional<std::string> m_refusal;
    };
    const Step steps[] = {
        {Caller(1000, 1), std::nullopt},   {Caller(1000, 2), std::nullopt},  // the host's 2, by one account
        {Caller(1000, 3), c_hostRefusal},  {Caller(1001, 1), std::nullopt},  // its kept one
        {Caller(0, 1), std::nullopt},      {Caller(1001, 2), c_hostRefusal},
        {Caller(0, 2), c_hostRefusal},
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        m_callers.Next(steps[i].m_caller);
        clients.push_back(std::make_unique<Client>(m_jsPort));
        ASSERT_FALSE(m_journal.WaitFor("log LogTrace Caller found: ", i).empty());
        if (steps[i].m_refusal) {
            EXPECT_EQ(clients.back()->Read(), ErrorJson(*steps[i].m_refusal));
        }
    }
    EXPECT_EQ(Admitted(1000), 2u);
    EXPECT_EQ(Admitted(1001), 1u);
    EXPECT_EQ(Admitted(0), 1u);
}

TEST_F(HostServiceCaps, SessionsDroppedDuringTheirSetUpNeverHoldUpAnotherSessionsRelay) {
    auto lookups = std::make_shared<std::atomic<int>>(0);
    ASSERT_NO_FATAL_FAILURE(Start({[this, lookups](const ObWebSock::SockAddrInfo&) {
                                       if ((*lookups)++ > 0) {
                                           m_journal.Add("lookup waits");
                                           m_lookups.Wait();  // a lookup that takes long
                                       }
                                       return Self();
                                   },
                                   [](const ProcInfo&, int) { return Self(); }}));
    Client js(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    Client user(m_userPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info set user socket").empty());

    {
        std::vector<std::unique_ptr<Client>> dropped;
        for (int i = 0; i < 3; ++i) dropped.push_back(std::make_unique<Client>(m_jsPort));
        // As many as one account may have looked up at once; the third waits for its turn.
        ASSERT_FALSE(m_journal.WaitFor("lookup waits", AppVdi::WinService::SetUpWorkers::c_defaultRunningPerAccount - 1)
                         .empty());
        // All three are sessions: one gone before it was handed over would be closed unlooked-up.
        ASSERT_FALSE(m_journal.WaitFor("log LogTrace Session created in ", 3).empty());
        for (const auto& c : dropped) c->Close();
    }
    // Deleted on the service's thread while their lookups still run.
    EXPECT_FALSE(m_journal.WaitFor("log LogTrace Session closed", 2).empty());
    ASSERT_TRUE(js.Send("while they set up"));
    EXPECT_EQ(user.Read(), "while they set up");
    ASSERT_TRUE(user.Send("and back"));
    EXPECT_EQ(js.Read(), "and back");
}

// A child process of account 65534 that opens count desktop connections, upgrades them
// and holds them until it is ended. It makes its sockets after it has taken on the
// account, so the kernel records them as that account's.
class NobodysConnections {
public:
    NobodysConnections(int port, int count) {
        const std::string request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here on: the parent has other threads.
            ::close(ready[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(c_nobody, c_nobody, c_nobody) != 0 ||
                ::setresuid(c_nobody, c_nobody, c_nobody) != 0) {
                ::_exit(2);
            }
            ::prctl(PR_SET_DUMPABLE, 1);  // as a process started under the account is
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
                    ::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
                    ::_exit(3);
                }
            }
            const char done = 1;
            if (::write(ready[1], &done, 1) != 1) ::_exit(4);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char done = 0;
        m_ok = m_pid > 0 && ::read(ready[0], &done, 1) == 1;
        ::close(ready[0]);
    }
    ~NobodysConnections() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    NobodysConnections(const NobodysConnections&) = delete;
    NobodysConnections& operator=(const NobodysConnections&) = delete;

    bool Ok() const { return m_ok; }

private:
    pid_t m_pid = -1;
    bool m_ok = false;
};

TEST_F(HostServiceCaps, FortyConnectionsOfAnotherAccountFoundByTheKernelStartOneAtATime) {
    if (::geteuid() != 0) GTEST_SKIP() << "a client under another account needs root";
    ASSERT_NO_FATAL_FAILURE(StartWith(ManyLookups({{}, m_starts.Fn()})));  // the system's owner lookup
    const NobodysConnections nobody(m_jsPort, 40);
    ASSERT_TRUE(nobody.Ok());
    // Sixteen are found and admitted; the rest are refused, some before any look-up (their
    // account has all its sessions by then), so no count of look-ups marks the end.
    ASSERT_FALSE(m_journal.WaitFor("log LogTrace Caller found: ", 15).empty());
    ASSERT_FALSE(m_journal.WaitFor("log Warning " + c_accountRefusal).empty());
    for (const std::string& line : m_journal.With("log LogTrace Caller found: ")) {
        EXPECT_NE(line.find("; LUID fffe-"), std::string::npos) << line;
    }
    EXPECT_EQ(Admitted(c_nobody), 16u);
    ASSERT_TRUE(m_starts.WaitForCalls(1));
    EXPECT_EQ(m_starts.Calls(), 1);
    EXPECT_EQ(m_journal.With("log Warning " + c_accountRefusal).size(), 1u);

    m_starts.ReleaseFirst();
    // The next start waits for the started process to connect or its set-up to end.
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    EXPECT_EQ(m_starts.Calls(), 1);
    EXPECT_EQ(m_starts.MaxAtOnce(), 1);
}

// A live session replaced by a newer one of its logon session before it served long paces its
// account's next start: it begins a second after the one before, and a line says so once.
TEST_F(HostServiceCaps, AnAccountsLiveSessionsThatReplaceOneAnotherQuicklyPaceItsStarts) {
    HostService::Settings settings{0, {[](const ObWebSock::SockAddrInfo&) { return Caller(c_nobody, 1); },
                                       m_starts.Fn(Self())},
                                   {}};
    ASSERT_NO_FATAL_FAILURE(StartWith(settings));
    m_starts.ReleaseFirst();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(m_jsPort));
        ASSERT_TRUE(clients.back()->Ok());
    }
    std::vector<std::chrono::steady_clock::time_point> spawned;
    std::vector<std::unique_ptr<Client>> users;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ", i).empty()) << i;
        spawned.push_back(std::chrono::steady_clock::now());
        users.push_back(std::make_unique<Client>(m_userPort));  // replaces the session before
        if (i > 0) {
            ASSERT_FALSE(m_journal.WaitFor("log Info Duplicated LUID", i - 1).empty()) << i;
        }
    }
    // The second start came as soon as the first process connected; the third waited its pace.
    EXPECT_LT(spawned[1] - spawned[0], std::chrono::milliseconds(800));
    EXPECT_GE(spawned[2] - spawned[1], std::chrono::milliseconds(800));
    const std::string paced =
        "log Warning Sessions of uid 65534 replace one another before each serves 10000 ms: its next user process "
        "starts 1000 ms after the one before; further ones are only counted";
    EXPECT_EQ(m_journal.With("log Warning Sessions of uid "), std::vector<std::string>{paced});
}

// Look-ups are bounded per account before any of them runs, run in turns between accounts
// and never longer than their budget.

const std::string c_lookupRefusal =
    "log Warning Connection from port {} closed: 3 connections of uid 65534 wait for their caller's look-up already; "
    "further refusals are only counted";

TEST_F(HostServiceCaps, ConnectionsOverTheirAccountsLookupCapAreClosedBeforeAnyLookup) {
    HostService::Settings settings{0,
                                   {[this](const ObWebSock::SockAddrInfo&) {
                                        const int n = ++m_heldLookups;
                                        m_journal.Add("lookup waits at nice " +
                                                      std::to_string(::getpriority(PRIO_PROCESS, 0)));
                                        m_lookups.Wait();
                                        return Caller(c_nobody, static_cast<std::uint32_t>(n));
                                    },
                                    m_starts.Fn()},
                                   {}};
    settings.m_lookups.m_perAccount = 3;
    settings.m_socketAccount = [](const ObWebSock::SockAddrInfo&) { return std::optional<std::uint32_t>(c_nobody); };
    ASSERT_NO_FATAL_FAILURE(StartWith(settings));
    m_starts.ReleaseFirst();
    std::vector<std::unique_ptr<Client>> clients;
    // One after the other, each handed over before the next comes: the listener's own cap
    // (the same) would close a quick newcomer before it, while the others wait for the service.
    for (std::size_t i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>(m_jsPort));
        ASSERT_FALSE(m_journal.WaitFor("log LogTrace on new JS connection", i).empty());
    }
    ASSERT_FALSE(m_journal.WaitFor("lookup waits", 1).empty());  // the account's share of the threads
    EXPECT_EQ(Sessions(), 3u);
    // The first refusal is logged; the others of the run are only counted.
    const std::vector<std::string> warnings = m_journal.With("log Warning Connection from port ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(" closed: 3 connections of uid 65534 wait for their caller's look-up already; further "
                               "refusals are only counted"),
              std::string::npos)
        << warnings[0];
    int closed = 0;
    for (const auto& c : clients) {
        if (std::find(warnings.begin(), warnings.end(), fmt::format(fmt::runtime(c_lookupRefusal), c->LocalPort())) !=
            warnings.end()) {
            // At once, with the reason.
            EXPECT_EQ(c->CloseCode(), 1008);
            EXPECT_EQ(c->CloseReason(), "3 connections of uid 65534 wait for their caller's look-up already");
            ++closed;
        }
    }
    EXPECT_EQ(closed, 1);

    m_lookups.Open();
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ", 2).empty());
    Client later(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log LogTrace Caller found: ", 3).empty());
    EXPECT_EQ(m_journal.With("log Warning Connection from port ").size(), 1u);  // an admission starts no new run
    EXPECT_EQ(m_heldLookups.load(), 4);
}

TEST_F(HostServiceCaps, AnAccountsSlowLookupsHoldUpNoOtherAccountsSetUpNorItsRelay) {
    HostService::Settings settings{0,
                                   {[this](const ObWebSock::SockAddrInfo& addr) {
                                        if (m_accounts.Of(addr) != c_nobody) return Self();
                                        const int n = ++m_heldLookups;
                                        m_journal.Add("lookup waits at nice " +
                                                      std::to_string(::getpriority(PRIO_PROCESS, 0)));
                                        m_lookups.Wait();  // a host whose processes take long to scan
                                        return Caller(c_nobody, static_cast<std::uint32_t>(n));
                                    },
                                    [](const ProcInfo& caller, int) {
                                        return caller.m_uid == c_nobody ? ProcInfo{1, L"user", caller.m_luid, c_nobody}
                                                                        : Self();
                                    }},
                                   {}};
    settings.m_socketAccount = m_accounts.Fn();
    ASSERT_NO_FATAL_FAILURE(StartWith(settings));

    // A session of this process's account relays before and after the other account comes.
    m_accounts.Next(::getuid());
    Client js(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    m_accounts.Next(::getuid());
    Client user(m_userPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info set user socket").empty());

    // More connections of 65534 than there are threads, each look-up held.
    std::vector<std::unique_ptr<Client>> nobody;
    for (std::size_t i = 0; i < 2 * AppVdi::WinService::SetUpWorkers::c_defaultThreads; ++i) {
        m_accounts.Next(c_nobody);
        nobody.push_back(std::make_unique<Client>(m_jsPort));
        ASSERT_FALSE(m_journal.WaitFor("log LogTrace on new JS connection", i + 1).empty());
    }
    ASSERT_FALSE(m_journal.WaitFor("lookup waits", 1).empty());
    ASSERT_TRUE(js.Send("while they are looked up"));
    EXPECT_EQ(user.Read(), "while they are looked up");

    // A new session of this account is set up meanwhile: it replaces the first.
    m_accounts.Next(::getuid());
    Client second(m_jsPort);
    EXPECT_EQ(m_journal.WaitFor("log Info Duplicated LUID"),
              "log Info Duplicated LUID '" + Utils::WideToUtf8(Self().m_luid) + "' session, going to delete old one");
    // Its first look-up, with nothing under way, is expected; the others are a stranger's: they
    // took its share of the strangers' threads, one, no more, at a lower priority than the
    // first's, and the new session's look-up ran on a thread of those expected.
    const int held = c_nobodysThreads;
    EXPECT_TRUE(Testing::Eventually([this, held] { return m_heldLookups.load() == held; }));
    EXPECT_EQ(m_heldLookups.load(), held);
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    const int strangers = Platform::Thread::NiceFor(Platform::Thread::Priority::Lowest, nice);
    EXPECT_GT(strangers, nice);
    std::vector<std::string> nices(1, "lookup waits at nice " + std::to_string(nice));
    nices.resize(static_cast<std::size_t>(held), "lookup waits at nice " + std::to_string(strangers));
    // The threads write their lines in whichever order they run.
    std::vector<std::string> waits = m_journal.With("lookup waits");
    std::sort(waits.begin(), waits.end());
    std::sort(nices.begin(), nices.end());
    EXPECT_EQ(waits, nices);
}

// The host's look-ups are full of one account's: a caller of an account that holds none takes
// the newest place of that account, whose caller is told why; the others go on. No set of
// accounts can so keep a newcomer or root waiting behind the host's cap.
TEST_F(HostServiceCaps, ANewcomerTakesTheNewestLookupPlaceOfTheAccountHoldingTheMost) {
    HostService::Settings settings{0,
                                   {[this](const ObWebSock::SockAddrInfo& addr) {
                                        if (m_accounts.Of(addr) != c_nobody) return Self();
                                        const int n = ++m_heldLookups;
                                        m_journal.Add("lookup waits at nice " +
                                                      std::to_string(::getpriority(PRIO_PROCESS, 0)));
                                        m_lookups.Wait();
                                        return Caller(c_nobody, static_cast<std::uint32_t>(n));
                                    },
                                    m_starts.Fn()},
                                   {}};
    settings.m_lookups.m_perAccount = 4;
    settings.m_lookups.m_perHost = 4;
    settings.m_socketAccount = m_accounts.Fn();
    ASSERT_NO_FATAL_FAILURE(StartWith(settings));
    m_starts.ReleaseFirst();
    std::vector<std::unique_ptr<Client>> nobody;
    for (std::size_t i = 0; i < 4; ++i) {
        m_accounts.Next(c_nobody);
        nobody.push_back(std::make_unique<Client>(m_jsPort));
        ASSERT_FALSE(m_journal.WaitFor("log LogTrace on new JS connection", i).empty());
    }
    // Its first runs on a thread of those expected, the others on the strangers', one at a time.
    ASSERT_FALSE(m_journal.WaitFor("lookup waits", c_nobodysThreads - 1).empty());
    m_accounts.Next(::getuid() == 0 ? 1u : 0u);  // root, or another account: either takes a place
    Client newcomer(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    // Told as any refused set-up is: an "error", then the close with its reason.
    const std::string placeTaken = Utils::WideToUtf8(AppVdi::WinService::c_lookupPlaceTakenText);
    const std::optional<std::string> error = nobody.back()->Read();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Service init error: " + placeTaken), std::string::npos) << *error;
    EXPECT_EQ(nobody.back()->CloseCode(), 1008);
    EXPECT_EQ(nobody.back()->CloseReason(), placeTaken);
    EXPECT_EQ(m_journal.With("log Warning Service init error: the host's places for callers being looked up are "
                             "full").size(),
              1u);
    // The others go on once their look-ups end; the taken one's result finds no session.
    m_lookups.Open();
    ASSERT_FALSE(m_journal.WaitFor("log LogTrace Caller found: ", 3).empty());
    EXPECT_TRUE(Testing::Eventually([this] { return Sessions() == 4u; }));
    EXPECT_EQ(m_journal.With("log LogTrace Caller found: ").size(), 4u);
}

// The kernel's record of the peer socket names the account: 65534's connections beyond its
// cap are closed before their look-up, and a caller of another account is still served.
TEST_F(HostServiceCaps, TheSocketsAccountFromTheKernelBoundsItsLookups) {
    if (::geteuid() != 0) GTEST_SKIP() << "a client under another account needs root";
    ASSERT_NO_FATAL_FAILURE(Start({[this](const ObWebSock::SockAddrInfo& addr) {
                                       if (AppVdi::WinService::SocketAccount(addr.m_local, addr.m_remote) != c_nobody) {
                                           return Self();
                                       }
                                       ++m_heldLookups;
                                       m_journal.Add("lookup waits");
                                       m_lookups.Wait();
                                       return Caller(c_nobody, 1);
                                   },
                                   [](const ProcInfo&, int) { return Self(); }}));
    const NobodysConnections nobody(m_jsPort, 40);
    ASSERT_TRUE(nobody.Ok());
    // Its connections beyond the cap are closed as the listener takes them, or at the
    // hand-over: either way, never more of them are looked up at once.
    const std::size_t cap = AppVdi::WinService::LookupLimits::c_defaultPerAccount;
    ASSERT_TRUE(Testing::Eventually([this, cap] { return Sessions() == cap; }));
    ASSERT_FALSE(m_journal.WaitFor("lookup waits").empty());

    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    // 65534's look-ups held one of the strangers' threads at a time (its share of them), and, if
    // its first came before it flooded, one of those expected: no more.
    EXPECT_GE(m_heldLookups.load(), 1);
    EXPECT_LE(m_heldLookups.load(), c_nobodysThreads);
    EXPECT_EQ(Sessions(), cap + 1);
}

TEST_F(HostServiceFixture, ALookupOverItsBudgetRefusesTheCaller) {
    HostService::Settings settings{0, {{}, [](const ProcInfo&, int) { return Self(); }}, {}};  // the system's look-up
    settings.m_lookups.m_budget = std::chrono::milliseconds(0);  // over at its first look at the clock
    ASSERT_NO_FATAL_FAILURE(StartWith(settings));
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    ASSERT_TRUE(js.WaitReadable());
    const std::string why = "Caller look-up took longer than 0 ms: the processes of the caller's own account (uid " +
                            std::to_string(::geteuid()) + ") hold more than can be read in that time";
    EXPECT_EQ(js.Read(), ErrorJson("Service init error: " + why));
    EXPECT_EQ(js.CloseCode(), Session::c_refusedCloseCode);
    EXPECT_EQ(js.CloseReason(), why.substr(0, 123));
    EXPECT_TRUE(m_journal.With("log Info Spawned user process").empty());

    // The caller's doing: one warning for the run, without a stack trace, and no error.
    for (int i = 0; i < 2; ++i) {
        Client again(m_jsPort);
        ASSERT_TRUE(again.Ok());
        EXPECT_EQ(again.Read(), ErrorJson("Service init error: " + why));
        EXPECT_EQ(again.CloseCode(), Session::c_refusedCloseCode);
    }
    const std::vector<std::string> warnings = m_journal.With("log Warning");
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    EXPECT_EQ(warnings[0].rfind("log Warning Service init error: " + why + " (uid " + std::to_string(::geteuid()) +
                                    "); further callers refused so are only counted",
                                0),
              0u)
        << warnings[0];
    EXPECT_EQ(warnings[0].find("stack trace"), std::string::npos);
    EXPECT_TRUE(m_journal.With("log Error").empty());
}

// The owner of the session's own user connection cannot be told: the session fails with
// that reason once its user process ends (as one whose connection was closed does), not
// with the process's exit alone.
TEST_F(HostServiceFixture, AUserProcessWhoseConnectionIsRefusedEndsItsSessionWithTheReason) {
    int release[2] = {-1, -1};
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    std::atomic<std::uint32_t> startedPid{0};
    const std::string why = "Caller refused: PID 1 (init) holds the socket of uid 7 with uids 0 0 0 0";
    ASSERT_NO_FATAL_FAILURE(Start(
        {FindsSelf(),
         [&startedPid, &release](const ProcInfo&, int) {
             // Ends when the test closes its pipe.
             Platform::ChildSpec childSpec;
             childSpec.m_program = "/bin/sh";
             childSpec.m_argv = {"sh", "-c", "read x"};
             childSpec.m_stdFds[0] = release[0];
             Platform::SpawnResult child = Platform::SpawnChild(childSpec);
             if (!child) ESS_THROW(ESS::Exception, "no child");
             ProcInfo user = Self();
             user.m_pid = static_cast<std::uint32_t>(child->ProcessId());
             user.m_started = std::make_shared<Win32::ProcInfo>(std::move(*child));
             startedPid = user.m_pid;
             return user;
         }},
        {}, ObWebSock::c_defaultStallLimit,
        [why](const ObWebSock::SockAddrInfo&) -> ProcInfo { ESS_THROW(AppVdi::WinService::CallerRefused, why); }));
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    ::close(release[0]);
    Client user(m_userPort);
    ASSERT_TRUE(user.Ok());
    ASSERT_FALSE(m_journal.WaitFor("log Warning User connection of uid ").empty());
    ::close(release[1]);
    EXPECT_EQ(js.Read(), ErrorJson("Service init error: " + why));
    EXPECT_EQ(js.CloseCode(), Session::c_setUpFailedCloseCode);
    EXPECT_EQ(js.CloseReason(), why);
    EXPECT_FALSE(m_journal.WaitFor("log LogTrace Session closed, 0 left").empty());
    EXPECT_TRUE(m_journal.With("log Error").empty());
}

}  // namespace

// Before the user process attached, a frame above what the session may hold for it is
// refused at its header ("too big", 1009): its payload never comes and is never waited for.
TEST_F(HostServiceFixture, BeforeTheUserAttachedAFrameAboveTheEarlyBoundIsRefusedAtItsHeader) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_NO_FATAL_FAILURE(Start({FindsSelf(), [released](const ProcInfo&, int) {
                                       released.wait();  // the session stays starting, its user connection waiting
                                       return Self();
                                   }}));
    struct ReleaseAtEnd {
        std::promise<void>& m_release;
        ~ReleaseAtEnd() { m_release.set_value(); }
    } releaseAtEnd{release};
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    Client user(m_userPort);
    ASSERT_TRUE(user.Ok());
    ASSERT_FALSE(m_journal.WaitFor("log LogTrace user connection of PID ").empty());
    // The waiting user connection first: the session ends with its desktop application's.
    ASSERT_TRUE(user.SendFrameStart(SessionRelay::c_earlyLimits.m_bytes + 1, 100));
    EXPECT_EQ(user.CloseCode(), 1009);
    ASSERT_TRUE(js.SendFrameStart(SessionRelay::c_earlyLimits.m_bytes + 1, 100));
    EXPECT_EQ(js.CloseCode(), 1009);
}

// Once the user process attached, each side may send what the relay carries: a frame above
// the early bound goes through both ways; one above the relay's bound is refused at its header.
TEST_F(HostServiceFixture, AfterTheUserAttachedFramesUpToTheRelaysBoundGoBothWays) {
    ASSERT_NO_FATAL_FAILURE(Start(StartsSelf()));
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    Client user(m_userPort);
    ASSERT_TRUE(user.Ok());
    ASSERT_FALSE(m_journal.WaitFor("log Info set user socket").empty());

    // Above the early bound, and the largest frame relayed: a message at the end-to-end data
    // limit whose every byte is escaped.
    for (const std::size_t bytes : {2 * SessionRelay::c_earlyLimits.m_bytes, SessionRelay::c_maxFrameBytes}) {
        SCOPED_TRACE(bytes);
        const std::string large(bytes - 1, 'x');
        // Compared whole, never printed.
        ASSERT_TRUE(js.Send(large + "j"));
        const std::optional<std::string> toUser = user.Read();
        EXPECT_TRUE(toUser == large + "j") << (toUser ? toUser->size() : 0) << " bytes";
        ASSERT_TRUE(user.Send(large + "u"));
        const std::optional<std::string> toJs = js.Read();
        EXPECT_TRUE(toJs == large + "u") << (toJs ? toJs->size() : 0) << " bytes";
    }

    ASSERT_TRUE(user.SendFrameStart(SessionRelay::c_maxFrameBytes + 1, 100));
    EXPECT_EQ(user.CloseCode(), 1009);
}

namespace {

// The relay's connections take the configured stall limit: a peer that stops reading
// while the other side sends is cut once the limit has passed, with the reason in the log
// and, for a user process, in the desktop application's "error"; one that reads slowly
// keeps its connection and gets everything, in order.
class HostServiceStall : public HostServiceFixture {
protected:
    static constexpr std::chrono::milliseconds c_limit{500};
    static constexpr std::size_t c_messageBytes = 256 * 1024;
    static constexpr int c_messages = 64;  // 16 MiB: far more than the sockets buffer; the relay holds the sender
    // A burst the relay takes whole without holding its sender: the frames fill the stalled
    // side's WebSocket layer and the rest waits below the high-water mark, so the sender's
    // writes all end and it can read afterwards. 10 MiB: still more than loopback sockets
    // buffer (some 4 MiB), so the stalled side's writes stop.
    static constexpr int c_unheldBurst = 40;
    static_assert(c_unheldBurst * c_messageBytes <
                  SessionRelay::c_inFlightBytes + SessionRelay::c_waitHighWater.m_bytes);
    static_assert(c_unheldBurst < SessionRelay::c_maxInFlight + SessionRelay::c_waitHighWater.m_frames);

    static std::string Message(int i) {
        std::string text = std::to_string(i) + ":";
        text.resize(c_messageBytes, static_cast<char>('a' + i % 26));
        return text;
    }

    // Each run connects anew: the lines of an earlier one do not count.
    void Connect(std::chrono::milliseconds limit = c_limit,
                 std::chrono::milliseconds stopBound = HostService::c_stopBound) {
        const std::size_t spawned = m_journal.With("log Info Spawned user process: ").size();
        const std::size_t attached = m_journal.With("log Info set user socket").size();
        HostService::Settings settings{0, StartsSelf(), {}, limit};
        settings.m_stopBound = stopBound;
        ASSERT_NO_FATAL_FAILURE(StartWith(settings));
        m_js.emplace(m_jsPort);
        ASSERT_TRUE(m_js->Ok());
        ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ", spawned).empty());
        m_user.emplace(m_userPort);
        ASSERT_TRUE(m_user->Ok());
        ASSERT_FALSE(m_journal.WaitFor("log Info set user socket", attached).empty());
    }
    Client& Sender(const std::string& reader) { return reader == "Js" ? *m_user : *m_js; }
    Client& Reader(const std::string& reader) { return reader == "Js" ? *m_js : *m_user; }
    // The sender writes on a thread of its own: the service may hold its reading while the
    // other side takes nothing, which blocks the sender's writes.
    void SendAll(Client& from, int count) {
        m_sender = std::thread([&from, count] {
            for (int i = 0; i < count; ++i) {
                if (!from.Send(Message(i))) return;
            }
        });
    }
    // The service goes first: it closes the connection a blocked sender writes on.
    void End() {
        OnService([this] { m_service.reset(); });
        if (m_sender.joinable()) m_sender.join();
        m_js.reset();
        m_user.reset();
    }
    void TearDown() override { End(); }

    std::optional<Client> m_js;
    std::optional<Client> m_user;
    std::thread m_sender;
};

TEST_F(HostServiceStall, APeerThatStopsReadingIsCutAfterTheConfiguredLimit) {
    const std::string cut = "PeerNotReadingError 'The peer has read nothing for 500 ms: the connection is closed'";
    struct Case {
        std::string m_reader;                    // the side that stops reading
        std::vector<std::string> m_senderHears;  // before its connection ends
    };
    // The session ends with either side: a user process hears nothing of it but the end.
    const Case cases[] = {
        {"Js", {}},
        {"User", {ErrorJson("User socket is disconnected (WebSocket error: " + cut + ")")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_reader + " stops reading");
        const std::size_t before = m_journal.With("log Info Recv error on ").size();
        ASSERT_NO_FATAL_FAILURE(Connect());
        const auto start = std::chrono::steady_clock::now();
        SendAll(Sender(c.m_reader), c_unheldBurst);
        EXPECT_EQ(m_journal.WaitFor("log Info Recv error on ", before),
                  "log Info Recv error on " + c.m_reader + " socket: " + cut);
        EXPECT_GE(std::chrono::steady_clock::now() - start, c_limit);
        m_sender.join();  // the relay took the whole burst
        for (const std::string& text : c.m_senderHears) EXPECT_EQ(Sender(c.m_reader).Read(), text);
        EXPECT_EQ(Sender(c.m_reader).Read(), std::nullopt);
        End();
    }
}

TEST_F(HostServiceStall, APeerThatReadsSlowlyKeepsItsConnectionAndGetsEverything) {
    for (const std::string reader : {"Js", "User"}) {
        SCOPED_TRACE(reader + " reads slowly");
        ASSERT_NO_FATAL_FAILURE(Connect());
        SendAll(Sender(reader), c_messages);
        for (int i = 0; i < c_messages; ++i) {
            const std::optional<std::string> got = Reader(reader).Read();
            ASSERT_TRUE(got && *got == Message(i)) << "message " << i;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a slow reader's pace, far below the limit
        }
        m_sender.join();
        End();
    }
    EXPECT_TRUE(m_journal.With("log Info Recv error on ").empty());
}

// A stop waits for each desktop application by the stall rule, as the end after a lost user
// process does: one that reads slowly takes every refusal of the stop and then the close,
// however many stall limits that lasts; one that takes nothing is cut after the limit, and the
// stop ends with it, long before its bound; without a stall limit the bound ends the stop,
// saying so. The refusals carry a long reason: they are what the application has to take.
TEST_F(HostServiceStall, AStopWaitsForEachApplicationByTheStallRuleWithinItsBound) {
    using std::chrono::milliseconds;
    struct Case {
        const char* m_what;
        milliseconds m_limit;
        milliseconds m_bound;
        bool m_reads;            // the desktop application reads, slowly, from the stop on
        std::string m_stopLine;  // the line of the stop's end; empty: none, the sessions ended
    };
    const Case cases[] = {
        // A limit of some seconds: a loaded host may leave the reading thread unscheduled for
        // a while, which the rule would count as a stall.
        {"reads slowly", milliseconds(2000), HostService::c_stopBound, true, ""},
        {"takes nothing", c_limit, HostService::c_stopBound, false, ""},
        {"takes nothing, no stall limit", milliseconds(0), milliseconds(2000), false,
         "log Warning Stopped with 1 sessions whose connections had not ended within 2000 ms"},
    };
    // Far more than the loopback sockets take from a peer that reads nothing (some 4 MiB),
    // and fewer sends than the relay holds without holding their sender.
    constexpr int c_sends = 120;
    const std::string reason = "the service is stopping (" + std::string(100 * 1024, 'r') + ")";
    const std::string unread =
        "bad state for send: the connection to the peer failed after they were written, and the peer may not have "
        "handled them: " + reason;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        ASSERT_NO_FATAL_FAILURE(Connect(c.m_limit, c.m_bound));
        const std::size_t cuts = m_journal.With("log Info Recv error on Js socket: PeerNotReadingError").size();
        const std::size_t stopLines = m_journal.With("log Warning Stopped with").size();
        // Each handed to the user process and read by it, none answered.
        for (int id = 1; id <= c_sends; ++id) ASSERT_TRUE(m_js->Send(SendJson(id)));
        for (int id = 1; id <= c_sends; ++id) ASSERT_EQ(m_user->Read(), SendJson(id));

        Testing::Latch stopped;
        const auto stop = std::chrono::steady_clock::now();
        OnService([&] { m_service->Stop(Utils::Utf8ToWide(reason), [&stopped] { stopped.Open(); }); });
        EXPECT_EQ(m_user->CloseCode(), HostService::c_stopCloseCode);
        if (c.m_reads) {
            for (int id = 1; id <= c_sends; ++id) {
                ASSERT_EQ(m_js->Read(), RefusalJson(id, unread)) << "send " << id;
                std::this_thread::sleep_for(milliseconds(50));  // a slow reader's pace, far below the limit
            }
            EXPECT_EQ(m_js->CloseCode(), HostService::c_stopCloseCode);
            EXPECT_TRUE(!m_js->CloseReason().empty() && reason.starts_with(m_js->CloseReason()));
            EXPECT_GT(std::chrono::steady_clock::now() - stop, 2 * c.m_limit);  // no fixed wait cut it
        }
        EXPECT_TRUE(stopped.Wait(Testing::Latch::c_patience + c.m_bound % HostService::c_stopBound));
        const auto took = std::chrono::steady_clock::now() - stop;
        EXPECT_EQ(m_journal.With("log Info Recv error on Js socket: PeerNotReadingError").size() - cuts,
                  c.m_reads || c.m_limit.count() == 0 ? 0u : 1u);
        const std::vector<std::string> stopLine = m_journal.With("log Warning Stopped with");
        if (c.m_stopLine.empty()) {
            EXPECT_EQ(stopLine.size(), stopLines);
        } else {
            ASSERT_EQ(stopLine.size(), stopLines + 1);
            EXPECT_EQ(stopLine.back(), c.m_stopLine);
            EXPECT_GE(took, c.m_bound);
        }
        End();
    }
}

}  // namespace
