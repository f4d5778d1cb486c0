#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "NetTestUtils.h"
#include "ObNet/TcpSocket.h"
#include "ObNet/TcpSocketServer.h"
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
    explicit Conn(iCore::MsgThread& thread, std::shared_ptr<ConnLog> log = std::make_shared<ConnLog>())
        : m_log(std::move(log)),
          m_socket(boost::make_shared<ObNet::TcpSocket>(thread, Utils::SafeRef<ObNet::ITcpSocketToUser>(this))) {}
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
    explicit Listener(iCore::MsgThread& thread)
        : m_server(std::make_unique<ObNet::TcpSocketServer>(thread, Utils::SafeRef<ObNet::ITcpServerToUser>(this))) {}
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

}  // namespace NetTest
