// The service on its sockets, on a message thread of its own, with an owner lookup and a
// clock of the test's: real WebSocket clients on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "AppUtils/AppConfig.h"
#include "AppUtils/GlobalLogCapture.h"
#include "AppVdi/WinService/KeyValueRequest.h"
#include "AppVdi/WinService/KeyValueServer.h"
#include "Utils/ExeName.h"
#include "Utils/JsonNode.h"
#include "Utils/StringUtils.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

#include "Support/Journal.h"
#include "Support/Latch.h"
#include "Support/TempDir.h"

#include "SyncWsClient.h"

namespace {

using AppVdi::WinService::KeyValueServer;

constexpr int c_runLimitMs = 20000;
constexpr int c_listenPollMs = 5;

struct Seen {
    std::vector<std::wstring> first;   // what the first client received
    std::vector<std::wstring> second;  // what the second one received
    std::wstring secondError;          // how the second one ended
    std::vector<int> lookedUpPorts;
    bool timedOut = false;
};

// Two clients, one after the other: with the emulation on, the second counts as of unknown
// owner. The first writes and reads; the second asks for its status, and must get the error
// reply saying why, then be closed.
class TwoClients : public iCore::MsgObject, public ObWebSock::IWebSockEvents {
public:
    explicit TwoClients(Seen& seen) : iCore::MsgObject(ThreadOwned), m_seen(seen) {
        KeyValueServer::Options options{ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 0),
                                        true,
                                        nullptr,
                                        [this](const ObWebSock::SockAddrInfo& addr) {
                                            m_seen.lookedUpPorts.push_back(addr.m_remote.port);
                                            return std::wstring(L"7-1");
                                        },
                                        false,
                                        [] { return std::uint64_t(1000); }};
        m_server = std::make_unique<KeyValueServer>(options);
        RunDelayed([this] { Start(); }, c_listenPollMs, true);
        RunDelayed(
            [this] {
                m_seen.timedOut = true;
                getMsgThread().Stop();
            },
            c_runLimitMs, false);
    }
    ~TwoClients() override {
        m_second.reset();
        m_first.reset();
        m_server.reset();
    }

private:
    void Start() {
        if (m_first || m_server->ListenPort() < 0) return;
        m_first = std::make_unique<ObWebSock::WebSocket>(*this, ObWebSock::WebSockOptions(m_server->ListenPort()));
    }

    void WsOnConnected(ObWebSock::WebSocket& socket) override {
        if (&socket == m_first.get()) {
            socket.Send(ObWebSock::WsData(std::wstring(LR"({"command": "write", "key": "a", "value": "1"})")));
        } else {
            socket.Send(ObWebSock::WsData(std::wstring(LR"({"command": "status"})")));
        }
    }

    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) override {
        if (&socket != m_first.get()) {
            m_seen.second.push_back(data.GetTextMessage());
            return;
        }
        m_seen.first.push_back(data.GetTextMessage());
        if (m_seen.first.size() == 1) {
            socket.Send(ObWebSock::WsData(std::wstring(LR"({"command": "read", "key": "a"})")));
            // The second connects only now, so it is the service's second connection.
            m_second = std::make_unique<ObWebSock::WebSocket>(*this, ObWebSock::WebSockOptions(m_server->ListenPort()));
        }
    }

    void WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) override {
        if (&socket != m_second.get()) return;
        m_seen.secondError = error.ToString();
        getMsgThread().Stop();
    }

    Seen& m_seen;
    std::unique_ptr<KeyValueServer> m_server;
    std::unique_ptr<ObWebSock::WebSocket> m_first;
    std::unique_ptr<ObWebSock::WebSocket> m_second;
};

std::wstring Member(const std::wstring& json, const std::wstring& name) {
    return Utils::JsonNode(json)[name].ValueToString();
}

TEST(KeyValueServer, AnUnknownOwnersConnectionIsToldWhyOnItsFirstFrameThenClosed) {
    Seen seen;
    {
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "KvSrvTest");
        iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread&) { new TwoClients(seen); });
        static_cast<void>(runner.JoinThread());
    }
    ASSERT_FALSE(seen.timedOut);
    ASSERT_EQ(seen.first.size(), 2u);
    EXPECT_EQ(Member(seen.first[0], L"result"), L"OK");
    EXPECT_EQ(Member(seen.first[0], L"userSessId"), L"7-1");
    EXPECT_EQ(Member(seen.first[1], L"value"), L"1");
    ASSERT_EQ(seen.second.size(), 1u);
    EXPECT_EQ(Member(seen.second[0], L"result"),
              L"The owner of this connection is unknown: every second connection counts as of unknown owner "
              L"(VelKeyValueEmulateBadLuid)");
    EXPECT_EQ(Member(seen.second[0], L"userSessId"), L"__BAD__");
    EXPECT_EQ(seen.secondError.rfind(L"ClosedError", 0), 0u) << seen.secondError;
    // The emulation answers the second connection without a lookup.
    EXPECT_EQ(seen.lookedUpPorts.size(), 1u);
}

// Tells the port of a server once it listens (asked on the server's thread until then).
class PortWatch : public iCore::MsgObject {
public:
    PortWatch(const KeyValueServer& server, std::promise<int> port)
        : iCore::MsgObject(NotOwned), m_server(server), m_port(std::move(port)) {
        RunDelayed([this] { Check(); }, c_listenPollMs, true);
    }

private:
    void Check() {
        if (m_told || m_server.ListenPort() < 0) return;
        m_told = true;
        m_port.set_value(m_server.ListenPort());
    }

    const KeyValueServer& m_server;
    std::promise<int> m_port;
    bool m_told = false;
};

// Every connection of the logon session "7-1", on a clock that stands still.
KeyValueServer::Options OneSessionOptions() {
    return KeyValueServer::Options{ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 0),
                                   false,
                                   nullptr,
                                   [](const ObWebSock::SockAddrInfo&) { return std::wstring(L"7-1"); },
                                   false,
                                   [] { return std::uint64_t(1000); }};
}

// The service on a message thread of its own, for blocking clients of the test's thread.
class KeyValueServerOnItsThread : public testing::Test {
protected:
    KeyValueServerOnItsThread()
        : m_runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "KvSrvTest"),
                   [this](iCore::MsgThread& thread) { m_pThread = &thread; }) {}
    ~KeyValueServerOnItsThread() override {
        OnServer([this] {
            m_watch.reset();
            m_server.reset();
        });
    }

    void OnServer(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_pThread, fn); }

    static KeyValueServer::Options TestOptions() { return OneSessionOptions(); }

    void Start(const KeyValueServer::Options& options = TestOptions()) {
        std::promise<int> port;
        std::future<int> told = port.get_future();
        OnServer([this, &port, &options] {
            m_server = std::make_unique<KeyValueServer>(options);
            m_watch = std::make_unique<PortWatch>(*m_server, std::move(port));
        });
        ASSERT_EQ(told.wait_for(Testing::Journal::c_patience), std::future_status::ready);
        m_port = told.get();
    }

    iCore::MsgThread* m_pThread = nullptr;
    iCore::ThreadRunnerFunc m_runner;
    std::unique_ptr<KeyValueServer> m_server;
    std::unique_ptr<PortWatch> m_watch;
    int m_port = -1;
};

// Text of units UTF-16 units, each written as a JSON escape: the longest form a key or a
// value of that length can take.
std::string Escaped(std::size_t units) {
    std::string text;
    for (std::size_t i = 0; i < units; ++i) text += fmt::format("\\u{:04x}", 0x4e00 + i % 256);
    return text;
}

TEST_F(KeyValueServerOnItsThread, TheLargestValidRequestIsServedAndALargerFrameRefusedAtItsHeader) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::size_t units = AppVdi::WinService::KeyValueRequest::c_maxTextUnits;
    const std::string largest = R"({"command": "write", "timeToLiveSec": "2147483647", "key": ")" + Escaped(units) +
                                R"(", "value": ")" + Escaped(units) + R"("})";
    WsTesting::SyncClient client(m_port);
    ASSERT_TRUE(client.Ok());
    ASSERT_TRUE(client.Send(largest));
    const std::optional<std::string> reply = client.Read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Member(Utils::Utf8ToWide(*reply), L"result"), L"OK") << *reply;

    // The header alone decides: the payload never comes.
    WsTesting::SyncClient stranger(m_port);
    ASSERT_TRUE(stranger.Ok());
    ASSERT_TRUE(stranger.SendFrameStart(AppVdi::WinService::KeyValueRequest::c_maxRequestBytes + 1, 100));
    EXPECT_EQ(stranger.CloseCode(), 1009);
    // The service goes on.
    ASSERT_TRUE(client.Send(R"({"command": "read", "key": ")" + Escaped(units) + R"("})"));
    const std::optional<std::string> read = client.Read();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(Member(Utils::Utf8ToWide(*read), L"result"), L"OK") << *read;
}

// A client that sends requests and reads none of the replies is cut once the configured
// stall limit has passed: a second connection of its logon session sees it gone from the
// session's status, and the replies it never took are dropped with it.
TEST_F(KeyValueServerOnItsThread, AClientThatReadsNothingIsCutAfterTheConfiguredStallLimit) {
    constexpr std::chrono::milliseconds limit{500};
    // The configured options look for the debug marker beside the executable.
    static const std::string exe = std::filesystem::read_symlink("/proc/self/exe");
    const char* argv[] = {exe.c_str(), nullptr};
    if (!Utils::ExeName::IsInitialized()) Utils::ExeName::Init(1, argv, "{", "}");
    Testing::TempDir dir;
    dir.WriteFile("config.ini", "VelVdiWsStallLimitMs = " + std::to_string(limit.count()) + "\n");
    AppUtils::AppConfigParams params;
    params.m_defaultDir = Utils::Utf8ToWide(dir.Path().string());
    const AppUtils::AppConfig config(params);
    KeyValueServer::Options options = KeyValueServer::DefaultOptions(0);
    const KeyValueServer::Options test = TestOptions();
    options.m_lookup = test.m_lookup;
    options.m_nowMs = test.m_nowMs;
    ASSERT_NO_FATAL_FAILURE(Start(options));

    WsTesting::SyncClient stalled(m_port);
    ASSERT_TRUE(stalled.Ok());
    const std::string value = Escaped(AppVdi::WinService::KeyValueRequest::c_maxTextUnits);
    ASSERT_TRUE(stalled.Send(R"({"command": "write", "key": "k", "value": ")" + value + R"("})"));
    ASSERT_TRUE(stalled.Read().has_value());
    const std::string read = R"({"command": "read", "key": "k"})";
    ASSERT_TRUE(stalled.Send(read));
    const std::optional<std::string> reply = stalled.Read();
    ASSERT_TRUE(reply.has_value());
    // Replies of 12 MiB: far more than loopback sockets buffer (some 4 MiB), well within
    // what the connection queues.
    const std::size_t requests = 12 * 1024 * 1024 / reply->size();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < requests; ++i) ASSERT_TRUE(stalled.Send(read));

    WsTesting::SyncClient watcher(m_port);
    ASSERT_TRUE(watcher.Ok());
    const auto connections = [&watcher]() -> std::string {
        if (!watcher.Send(R"({"command": "status"})")) return "no status";
        const std::optional<std::string> status = watcher.Read();
        if (!status) return "no status";
        const std::wstring text = Member(Utils::Utf8ToWide(*status), L"status");
        const std::size_t at = text.find(L"(sockets ");
        return at == std::wstring::npos ? Utils::WideToUtf8(text) : Utils::WideToUtf8(text.substr(at, 11));
    };
    EXPECT_EQ(connections(), "(sockets 2/");
    // Asked again at a short pace until the stalled connection is gone, or the patience ends.
    const auto deadline = start + Testing::Journal::c_patience;
    std::string seen = connections();
    while (seen == "(sockets 2/" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = connections();
    }
    EXPECT_EQ(seen, "(sockets 1/");
    EXPECT_GE(std::chrono::steady_clock::now() - start, limit);

    // What had reached its socket still comes; the rest went with the connection.
    std::size_t got = 0;
    while (got < requests && stalled.Read()) ++got;
    EXPECT_LT(got, requests);
}

// The account's bounds of the running service are the configured ones.
TEST(KeyValueServerOptions, TheAccountsBoundsComeFromTheConfiguration) {
    static const std::string exe = std::filesystem::read_symlink("/proc/self/exe");
    const char* argv[] = {exe.c_str(), nullptr};
    if (!Utils::ExeName::IsInitialized()) Utils::ExeName::Init(1, argv, "{", "}");
    Testing::TempDir dir;
    dir.WriteFile("config.ini", "VelKeyValueMaxSessionsPerAccount = 5\nVelKeyValueMaxBytesPerAccount = 4096\n");
    AppUtils::AppConfigParams params;
    params.m_defaultDir = Utils::Utf8ToWide(dir.Path().string());
    const AppUtils::AppConfig config(params);
    const KeyValueServer::Options options = KeyValueServer::DefaultOptions(0);
    EXPECT_EQ(options.m_accountBounds.m_sessions, 5u);
    EXPECT_EQ(options.m_accountBounds.m_bytes, 4096u);
}

// The first connection's owner look-up is stuck (a host whose processes take long to scan);
// the accounts are as the kernel's record of each peer socket would give them.
class StuckFirstLookup {
public:
    explicit StuckFirstLookup(std::uint32_t firstAccount) : m_firstAccount(firstAccount) {}
    ~StuckFirstLookup() { m_state->m_release.Open(); }  // a worker never waits for ever

    // The service keeps what it is given, maybe past the test's end: shared.
    KeyValueServer::Options Options(std::size_t lookupsPerAccount) const {
        KeyValueServer::Options options = OneSessionOptions();
        options.m_lookup = [state = m_state](const ObWebSock::SockAddrInfo&) {
            if (state->m_lookups++ == 0 && !state->m_release.Wait()) state->m_gaveUp = true;
            return std::wstring(L"7-1");
        };
        // Asked at the accept and again at the hand-over: the first port seen is the first account's.
        options.m_socketAccount = [state = m_state, first = m_firstAccount](const ObWebSock::SockAddrInfo& addr) {
            int expected = -1;
            state->m_firstPort.compare_exchange_strong(expected, addr.m_remote.port);
            return std::optional<std::uint32_t>(state->m_firstPort == addr.m_remote.port ? first : 0u);
        };
        options.m_lookups.m_perAccount = lookupsPerAccount;
        return options;
    }
    void Release() { m_state->m_release.Open(); }
    int Lookups() const { return m_state->m_lookups.load(); }
    // Whether the stuck look-up gave up waiting (after the latch's patience) before it was released.
    bool GaveUp() const { return m_state->m_gaveUp.load(); }

private:
    struct State {
        Testing::Latch m_release;
        std::atomic<int> m_lookups{0};
        std::atomic<int> m_firstPort{-1};
        std::atomic<bool> m_gaveUp{false};
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::uint32_t m_firstAccount;
};

TEST_F(KeyValueServerOnItsThread, AStuckOwnerLookupHoldsUpNeitherTheServiceNorAnotherAccountsClient) {
    StuckFirstLookup lookups(65534);
    ASSERT_NO_FATAL_FAILURE(Start(lookups.Options(AppVdi::WinService::LookupLimits::c_defaultPerAccount)));
    WsTesting::SyncClient stuck(m_port);
    ASSERT_TRUE(stuck.Ok());
    ASSERT_TRUE(stuck.Send(R"({"command": "write", "key": "a", "value": "early"})"));  // held meanwhile
    ASSERT_TRUE(Testing::Eventually([&] { return lookups.Lookups() == 1; }));

    WsTesting::SyncClient other(m_port);
    ASSERT_TRUE(other.Ok());
    ASSERT_TRUE(other.Send(R"({"command": "write", "key": "b", "value": "1"})"));
    const std::optional<std::string> reply = other.Read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Member(Utils::Utf8ToWide(*reply), L"result"), L"OK");
    EXPECT_FALSE(lookups.GaveUp());  // the other client was served while the look-up was stuck

    lookups.Release();
    const std::optional<std::string> late = stuck.Read();
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(Member(Utils::Utf8ToWide(*late), L"result"), L"OK");
    ASSERT_TRUE(stuck.Send(R"({"command": "read", "key": "b"})"));  // the same logon session
    const std::optional<std::string> read = stuck.Read();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(Member(Utils::Utf8ToWide(*read), L"value"), L"1");
}

TEST_F(KeyValueServerOnItsThread, AConnectionOverItsAccountsLookupCapIsClosedBeforeAnyLookup) {
    StuckFirstLookup lookups(0);  // every connection of one account
    ASSERT_NO_FATAL_FAILURE(Start(lookups.Options(1)));
    WsTesting::SyncClient first(m_port);
    ASSERT_TRUE(first.Ok());
    ASSERT_TRUE(Testing::Eventually([&] { return lookups.Lookups() == 1; }));
    WsTesting::SyncClient second(m_port);
    EXPECT_TRUE(second.Closed());  // at once
    EXPECT_EQ(lookups.Lookups(), 1);

    lookups.Release();
    ASSERT_TRUE(first.Send(R"({"command": "status"})"));
    EXPECT_TRUE(first.Read().has_value());
    WsTesting::SyncClient third(m_port);  // the look-up has ended: room again
    ASSERT_TRUE(third.Send(R"({"command": "status"})"));
    EXPECT_TRUE(third.Read().has_value());
    EXPECT_EQ(lookups.Lookups(), 2);
}

// Callers whose owner is unknown (every look-up fails here, as for a socket no process of its
// account holds) each get the error reply with the reason to their request, then a close frame
// (1008) saying the same: none is closed without a reply. However many there are, the log holds
// one Warning for the account's run and its count when the run ends (at the service's end
// here), and no Error.
TEST_F(KeyValueServerOnItsThread, UnknownOwnersAreToldWhyThenClosedAndTheirRunIsOneWarning) {
    constexpr int c_callers = 20;
    const std::wstring reason = L"The owner of this connection is unknown: Can't find port";
    AppUtilsTesting::GlobalLogCapture log;
    KeyValueServer::Options options = OneSessionOptions();
    options.m_lookup = [](const ObWebSock::SockAddrInfo&) -> std::wstring { throw std::runtime_error("Can't find port"); };
    options.m_socketAccount = [](const ObWebSock::SockAddrInfo&) { return std::optional<std::uint32_t>(65534); };
    ASSERT_NO_FATAL_FAILURE(Start(options));
    int firstPort = -1;
    for (int i = 0; i < c_callers; ++i) {
        SCOPED_TRACE(i);
        WsTesting::SyncClient client(m_port);
        ASSERT_TRUE(client.Ok());
        if (i == 0) firstPort = client.LocalPort();
        ASSERT_TRUE(client.Send(R"({"command": "status"})"));
        const std::optional<std::string> reply = client.Read();
        ASSERT_TRUE(reply.has_value()) << "closed without a reply";
        EXPECT_EQ(Member(Utils::Utf8ToWide(*reply), L"result"), reason);
        EXPECT_EQ(Member(Utils::Utf8ToWide(*reply), L"userSessId"), L"__BAD__");
        EXPECT_EQ(client.CloseCode(), 1008);
        EXPECT_EQ(client.CloseReason(), Utils::WideToUtf8(reason));
    }
    OnServer([this] {
        m_watch.reset();
        m_server.reset();
    });
    std::vector<std::string> run;
    for (const std::string& text : log.Texts("Warning")) {
        if (text.find("LUID is empty") != std::string::npos || text.find("known owner") != std::string::npos) {
            run.push_back(text);
        }
    }
    EXPECT_EQ(run, (std::vector<std::string>{
                       "LUID is empty for port " + std::to_string(firstPort) +
                           " (uid 65534): Can't find port; further connections without a known owner are only "
                           "counted",
                       std::to_string(c_callers - 1) + " more connections without a known owner (uid 65534)"}));
    EXPECT_EQ(log.Texts("Error"), std::vector<std::string>{});
}

// Key-value refusals are told, never a bare close: a connection over its account's logon
// sessions, and one over its account's connections (refused before any look-up), each end with
// a close frame (1008) that says why.
TEST_F(KeyValueServerOnItsThread, RefusedConnectionsGetACloseFrameWithTheReason) {
    KeyValueServer::Options options = OneSessionOptions();
    auto looked = std::make_shared<std::atomic<int>>(0);
    const std::vector<std::wstring> sessions{L"3e8-0", L"3e8-1", L"3e8-2", L"3e8-0"};
    options.m_lookup = [looked, sessions](const ObWebSock::SockAddrInfo&) {
        const int i = (*looked)++;
        return i < static_cast<int>(sessions.size()) ? sessions[static_cast<std::size_t>(i)] : std::wstring(L"3e8-0");
    };
    options.m_socketAccount = [](const ObWebSock::SockAddrInfo&) { return std::optional<std::uint32_t>(0x3e8); };
    options.m_accountBounds.m_sessions = 2;
    options.m_maxPerAccount = 3;
    ASSERT_NO_FATAL_FAILURE(Start(options));
    struct Case {
        const char* m_name;
        std::optional<std::string> m_refusal;  // none: served
    };
    const Case cases[] = {
        {"the account's first session", std::nullopt},
        {"its second", std::nullopt},
        {"a third, over its logon sessions", "refused: this account has 2 key-value logon sessions already"},
        {"its first session again: its third connection", std::nullopt},
        {"a fourth connection, over its connections", "refused: this account has 3 key-value connections already"},
    };
    std::vector<std::unique_ptr<WsTesting::SyncClient>> held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_name);
        auto client = std::make_unique<WsTesting::SyncClient>(m_port);
        ASSERT_TRUE(client->Ok());
        ASSERT_TRUE(client->Send(R"({"command": "status"})"));
        if (!c.m_refusal) {
            const std::optional<std::string> reply = client->Read();
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(Member(Utils::Utf8ToWide(*reply), L"userSessId").substr(0, 4), L"3e8-") << *reply;
            held.push_back(std::move(client));
            continue;
        }
        EXPECT_EQ(client->CloseCode(), 1008);
        EXPECT_EQ(client->CloseReason(), *c.m_refusal);
    }
    // The last one spent no look-up.
    EXPECT_EQ(looked->load(), 4);
}

}  // namespace
