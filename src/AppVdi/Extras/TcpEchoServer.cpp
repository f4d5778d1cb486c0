/*
 * Accepts loopback TCP connections and writes each received block back to the socket it came from,
 * all in callbacks on the owner's message thread. The constructor listens and records the bound
 * address. Accepted sockets go into m_connections, which holds a reference to each and is also how
 * an event's socket id is turned back into the socket to answer on. An error event takes the
 * socket out of that list, one message later.
 */
#include "AppVdi/Extras/TcpEchoServer.h"

#include <algorithm>
#include <exception>

#include "ESS/Assert.h"
#include "Utils/SafeRef.h"

namespace AppVdi::Extras {

TcpEchoServer::TcpEchoServer(ObLogV2::Log& log, int port)
    : iCore::MsgObject(NotOwned),
      m_log(log),
      m_srv(getMsgThread(), Utils::SafeRef<ObNet::ITcpServerToUser>(this), ObNet::IoOn::OwnerThread) {
    const auto addr = ObNet::HostAddr::Make(ObNet::HostAddr::LoopbackV4, port);
    if (!addr) {
        m_log.Add(ObLogV2::TagError(), L"Can't listen on port {}: {}", port, addr.Msg());
        return;
    }
    // Listen can fail by returning false or by throwing. Both end in the one log line below, where
    // the exception's text replaces the default reason.
    bool listening = false;
    std::string reason = "the port is taken";
    try {
        listening = m_srv.Listen(*addr);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (!listening) {
        m_log.Add(ObLogV2::TagError(), "Can't listen on {}: {}", addr->ToString(), reason);
        return;
    }
    // Read back from the server, not copied from addr: for port 0 the system picks the port, and
    // only the bound address has its number.
    m_address = m_srv.LocalHostInf();
    m_log.Add(ObLogV2::TagInfo(), "Listening on {}", m_address->ToString());
}

TcpEchoServer::~TcpEchoServer() = default;

void TcpEchoServer::NewConnection(boost::shared_ptr<ObNet::TcpSocket> socket) {
    socket->SetUser(Utils::SafeRef<ObNet::ITcpSocketToUser>(this));
    m_connections.push_back(socket);
}

void TcpEchoServer::ServerError(ObNet::TcpError error) {
    m_log.Add(ObLogV2::TagError(), L"Server error: {}", error.m_text);
}

void TcpEchoServer::ReceiveData(boost::shared_ptr<ObNet::SocketData> data) {
    const boost::shared_ptr<ObNet::TcpSocket> sock = Find(data->m_id);
    ESS_ASSERT(sock);
    sock->SendData(data->m_data);
}

void TcpEchoServer::Error(boost::shared_ptr<ObNet::SocketError> error) {
    m_log.Add(ObLogV2::TagInfo(), L"Socket error: {}", error->m_text);
    // Dropped after this event: the socket is still delivering it.
    const ObNet::SocketIdBase* id = error->m_id;
    // The id is only compared, never dereferenced, so a second error for a socket already removed
    // erases nothing.
    PostLambda([this, id] {
        std::erase_if(m_connections, [id](const auto& s) { return s->Id() == id; });
    });
}

boost::shared_ptr<ObNet::TcpSocket> TcpEchoServer::Find(const ObNet::SocketIdBase* id) const {
    const auto it = std::find_if(m_connections.begin(), m_connections.end(), [id](const auto& s) { return s->Id() == id; });
    return it == m_connections.end() ? nullptr : *it;
}

}  // namespace AppVdi::Extras
