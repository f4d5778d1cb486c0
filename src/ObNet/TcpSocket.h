#pragma once

// The TCP socket users create and hold on their message thread: connect, send, receive,
// with every event delivered on that thread, in order. The I/O runs on the network thread,
// or, asked with IoOn::OwnerThread, on the owner's thread itself (its own I/O context): no
// thread is crossed or woken between the connection and its user. The owner's thread
// then reads only between its messages, so a message that blocks holds its sockets too;
// it must not wait for work that needs them.
//
// Usage:
//     class Client : public Utils::SafeRefServer, public ObNet::ITcpSocketToUser {
//         ObNet::TcpSocket m_socket;
//     public:
//         explicit Client(iCore::MsgThread& t)
//             : m_socket(t, Utils::SafeRef<ObNet::ITcpSocketToUser>(this), ObNet::IoOn::OwnerThread) {}
//         void Start() { m_socket.ConnectToHost(ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 5000)); }
//         void Connected(const ObNet::SocketIdBase*) override { m_socket.SendData(bytes); }
//         ...
//     };

#include <cstdint>
#include <optional>

#include <boost/shared_ptr.hpp>

#include "ObNet/BlockedCreate.h"
#include "ObNet/TcpSocketBase.h"
#include "Platform/TcpStreamProgress.h"
#include "Utils/SafeRef.h"

namespace ObNet {

class TcpSocketImpl;
struct AcceptedSocket;

class TcpSocket : public TcpSocketBase {
public:
    // Bytes queued for sending (beyond the write in flight) above which SendData fails the
    // connection with the Error "Send queue is full" instead of queueing more.
    static constexpr std::size_t c_maxQueuedBytes = 64 * 1024 * 1024;
    // Received bytes posted to the user's thread and not yet given to the user above which
    // reading stops until the user has taken them: a busy user thread cannot make the
    // socket buffer without bound, and the peer is slowed by TCP instead.
    static constexpr std::size_t c_maxReceivedWaiting = 1024 * 1024;

    // A client socket; user may be empty (then SetUser before connecting). OwnerThread
    // takes effect when the socket is made on its thread (else the network thread runs it).
    TcpSocket(iCore::MsgThread& thread, Utils::SafeRef<ITcpSocketToUser> user, IoOn ioOn = IoOn::NetThread);
    // An accepted connection (from TcpSocketServer): connected and reading at once, its I/O
    // where its server's runs; the receiver of the hand-over calls SetUser before returning
    // from it.
    TcpSocket(iCore::MsgThread& thread, boost::shared_ptr<AcceptedSocket> accepted);
    ~TcpSocket() override;

    void SetUser(Utils::SafeRef<ITcpSocketToUser> user);
    // Another bound of the send queue (c_maxQueuedBytes by default); only while disconnected.
    void SetMaxQueuedBytes(std::size_t maxQueuedBytes);
    // Received bytes on their way to the user (at most c_maxReceivedWaiting and one read).
    // Another thread may ask while the user's thread neither connects nor disconnects.
    std::size_t ReceivedWaiting() const;
    // Stops (true) or resumes (false) reading from the peer, so that a peer that sends on
    // fills its own socket and is slowed down by TCP; kept across connections. A read under
    // way still arrives.
    void HoldReading(bool hold);
    // Bytes given to SendData that the system has not taken yet (those of the current
    // connection). Another thread may ask as for ReceivedWaiting.
    std::size_t SendBacklog() const;
    // What the peer's kernel has taken of this connection's stream and what our socket still
    // holds for it; empty without a connection or when the kernel cannot tell.
    std::optional<Platform::TcpSendState> SendProgress() const;
    // What our kernel has received of the peer's stream on this connection, read or not;
    // empty without a connection or when the kernel cannot tell. While reading is held it
    // stops once the socket is full: the peer can send no more.
    std::optional<std::uint64_t> BytesReceived() const;

private:
    void ResetImpl() override;
    void ReceiveTaken(std::size_t bytes) override;
    const ITcpSocket& Impl() const override;
    ITcpSocket& Impl() override;

    BlockedCreate<TcpSocketImpl> m_impl;
    Utils::SafeRef<ITcpSocketToUser> m_user;
    std::size_t m_maxQueuedBytes = c_maxQueuedBytes;
    bool m_readHeld = false;
};

}  // namespace ObNet
