/*
 * Runs a client socket and an echo server on the same message thread: the server listens when
 * constructed, the client connects to the address it got, and each block sent comes back through
 * the server's ReceiveData() to the loop's, which hands it to the sink. Sending is allowed once
 * Connected() has come.
 */
#include "Tests/ObNetTests/TcpDataLoop.h"

#include "ESS/Assert.h"
#include "TestFw2/Check.h"
#include "Utils/StringUtils.h"

namespace ObNetTests {

EchoServer::EchoServer(iCore::MsgThread& thread)
    : m_server(thread, Utils::SafeRef<ObNet::ITcpServerToUser>(this)) {
    // A port of the system's choosing: the machine may run other programs (and other
    // checks) that hold fixed ports.
    const ObNet::HostAddr any(ObNet::HostAddr::LoopbackV4, 0);
    // The system picks the port during Listen(), so the address is read back afterwards; it stays
    // empty if listening fails, which the assertion catches.
    if (m_server.Listen(any)) m_listenAddr = m_server.LocalHostInf();
    ESS_ASSERT(!m_listenAddr.IsEmpty());
}

EchoServer::~EchoServer() { m_socket.reset(); }

void EchoServer::NewConnection(boost::shared_ptr<ObNet::TcpSocket> socket) {
    TUT_ASSERT(!m_socket);
    m_socket = socket;
    TUT_ASSERT(m_socket->LocalHostInf() == m_listenAddr);
    m_socket->SetUser(Utils::SafeRef<ObNet::ITcpSocketToUser>(this));
}

void EchoServer::Connected(const ObNet::SocketIdBase* /*id*/) { TUT_ASSERT("Unexpected connected" && 0); }

void EchoServer::ReceiveData(boost::shared_ptr<ObNet::SocketData> data) {
    TUT_ASSERT(data->m_id == m_socket->Id());
    m_socket->SendData(data->m_data);
}

void EchoServer::Error(boost::shared_ptr<ObNet::SocketError> /*error*/) { TUT_ASSERT("Echo server socket error" && 0); }

TcpDataLoop::TcpDataLoop(iCore::MsgThread& thread, IDataLoopEvent& sink)
    : m_sender(thread, Utils::SafeRef<ObNet::ITcpSocketToUser>()), m_echo(thread), m_sink(sink) {
    // Set before connecting, so that Connected() finds its user.
    m_sender.SetUser(Utils::SafeRef<ObNet::ITcpSocketToUser>(this));
    m_sender.ConnectToHost(m_echo.ListenAddr());
}

void TcpDataLoop::TransferData(const Utils::ByteArray& data) {
    ESS_ASSERT(m_ready);
    m_sender.SendData(data);
}

void TcpDataLoop::Connected(const ObNet::SocketIdBase* id) {
    TUT_ASSERT(m_sender.Id() == id);
    // Raised before Ready(), since TransferData() asserts it.
    m_ready = true;
    m_sink.Ready();
}

void TcpDataLoop::ReceiveData(boost::shared_ptr<ObNet::SocketData> data) {
    TUT_ASSERT(m_ready);
    m_sink.DataReceived(data->m_data);
}

void TcpDataLoop::Error(boost::shared_ptr<ObNet::SocketError> error) {
    m_sink.ErrorOccured(Utils::WideToUtf8(error->m_text));
}

}  // namespace ObNetTests
