// The service on its sockets, on a message thread of its own, with an owner lookup and a
// clock of the test's: real WebSocket clients on loopback.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppVdi/WinService/KeyValueServer.h"
#include "Utils/JsonNode.h"
#include "iCore/ThreadRunnerFunc.h"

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

}  // namespace
