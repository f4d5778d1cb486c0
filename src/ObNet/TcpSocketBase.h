#pragma once

// The user-thread half of a TCP socket: the connection state and the event queue. The
// implementation reports through ITcpSocketToUser from where its I/O runs (the network
// thread, or the user's thread itself); each report is posted to the user's thread, checked
// against the state there and only then given to the user. Disconnect drops the
// implementation and raises the queue's generation, so no event of a dropped connection
// reaches the user.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "ObNet/ITcpSocket.h"

namespace iCore {
class MsgThread;
}

namespace ObNet {

class TcpSocketBase : public ITcpSocket, public ITcpSocketToUser, public SocketIdBase {
public:
    enum ConnectionState : std::int32_t { stDisc = 0, stGoesConn = 1, stConn = 2 };

    TcpSocketBase(iCore::MsgThread& thread, bool connected);
    ~TcpSocketBase() override;

    TcpSocketBase(const TcpSocketBase&) = delete;
    TcpSocketBase& operator=(const TcpSocketBase&) = delete;

    void SetObserver(ITcpSocketToUser* pObserver) { m_pObserver = pObserver; }
    ITcpSocketToUser& User() const;
    // Fatal "Wrong state. Expected <expected> Current <state>" when the state differs.
    void AssertState(ConnectionState expected) const;
    static std::string ResolveState(ConnectionState state);

    void ConnectToHost(const HostAddr& addr) override;
    void SendData(const Utils::ByteArray& data) override;
    HostAddr LocalHostInf() const override;
    HostAddr PeerHostInf() const override;
    bool IsConnected() const override { return m_state == stConn; }
    const SocketIdBase* Id() const override { return this; }
    void Disconnect() override;

protected:
    // A fresh, unconnected implementation in place of the current one (blocking).
    virtual void ResetImpl() = 0;
    virtual const ITcpSocket& Impl() const = 0;
    virtual ITcpSocket& Impl() = 0;
    // The user is about to get received bytes of the current implementation.
    virtual void ReceiveTaken(std::size_t bytes) = 0;

private:
    class MsgQueue;

    // From where the I/O runs: posted to the user's thread.
    void Connected(const SocketIdBase* id) override;
    void DataSent(const SocketIdBase* id) override;
    void ReceiveData(boost::shared_ptr<SocketData> data) override;
    void Error(boost::shared_ptr<SocketError> error) override;

    void OnConnected(const SocketIdBase* id);
    void OnDataSent(const SocketIdBase* id);
    void OnReceiveData(const boost::shared_ptr<SocketData>& data);
    void OnError(const boost::shared_ptr<SocketError>& error);

    ConnectionState m_state;
    ITcpSocketToUser* m_pObserver = nullptr;
    std::unique_ptr<MsgQueue> m_queue;
};

}  // namespace ObNet
