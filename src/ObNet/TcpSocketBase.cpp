#include "ObNet/TcpSocketBase.h"

#include <atomic>
#include <functional>
#include <utility>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "iCore/MsgObject.h"

namespace ObNet {

// Carries the events to the user's thread; an event posted before the last Disconnect
// (an older generation) is dropped there.
class TcpSocketBase::MsgQueue : public iCore::MsgObject {
public:
    explicit MsgQueue(iCore::MsgThread& thread) : iCore::MsgObject(thread, NotOwned) {}

    // From the network thread.
    void Post(std::function<void()> fn) {
        const std::uint32_t generation = m_generation.load();
        PostLambda([this, generation, fn = std::move(fn)] {
            if (generation == m_generation.load()) fn();
        });
    }

    // On the user's thread, after the implementation was replaced.
    void NextGeneration() { m_generation.fetch_add(1); }

private:
    std::atomic<std::uint32_t> m_generation{0};
};

TcpSocketBase::TcpSocketBase(iCore::MsgThread& thread, bool connected)
    : m_state(connected ? stConn : stDisc), m_queue(std::make_unique<MsgQueue>(thread)) {}

TcpSocketBase::~TcpSocketBase() = default;

ITcpSocketToUser& TcpSocketBase::User() const {
    ESS_ASSERT(m_pObserver != 0);
    return *m_pObserver;
}

void TcpSocketBase::AssertState(ConnectionState expected) const {
    if (m_state != expected) ESS_HALT("Wrong state. Expected " + ResolveState(expected) + " Current " + ResolveState(m_state));
}

std::string TcpSocketBase::ResolveState(ConnectionState state) {
    switch (state) {
    case stDisc: return "stDisc";
    case stGoesConn: return "stGoesConn";
    case stConn: return "stConn";
    }
    throw ESS::NoReturnException();
}

void TcpSocketBase::ConnectToHost(const HostAddr& addr) {
    if (m_state == stGoesConn) Disconnect();
    AssertState(stDisc);
    m_state = stGoesConn;
    Impl().ConnectToHost(addr);
}

void TcpSocketBase::SendData(const Utils::ByteArray& data) {
    AssertState(stConn);
    Impl().SendData(data);
}

HostAddr TcpSocketBase::LocalHostInf() const {
    AssertState(stConn);
    return Impl().LocalHostInf();
}

HostAddr TcpSocketBase::PeerHostInf() const {
    AssertState(stConn);
    return Impl().PeerHostInf();
}

void TcpSocketBase::Disconnect() {
    if (m_state == stDisc) return;
    m_state = stDisc;
    ResetImpl();
    m_queue->NextGeneration();
}

void TcpSocketBase::Connected(const SocketIdBase* id) {
    m_queue->Post([this, id] { OnConnected(id); });
}

void TcpSocketBase::DataSent(const SocketIdBase* id) {
    m_queue->Post([this, id] { OnDataSent(id); });
}

void TcpSocketBase::ReceiveData(boost::shared_ptr<SocketData> data) {
    m_queue->Post([this, data] { OnReceiveData(data); });
}

void TcpSocketBase::Error(boost::shared_ptr<SocketError> error) {
    m_queue->Post([this, error] { OnError(error); });
}

void TcpSocketBase::OnConnected(const SocketIdBase* id) {
    AssertState(stGoesConn);
    m_state = stConn;
    User().Connected(id);
}

void TcpSocketBase::OnDataSent(const SocketIdBase* id) {
    if (m_state == stConn) User().DataSent(id);
}

void TcpSocketBase::OnReceiveData(const boost::shared_ptr<SocketData>& data) {
    AssertState(stConn);
    ReceiveTaken(data->m_data.Size());  // before the user, who may disconnect and so replace the implementation
    User().ReceiveData(data);
}

void TcpSocketBase::OnError(const boost::shared_ptr<SocketError>& error) {
    if (m_state == stDisc) ESS_HALT("Wrong state. Current " + ResolveState(m_state));
    Disconnect();
    User().Error(error);
}

}  // namespace ObNet
