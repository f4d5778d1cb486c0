#pragma once

// The WebSocket ping: listens on 127.0.0.1 at a port the system picks, starts its client
// (a copy of this program, "/entry WsSockPingClient <port>", or a thread of this process:
// ClientPlace), and over that one connection sends cycles of random texts (same sequence
// in every run), which the client echoes. Each echo must equal the oldest text
// outstanding; round trips above 250 ms are printed ("delay <ms>"), and every 10 s and when
// a key ends the run a status line ("status: count N, avg A ms, max M ms"). A new cycle
// starts 25 to 100 ms after the last echo of the one before. Any other irregularity (a
// second client, a binary message, an unexpected echo, a connection or server error, a
// client that cannot start) is a failure: it is printed and reported to the failure
// function, and the message thread stops.
// A message object, owned by its thread unless its owner keeps it; destroying it closes the
// connection and the server.
//
// Usage (on a message thread):
//     new AppVdi::Extras::WsPing::Server([](const std::string& why) { ... });
//     m_ping = std::make_unique<AppVdi::Extras::WsPing::Server>(onFailure, iCore::MsgObject::NotOwned,
//                                                               AppVdi::Extras::WsPing::ClientPlace::InProcess);

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "ObWebSock/WebSocket.h"
#include "ObWebSock/WebSocketSrv.h"
#include "Utils/Random.h"
#include "Utils/StatisticElement.h"
#include "iCore/MsgObject.h"

namespace AppVdi::Extras::WsPing {

class LocalClient;

// Where the echoing client runs. A copy of the program reaches its run mode only beside the
// debug marker; the shipped program runs its client in-process.
enum class ClientPlace { OwnProcess, InProcess };

class Server : public iCore::MsgObject, public ObWebSock::IWebSockSrvEvents, public ObWebSock::IWebSockEvents {
public:
    using FailureFn = std::function<void(const std::string&)>;

    static constexpr std::uint32_t c_delayReportMs = 250;
    static constexpr int c_statusIntervalMs = 10000;
    static constexpr int c_keyCheckMs = 100;

    explicit Server(FailureFn onFailure = {}, ThreadOwnershipMode mode = ThreadOwned,
                    ClientPlace clientPlace = ClientPlace::OwnProcess);
    ~Server() override;

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void StartClient(int port);
    void StartSendCycle();
    void OnRecv(const std::wstring& text);
    void PrintStatus();

private:
    // ObWebSock::IWebSockSrvEvents
    void WsOnStartListen(ObWebSock::WebSocketSrv& srv, const ObNet::HostAddr& addr) override;
    void WsOnNewConnection(ObWebSock::WebSocketSrv& srv, ObWebSock::WebSockHandle& handle) override;
    void WsOnServerError(ObWebSock::WebSocketSrv& srv, const ObWebSock::WsError& error) override;
    // ObWebSock::IWebSockEvents
    void WsOnConnected(ObWebSock::WebSocket& socket) override;
    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) override;
    void WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) override;

    void SendCycle();
    void KeyCheck();
    // Reports a broken condition and stops the thread; false for the caller to return.
    bool Check(bool condition, const char* text);
    void Fail(const std::string& text);

    std::unique_ptr<ObWebSock::WebSocketSrv> m_server;
    std::unique_ptr<ObWebSock::WebSocket> m_client;
    Utils::Random m_random;
    Utils::StatisticElement<int, std::int64_t, unsigned int> m_stats;
    std::deque<std::pair<std::uint32_t, std::wstring>> m_sendHistory;
    FailureFn m_onFailure;
    ClientPlace m_clientPlace;
    std::unique_ptr<LocalClient> m_localClient;  // ClientPlace::InProcess
    bool m_failed = false;
};

}  // namespace AppVdi::Extras::WsPing
