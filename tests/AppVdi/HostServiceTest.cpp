// The service's sessions over real loopback sockets. The user process is this test
// process itself: the fake set-up reports it as the started process, so its own client on
// the user listener is the session's user process.

#include "AppVdi/WinService/HostService.h"

#include <unistd.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "Platform/LinuxImpl/ProcessToken.h"
#include "Support/Journal.h"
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
    return ProcInfo{static_cast<std::uint32_t>(::getpid()), L"test", Win32::FormatLogonId(token.QueryLogonId())};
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

class HostServiceFixture : public ::testing::Test {
protected:
    HostServiceFixture()
        : m_runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "ServiceSrv"),
                   [this](iCore::MsgThread& thread) { m_pThread = &thread; }) {
        m_log.R().SetLevel(ObLogV2::LevelToMask(7), true);
        m_log.m_formatter->m_onFormat = [this](const ObLogV2::LogRecord& r) {
            m_journal.Add("log " + r.m_tag + " " + Utils::WideToUtf8(r.Text()));
        };
    }
    ~HostServiceFixture() override {
        OnService([this] { m_service.reset(); });
    }

    void OnService(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_pThread, fn); }

    // Starts the service with the set-up given and waits for both listeners.
    void Start(Session::SetUpFn setUp) {
        OnService([this, setUp] {
            m_service = std::make_unique<HostService>(m_log.R(), HostService::Settings{0, setUp});
        });
        ASSERT_FALSE(m_journal.WaitFor("log Info Start listening on ", 1).empty());
        OnService([this] {
            m_jsPort = m_service->JsPort();
            m_userPort = m_service->UserPort();
        });
        ASSERT_GT(m_jsPort, 0);
        ASSERT_GT(m_userPort, 0);
    }

    static Session::SetUpFn StartsSelf() {
        return [](const ObWebSock::SockAddrInfo&, int) { return Session::SetUpResult{Self(), Self()}; };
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
    ASSERT_NO_FATAL_FAILURE(Start([](const ObWebSock::SockAddrInfo&, int) -> Session::SetUpResult {
        ESS_THROW(ESS::Exception, "Can't find port");
    }));
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    EXPECT_EQ(js.Read(), ErrorJson("Service init error: Can't find port"));
    EXPECT_EQ(js.Read(), std::nullopt);  // closed by the service about a second later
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
    EXPECT_EQ(js.Read(), std::nullopt);
    EXPECT_EQ(Sessions(), 0u);
    EXPECT_TRUE(m_journal.With("log Warning Multiple calls for Shutdown").empty());
}

TEST_F(HostServiceFixture, AStrayUserClientIsRefusedAndTheServiceGoesOn) {
    ProcInfo other = Self();
    other.m_pid = 1;  // the session started another process
    ASSERT_NO_FATAL_FAILURE(Start([other](const ObWebSock::SockAddrInfo&, int) {
        return Session::SetUpResult{Self(), other};
    }));
    Client js(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    Client stray(m_userPort);
    EXPECT_EQ(stray.Read(), std::nullopt);
    EXPECT_EQ(m_journal.WaitFor("log Warning Connection from unknown process"),
              "log Warning Connection from unknown process, PID " + std::to_string(::getpid()) + ": " +
                  Utils::WideToUtf8(AppVdi::WinService::ProcessModuleName(::getpid())));
    EXPECT_EQ(Sessions(), 1u);
    ASSERT_TRUE(js.Send("still there"));
    EXPECT_FALSE(m_journal.WaitFor("log Info recv txt 11 from Js").empty());
}

TEST_F(HostServiceFixture, AUserProcessThatConnectsBeforeItsStartIsReportedWaitsForIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_NO_FATAL_FAILURE(Start([released](const ObWebSock::SockAddrInfo&, int) {
        released.wait();  // the worker is slow to report what it started
        return Session::SetUpResult{Self(), Self()};
    }));
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    Client user(m_userPort);
    ASSERT_TRUE(user.Ok());
    EXPECT_EQ(m_journal.WaitFor("log Info user connection of PID "),
              "log Info user connection of PID " + std::to_string(::getpid()) + " waits for a session that is starting");
    release.set_value();
    ASSERT_FALSE(m_journal.WaitFor("log Info set user socket").empty());
    ASSERT_TRUE(user.Send("after the start"));
    EXPECT_EQ(js.Read(), "after the start");
    EXPECT_TRUE(m_journal.With("log Warning").empty());
}

TEST_F(HostServiceFixture, ANewSessionOfTheSameLogonSessionReplacesTheOlder) {
    ASSERT_NO_FATAL_FAILURE(Start(StartsSelf()));
    Client first(m_jsPort);
    ASSERT_FALSE(m_journal.WaitFor("log Info Spawned user process: ").empty());
    Client second(m_jsPort);
    EXPECT_EQ(m_journal.WaitFor("log Info Duplicated LUID"),
              "log Info Duplicated LUID '" + Utils::WideToUtf8(Self().m_luid) + "' session, going to delete old one");
    EXPECT_EQ(first.Read(), std::nullopt);
    EXPECT_EQ(Sessions(), 1u);
    Client user(m_userPort);
    ASSERT_TRUE(user.Send("to the newer"));
    EXPECT_EQ(second.Read(), "to the newer");
}

}  // namespace

// Before the user process attached, a frame above what the session may hold for it is
// refused at its header ("too big", 1009): its payload never comes and is never waited for.
TEST_F(HostServiceFixture, BeforeTheUserAttachedAFrameAboveTheEarlyBoundIsRefusedAtItsHeader) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_NO_FATAL_FAILURE(Start([released](const ObWebSock::SockAddrInfo&, int) {
        released.wait();  // the session stays starting, its user connection waiting
        return Session::SetUpResult{Self(), Self()};
    }));
    struct ReleaseAtEnd {
        std::promise<void>& m_release;
        ~ReleaseAtEnd() { m_release.set_value(); }
    } releaseAtEnd{release};
    Client js(m_jsPort);
    ASSERT_TRUE(js.Ok());
    Client user(m_userPort);
    ASSERT_TRUE(user.Ok());
    ASSERT_FALSE(m_journal.WaitFor("log Info user connection of PID ").empty());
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

    const std::string large(2 * SessionRelay::c_earlyLimits.m_bytes, 'x');
    ASSERT_TRUE(js.Send(large));
    EXPECT_EQ(user.Read(), large);
    ASSERT_TRUE(user.Send(large + "y"));
    EXPECT_EQ(js.Read(), large + "y");

    ASSERT_TRUE(user.SendFrameStart(SessionRelay::c_maxFrameBytes + 1, 100));
    EXPECT_EQ(user.CloseCode(), 1009);
}
