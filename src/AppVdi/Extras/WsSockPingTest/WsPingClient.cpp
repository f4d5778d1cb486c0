/*
 * Echoes each message on the socket that delivered it and stops the message thread at the first
 * connection error, which also ends this thread-owned object.
 */
#include "AppVdi/Extras/WsSockPingTest/WsPingClient.h"

#include "ObWebSock/WebSockOptions.h"

namespace AppVdi::Extras::WsPing {

Client::Client(int port)
    : iCore::MsgObject(ThreadOwned),
      m_socket(std::make_unique<ObWebSock::WebSocket>(*this, ObWebSock::WebSockOptions(port))) {}

// Closed here, while the object that the socket reports its events to is still whole.
Client::~Client() { m_socket.reset(); }

void Client::WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) { socket.Send(data); }

void Client::WsOnError(ObWebSock::WebSocket&, const ObWebSock::WsError&) { getMsgThread().Stop(); }

}  // namespace AppVdi::Extras::WsPing
