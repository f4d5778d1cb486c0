#pragma once

// The TCP socket as its user sees it, and the callbacks its user implements.

#include <boost/shared_ptr.hpp>

#include "ObNet/HostAddr.h"
#include "ObNet/SocketRecords.h"
#include "Utils/ByteArray.h"
#include "Utils/IBasicInterface.h"

namespace ObNet {

class ITcpSocket : public Utils::IBasicInterface {
public:
    virtual void ConnectToHost(const HostAddr& addr) = 0;
    // Queues the bytes for sending. They are taken as they are now: the array's storage is
    // shared copy-on-write, so a later change by the caller makes the caller's own copy.
    virtual void SendData(const Utils::ByteArray& data) = 0;
    virtual HostAddr LocalHostInf() const = 0;
    virtual HostAddr PeerHostInf() const = 0;
    virtual bool IsConnected() const = 0;
    virtual const SocketIdBase* Id() const = 0;
    virtual void Disconnect() = 0;
};

class ITcpSocketToUser : public Utils::IBasicInterface {
public:
    virtual void Connected(const SocketIdBase* id) = 0;
    // Every queued send has completed.
    virtual void DataSent(const SocketIdBase* /*id*/) {}
    // At most 4096 bytes per event, never 0.
    virtual void ReceiveData(boost::shared_ptr<SocketData> data) = 0;
    // The connection or the attempt failed; the socket is already disconnected and may
    // connect again.
    virtual void Error(boost::shared_ptr<SocketError> error) = 0;
};

}  // namespace ObNet
