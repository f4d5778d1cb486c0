// The service on its sockets, on a message thread of its own, with an owner lookup and a
// clock of the test's: real WebSocket clients on loopback.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "AppVdi/WinService/KeyValueRequest.h"
#include "AppVdi/WinService/KeyValueServer.h"
#include "Utils/JsonNode.h"
#include "Utils/StringUtils.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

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
// owner. The first writes and reads; the second asks for its status, and must be closed
// without any reply.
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

TEST(KeyValueServer, AnUnknownOwnersConnectionIsClosedOnItsFirstFrameWithoutReply) {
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
    EXPECT_TRUE(seen.second.empty());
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

    void Start() {
        std::promise<int> port;
        std::future<int> told = port.get_future();
        OnServer([this, &port] {
            KeyValueServer::Options options{ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 0),
                                            false,
                                            nullptr,
                                            [](const ObWebSock::SockAddrInfo&) { return std::wstring(L"7-1"); },
                                            false,
                                            [] { return std::uint64_t(1000); }};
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

}  // namespace
