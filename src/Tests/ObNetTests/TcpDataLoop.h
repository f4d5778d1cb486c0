#pragma once

// A data loop through TCP: a client socket sends every block to an echo server of its own
// on the loopback address, and the loop reports what comes back.

#include <boost/shared_ptr.hpp>

#include "ObNet/HostAddr.h"
#include "ObNet/TcpSocket.h"
#include "ObNet/TcpSocketServer.h"
#include "Tests/ObNetTests/DataLoopTest.h"
#include "Utils/SafeRef.h"

namespace ObNetTests {

// Sends every chunk it receives back on the one connection it accepts.
class EchoServer : public ObNet::ITcpSocketToUser, public ObNet::ITcpServerToUser, public Utils::SafeRefServer {
public:
    explicit EchoServer(iCore::MsgThread& thread);
    ~EchoServer() override;

    const ObNet::HostAddr& ListenAddr() const { return m_listenAddr; }

private:
    void NewConnection(boost::shared_ptr<ObNet::TcpSocket> socket) override;
    void ServerError(ObNet::TcpError /*error*/) override {}
    void Connected(const ObNet::SocketIdBase* id) override;
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override;
    void Error(boost::shared_ptr<ObNet::SocketError> error) override;

    ObNet::HostAddr m_listenAddr;
    ObNet::TcpSocketServer m_server;
    boost::shared_ptr<ObNet::TcpSocket> m_socket;
};

class TcpDataLoop : public IDataLoop, public ObNet::ITcpSocketToUser, public Utils::SafeRefServer {
public:
    TcpDataLoop(iCore::MsgThread& thread, IDataLoopEvent& sink);

    void TransferData(const Utils::ByteArray& data) override;

private:
    void Connected(const ObNet::SocketIdBase* id) override;
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override;
    void Error(boost::shared_ptr<ObNet::SocketError> error) override;

    ObNet::TcpSocket m_sender;
    EchoServer m_echo;
    IDataLoopEvent& m_sink;
    bool m_ready = false;
};

}  // namespace ObNetTests
