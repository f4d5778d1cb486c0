#pragma once

// A plain TCP server on 127.0.0.1 that sends every received byte back to its sender, in
// the order received: the endpoint side's check of its network path. A port that cannot be
// opened is logged and leaves the server idle. Closed connections leave its list.
// A message object: made, used and destroyed on its thread.
//
// Usage (on a message thread):
//     AppVdi::Extras::TcpEchoServer echo(log, 0);  // logs "Listening on 127.0.0.1:<port>"

#include <optional>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObNet/HostAddr.h"
#include "ObNet/ITcpSocket.h"
#include "ObNet/TcpSocketServer.h"
#include "iCore/MsgObject.h"

namespace AppVdi::Extras {

class TcpEchoServer : public iCore::MsgObject, public ObNet::ITcpServerToUser, public ObNet::ITcpSocketToUser {
public:
    TcpEchoServer(ObLogV2::Log& log, int port);
    ~TcpEchoServer() override;

    TcpEchoServer(const TcpEchoServer&) = delete;
    TcpEchoServer& operator=(const TcpEchoServer&) = delete;

    // The listening address; none when the port could not be opened.
    const std::optional<ObNet::HostAddr>& Address() const { return m_address; }
    std::size_t ConnectionCount() const { return m_connections.size(); }

private:
    // ObNet::ITcpServerToUser
    void NewConnection(boost::shared_ptr<ObNet::TcpSocket> socket) override;
    void ServerError(ObNet::TcpError error) override;
    // ObNet::ITcpSocketToUser
    void Connected(const ObNet::SocketIdBase*) override {}
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override;
    void Error(boost::shared_ptr<ObNet::SocketError> error) override;

    boost::shared_ptr<ObNet::TcpSocket> Find(const ObNet::SocketIdBase* id) const;

    ObLogV2::Log& m_log;
    ObNet::TcpSocketServer m_srv;
    std::vector<boost::shared_ptr<ObNet::TcpSocket>> m_connections;
    std::optional<ObNet::HostAddr> m_address;
};

}  // namespace AppVdi::Extras
