/*
 * Two sockets bound to loopback ports of the system's choosing share one user object, so
 * ReceiveData() checks both the sender's address and the receiving socket's id before passing a
 * datagram to the sink.
 */
#include "Tests/ObNetTests/UdpDataLoop.h"

#include "TestFw2/Check.h"
#include "Utils/SafeRef.h"
#include "Utils/StringUtils.h"

namespace ObNetTests {

UdpDataLoop::UdpDataLoop(iCore::MsgThread& thread, IDataLoopEvent& sink)
    : iCore::MsgObject(thread, NotOwned),
      m_sink(sink),
      m_sender(thread, Utils::SafeRef<ObNet::IUdpSocketToUser>(this)),
      m_receiver(thread, Utils::SafeRef<ObNet::IUdpSocketToUser>(this)) {
    const ObNet::HostAddr loopback(ObNet::HostAddr::LoopbackV4, 0);
    bool bindOk = m_sender.Bind(loopback);
    TUT_ASSERT(bindOk);
    bindOk = m_receiver.Bind(loopback);
    TUT_ASSERT(bindOk);
    // Posted, not called: the sink's constructor is still running here and has not yet stored this
    // loop or made its validator.
    PostLambda([this] { m_sink.Ready(); });
}

void UdpDataLoop::TransferData(const Utils::ByteArray& data) { m_sender.SendData(data, m_receiver.LocalHostInf()); }

void UdpDataLoop::ReceiveData(boost::shared_ptr<ObNet::SocketData> data) {
    TUT_ASSERT(data->m_peer == m_sender.LocalHostInf());
    TUT_ASSERT(data->m_id == m_receiver.Id());
    m_sink.DataReceived(data->m_data);
}

void UdpDataLoop::Error(boost::shared_ptr<ObNet::SocketError> error) {
    m_sink.ErrorOccured(Utils::WideToUtf8(error->m_text));
}

}  // namespace ObNetTests
