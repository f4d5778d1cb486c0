#pragma once

// A data loop through UDP: every block goes as one datagram from one loopback socket to a
// second one, and the loop reports what the second one receives.

#include <boost/shared_ptr.hpp>

#include "ObNet/UdpSocket.h"
#include "Tests/ObNetTests/DataLoopTest.h"
#include "iCore/MsgObject.h"

namespace ObNetTests {

class UdpDataLoop : public iCore::MsgObject, public IDataLoop, public ObNet::IUdpSocketToUser {
public:
    UdpDataLoop(iCore::MsgThread& thread, IDataLoopEvent& sink);

    void TransferData(const Utils::ByteArray& data) override;

private:
    void ReceiveData(boost::shared_ptr<ObNet::SocketData> data) override;
    void Error(boost::shared_ptr<ObNet::SocketError> error) override;

    IDataLoopEvent& m_sink;
    ObNet::UdpSocket m_sender;
    ObNet::UdpSocket m_receiver;
};

}  // namespace ObNetTests
