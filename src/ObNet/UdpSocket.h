#pragma once

// IPv4 datagrams. The socket lives on its owner's message thread; its I/O runs on the
// network thread, and the owner's callbacks come back as messages on the owner's thread.
//
// Usage:
//     class Receiver : public iCore::MsgObject, public ObNet::IUdpSocketToUser {
//         ObNet::UdpSocket m_socket{getMsgThread(), Utils::SafeRef<ObNet::IUdpSocketToUser>(this)};
//         void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override;
//         void Error(boost::shared_ptr<ObNet::SocketError> error) override;
//     };
//     if (m_socket.Bind(ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 0))) m_socket.SendData(bytes, peer);

#include <boost/shared_ptr.hpp>

#include "ObNet/BlockedCreate.h"
#include "ObNet/HostAddr.h"
#include "ObNet/SocketRecords.h"
#include "Utils/ByteArray.h"
#include "Utils/IBasicInterface.h"
#include "Utils/SafeRef.h"
#include "iCore/MsgObject.h"

namespace ObNet {

class IUdpSocketToUser : public Utils::IBasicInterface {
public:
    // One per datagram: at most c_maxDatagram bytes (the rest of a longer one is lost); an
    // empty datagram comes as an empty, non-null array.
    virtual void ReceiveData(boost::shared_ptr<SocketData> data) = 0;
    // A failed send, resolution or receive; receiving goes on.
    virtual void Error(boost::shared_ptr<SocketError> error) = 0;
};

class UdpSocket : public iCore::MsgObject, public IUdpSocketToUser, public SocketIdBase {
public:
    static constexpr std::size_t c_maxDatagram = 6144;
    // Bytes handed to SendData and not yet sent above which SendData refuses a datagram.
    static constexpr std::size_t c_maxPendingBytes = 16 * 1024 * 1024;

    // On the owner's thread; waits until the network thread has opened the socket.
    UdpSocket(iCore::MsgThread& thread, Utils::SafeRef<IUdpSocketToUser> user);
    ~UdpSocket() override;

    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to a numeric local address and starts receiving; false when the bind fails
    // (port in use, address not local). Waits for the network thread.
    [[nodiscard]] bool Bind(const HostAddr& local);
    // The bound address and port, or the empty address when it cannot be read.
    HostAddr LocalHostInf() const;
    // Queues one datagram (neither null nor empty) to a numeric address or a host name and
    // returns at once. The bytes are taken as they are now: the array's storage is shared
    // copy-on-write, so a later change by the caller makes the caller's own copy. False,
    // with nothing queued, while the send queue is full: the caller drops or retries.
    bool SendData(const Utils::ByteArray& data, const HostAddr& target);

    const SocketIdBase* Id() const { return this; }

    class UdpSocketImpl;

private:
    // From the network thread: passed on to the owner's thread.
    void ReceiveData(boost::shared_ptr<SocketData> data) override;
    void Error(boost::shared_ptr<SocketError> error) override;

    Utils::SafeRef<IUdpSocketToUser> m_user;
    BlockedCreate<UdpSocketImpl> m_impl;
    bool m_binded = false;
};

}  // namespace ObNet
