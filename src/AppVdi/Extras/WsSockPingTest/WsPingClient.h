#pragma once

// The WebSocket ping's client: connects to 127.0.0.1 at the given port and sends every
// message it receives back unchanged; the first connection error (the server ended, or
// nobody listens) stops its message thread. A message object owned by its thread.

#include <memory>

#include "ObWebSock/WebSocket.h"
#include "iCore/MsgObject.h"

namespace AppVdi::Extras::WsPing {

class Client : public iCore::MsgObject, public ObWebSock::IWebSockEvents {
public:
    explicit Client(int port);
    ~Client() override;

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

private:
    // ObWebSock::IWebSockEvents
    void WsOnConnected(ObWebSock::WebSocket&) override {}
    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) override;
    void WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) override;

    std::unique_ptr<ObWebSock::WebSocket> m_socket;
};

}  // namespace AppVdi::Extras::WsPing
