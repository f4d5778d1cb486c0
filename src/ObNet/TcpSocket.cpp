/*
 * The user's side of a TCP socket, which hands the actual work to a TcpSocketImpl held in m_impl.
 * That implementation receives this object as its event receiver, along with its identity and send
 * queue bound; SetUser registers the final observer. The queue bound and the read hold are also
 * kept here, so they outlast a replaced implementation.
 */
#include "ObNet/TcpSocket.h"

#include <utility>

#include "ObNet/TcpSocketImpl.h"

namespace ObNet {

TcpSocket::TcpSocket(iCore::MsgThread& thread, Utils::SafeRef<ITcpSocketToUser> user, IoOn ioOn)
    : TcpSocketBase(thread, false), m_impl(IoHome(thread, ioOn)) {
    ResetImpl();
    if (!user.IsEmpty()) SetUser(std::move(user));
}

TcpSocket::TcpSocket(iCore::MsgThread& thread, boost::shared_ptr<AcceptedSocket> accepted)
    : TcpSocketBase(thread, true), m_impl(accepted->m_home.value()) {
    // Capturing accepted by value keeps the accepted connection alive until the implementation has
    // been built from it.
    m_impl.Reset([this, accepted] {
        return new TcpSocketImpl(m_impl.Home(), static_cast<ITcpSocketToUser*>(this), Id(), c_maxQueuedBytes,
                                 accepted);
    });
}

TcpSocket::~TcpSocket() { m_user.Clear(); }

void TcpSocket::SetUser(Utils::SafeRef<ITcpSocketToUser> user) {
    m_user = std::move(user);
    // The observer is passed as a plain pointer, so m_user is set first and keeps the reference
    // behind it.
    SetObserver(m_user.operator->());  // an empty reference fails "m_pIntf"
}

void TcpSocket::SetMaxQueuedBytes(std::size_t maxQueuedBytes) {
    // The bound reaches an implementation only through its constructor, so changing it means
    // replacing the implementation, which a live connection would not survive.
    AssertState(stDisc);
    m_maxQueuedBytes = maxQueuedBytes;
    ResetImpl();
}

void TcpSocket::ResetImpl() {
    m_impl.Reset([this] {
        return new TcpSocketImpl(m_impl.Home(), static_cast<ITcpSocketToUser*>(this), Id(), m_maxQueuedBytes);
    });
    // A new implementation knows nothing of an earlier hold; without this, HoldReading(true) would
    // be lost, and repeating it would return early because m_readHeld is already true.
    if (m_readHeld) m_impl->HoldReading(true);
}

void TcpSocket::HoldReading(bool hold) {
    if (hold == m_readHeld) return;
    m_readHeld = hold;
    m_impl->HoldReading(hold);
}

std::size_t TcpSocket::SendBacklog() const { return m_impl->SendBacklog(); }

std::optional<Platform::TcpSendState> TcpSocket::SendProgress() const { return m_impl->SendProgress(); }

std::optional<std::uint64_t> TcpSocket::BytesReceived() const { return m_impl->BytesReceived(); }

std::size_t TcpSocket::ReceivedWaiting() const { return m_impl->ReceivedWaiting(); }

void TcpSocket::ReceiveTaken(std::size_t bytes) { m_impl->ReceiveTaken(bytes); }

const ITcpSocket& TcpSocket::Impl() const { return *m_impl; }

ITcpSocket& TcpSocket::Impl() { return *m_impl; }

}  // namespace ObNet
