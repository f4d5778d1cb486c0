#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "NetTestUtils.h"
#include "ObNet/TcpSocket.h"
#include "ObNet/TcpSocketServer.h"
#include "Platform/UniqueFd.h"
#include "Utils/SafeRef.h"

namespace NetTest {

// What one connection saw, kept apart from the connection so that it can be read after
// the connection is gone.
struct ConnLog {
    EventList<std::string> m_events;  // "connected", "sent", "data", "error <code>"

    void AddData(const Utils::ByteArray& bytes) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
            m_maxChunk = std::max(m_maxChunk, bytes.Size());
            ++m_chunks;
        }
        m_events.Add("data");
    }
    std::string Received() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    std::size_t MaxChunk() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_maxChunk;
    }
    bool WaitForBytes(std::size_t count) {
        return m_events.WaitFor([&](const std::vector<std::string>&) { return Received().size() >= count; });
    }
    bool WaitFor(const std::string& event) {
        return m_events.WaitFor([&](const std::vector<std::string>& events) {
            return std::find(events.begin(), events.end(), event) != events.end();
        });
    }
    std::size_t Count(const std::string& event) const {
        const auto events = m_events.Snapshot();
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
    }

    boost::shared_ptr<ObNet::SocketError> m_lastError;  // written before its event

private:
    mutable std::mutex m_mutex;
    std::string m_received;
    std::size_t m_maxChunk = 0;
    std::size_t m_chunks = 0;
};

// A client or an accepted connection on the test thread.
class Conn : public Utils::SafeRefServer, public ObNet::ITcpSocketToUser {
public:
    explicit Conn(iCore::MsgThread& thread, std::shared_ptr<ConnLog> log = std::make_shared<ConnLog>(),
                  ObNet::IoOn ioOn = ObNet::IoOn::NetThread)
        : m_log(std::move(log)),
          m_socket(boost::make_shared<ObNet::TcpSocket>(thread, Utils::SafeRef<ObNet::ITcpSocketToUser>(this), ioOn)) {}
    explicit Conn(boost::shared_ptr<ObNet::TcpSocket> accepted) : m_log(std::make_shared<ConnLog>()), m_socket(accepted) {
        m_socket->SetUser(Utils::SafeRef<ObNet::ITcpSocketToUser>(this));
    }
    ~Conn() override { m_socket.reset(); }  // it refers to this object

    void Connected(const ObNet::SocketIdBase* /*id*/) override { m_log->m_events.Add("connected"); }
    void DataSent(const ObNet::SocketIdBase* /*id*/) override { m_log->m_events.Add("sent"); }
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override {
        if (m_echo) m_socket->SendData(data->m_data);
        m_log->AddData(data->m_data);
    }
    void Error(boost::shared_ptr<ObNet::SocketError> error) override {
        m_log->m_lastError = error;
        m_log->m_events.Add("error " + std::to_string(error->m_code));
    }

    std::shared_ptr<ConnLog> m_log;
    boost::shared_ptr<ObNet::TcpSocket> m_socket;
    bool m_echo = false;
};

// A listening server on the test thread; its connections live on the test thread too.
class Listener : public Utils::SafeRefServer, public ObNet::ITcpServerToUser {
public:
    explicit Listener(iCore::MsgThread& thread, ObNet::IoOn ioOn = ObNet::IoOn::NetThread)
        : m_server(std::make_unique<ObNet::TcpSocketServer>(thread, Utils::SafeRef<ObNet::ITcpServerToUser>(this),
                                                            ioOn)) {}
    ~Listener() override {
        m_server.reset();
        m_conns.clear();
    }

    void NewConnection(boost::shared_ptr<ObNet::TcpSocket> socket) override {
        m_conns.push_back(std::make_unique<Conn>(socket));
        m_conns.back()->m_echo = m_echo;
        m_accepted.Add(m_conns.back()->m_log);
    }
    void ServerError(ObNet::TcpError error) override { m_errors.Add(error.m_code); }

    std::unique_ptr<ObNet::TcpSocketServer> m_server;
    std::vector<std::unique_ptr<Conn>> m_conns;  // on the test thread only
    EventList<std::shared_ptr<ConnLog>> m_accepted;
    EventList<int> m_errors;
    bool m_echo = false;
};

// A TCP socket bound to a loopback port but not listening: connections to it are refused.
struct RefusingPort {
    RefusingPort() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    Platform::UniqueFd m_fd;
    int m_port = 0;
};

// A loopback listener that takes one connection. A receive buffer size given here is set
// before listening, so the accepted socket has it too (0: the system's default).
class LoopbackPeer {
public:
    explicit LoopbackPeer(int receiveBuffer) : m_listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if ((receiveBuffer == 0 ||
             setsockopt(m_listener.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer)) == 0) &&
            bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            listen(m_listener.Get(), 1) == 0 &&
            getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }

    // Takes the connection once it is there (within the time-out); false when none came.
    bool Accept() {
        pollfd ready{m_listener.Get(), POLLIN, 0};
        const int timeoutMs = static_cast<int>(std::chrono::milliseconds(NetTest::c_patience).count());
        if (poll(&ready, 1, timeoutMs) != 1) return false;
        m_conn.Reset(accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        return m_conn.Valid();
    }

    int Port() const { return m_port; }
    int Conn() const { return m_conn.Get(); }

private:
    Platform::UniqueFd m_listener;
    Platform::UniqueFd m_conn;
    int m_port = 0;
};

}  // namespace NetTest
