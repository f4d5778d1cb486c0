#pragma once

// The bridge's WebSocket client to a local port: one connection, no reconnection. With
// breakThreadOnError, a connection failure also stops the transport's message thread (a
// process that lives for this one connection ends with it).
// A message object: made, used and destroyed on its thread; events are delivered directly
// from the connection's callbacks on that thread.
//
// Usage (on a message thread):
//     VelorinVdi::Common::WsTranspClient client(log, port, true);
//     auto sub = client.Subscribe([](VelorinVdi::Common::IWsTransp::Event ev) { ... });

#include <cstddef>
#include <string>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObWebSock/WebSocket.h"
#include "VelorinVdi/Common/IWsTransp.h"
#include "VelorinVdi/Common/WsTranspEvents.h"
#include "iCore/MsgObject.h"

namespace VelorinVdi::Common {

class WsTranspClient : public iCore::MsgObject, public IWsTransp, public ObWebSock::IWebSockEvents {
public:
    // Connects at once to 127.0.0.1:port.
    WsTranspClient(ObLogV2::Log& parentLog, int port, bool breakThreadOnError);
    // Connects at once as the options say.
    WsTranspClient(ObLogV2::Log& parentLog, const ObWebSock::WebSockOptions& options, bool breakThreadOnError);
    ~WsTranspClient() override;

    WsTranspClient(const WsTranspClient&) = delete;
    WsTranspClient& operator=(const WsTranspClient&) = delete;

    // IWsTransp
    void Send(const std::wstring& text) override;
    void SendUtf8(std::string text) override;
    [[nodiscard]] Utils::NotificationHandle Subscribe(const Subscriber& fn) override;
    bool IsConnected() override;
    std::size_t ReadMessageMax() const override { return m_readMessageMax; }
    void HoldReceive(bool hold) override { m_ws.HoldReading(hold); }

private:

    // ObWebSock::IWebSockEvents
    void WsOnConnected(ObWebSock::WebSocket& socket) override;
    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) override;
    void WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) override;
    void WsOnBacklog(ObWebSock::WebSocket& socket, bool full) override;

    void SendFrame(const ObWebSock::WsData& frame);

    ObLogV2::Log m_log;
    bool m_breakThreadOnError;
    bool m_backlogFull = false;
    std::size_t m_readMessageMax;
    ObWebSock::WebSocket m_ws;
    WsTranspNotification m_notify;
};

}  // namespace VelorinVdi::Common
