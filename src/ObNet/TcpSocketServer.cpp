#include "ObNet/TcpSocketServer.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObNet/EndpointConvert.h"
#include "ObNet/TcpSocketImpl.h"
#include "Utils/AliveCallback.h"
#include "Utils/StringUtils.h"

namespace ObNet {

using boost::asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds c_resourceRetryDelay{100};

// Failures of one accept that leave the listening socket usable. Running out of
// descriptors or memory clears up when connections close, so those retry after a pause
// instead of at once (an immediate retry would fail again in a tight loop).
enum class AcceptFailure { Transient, TransientAfterPause, Fatal };

AcceptFailure Classify(const boost::system::error_code& ec) {
    if (ec.category() != boost::system::system_category()) return AcceptFailure::Fatal;
    switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return AcceptFailure::TransientAfterPause;
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP: return AcceptFailure::Transient;
    default: return AcceptFailure::Fatal;
    }
}

}  // namespace

// The acceptor, where the server's I/O runs. Every completion is wrapped by the alive
// callback, so nothing reaches the server once this half is gone.
class TcpSocketServer::TcpServerImpl {
public:
    TcpServerImpl(ITcpServerImplNotify& notify, const IoHome& home)
        : m_home(home), m_acceptor(m_home.Context()), m_notify(notify), m_retryTimer(m_home.Context()) {}

    ~TcpServerImpl() {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
    }

    // Where the I/O runs; the socket failures other than the bind's throw.
    bool Listen(const tcp::endpoint& ep) {
        m_acceptor.close();
        m_acceptor.open(ep.protocol());
        m_acceptor.set_option(tcp::acceptor::reuse_address(false));
        boost::system::error_code ec;
        m_acceptor.bind(ep, ec);
        if (ec) return false;
        m_acceptor.listen(boost::asio::socket_base::max_listen_connections);
        for (int i = 0; i < c_pendingAccepts; ++i) StartAccept();
        return true;
    }

    HostAddr LocalHostInf() const { return HostAddrOf(m_acceptor.local_endpoint()); }

private:
    void StartAccept() {
        auto socket = boost::make_shared<AcceptedSocket>(m_home.Context());
        auto peer = boost::make_shared<tcp::endpoint>();
        m_acceptor.async_accept(socket->m_socket, *peer,
                                m_alive.Wrap<void(const boost::system::error_code&)>(
                                    [this, socket, peer](const boost::system::error_code& ec) {
                                        OnAccept(ec, socket, *peer);
                                    }));
    }

    void OnAccept(const boost::system::error_code& ec, const boost::shared_ptr<AcceptedSocket>& socket,
                  const tcp::endpoint& peer) {
        if (ec == boost::asio::error::operation_aborted) return;  // the acceptor was closed
        if (ec) {
            OnFailedAccept(ec);
            return;
        }
        // A peer that resets at once leaves a connection without a remote end: that
        // connection is dropped, the server goes on.
        boost::system::error_code remoteError;
        const tcp::endpoint remote = socket->m_socket.remote_endpoint(remoteError);
        if (remoteError) {
            m_home.Log().Add(ObLogV2::TagInfo(), "TCP connection from {} dropped: {}", HostAddrOf(peer).ToString(),
                             remoteError.message());
        } else {
            if (remote != peer) ESS_HALT("socket->remote_endpoint() == *ep");
            socket->m_home = m_home;
            m_notify.OnAcceptedSocket(socket);
        }
        StartAccept();
    }

    void OnFailedAccept(const boost::system::error_code& ec) {
        switch (Classify(ec)) {
        case AcceptFailure::Transient:
            m_home.Log().Add(ObLogV2::TagWarning(), "TCP accept failed: {}; accepting goes on", ec.message());
            StartAccept();
            return;
        case AcceptFailure::TransientAfterPause:
            m_home.Log().Add(ObLogV2::TagWarning(), "TCP accept failed: {}; accepting goes on after {} ms",
                             ec.message(), c_resourceRetryDelay.count());
            RetryLater();
            return;
        case AcceptFailure::Fatal: break;
        }
        m_notify.OnAcceptError(TcpError{Utils::AnsiToWide(ec.message()), ec.value()});
        boost::system::error_code ignored;
        m_acceptor.close(ignored);  // the other pending accepts end as aborted, silently
    }

    void RetryLater() {
        if (m_retries++ != 0) return;  // the pause is already running
        m_retryTimer.expires_after(c_resourceRetryDelay);
        m_retryTimer.async_wait(m_alive.Wrap<void(const boost::system::error_code&)>(
            [this](const boost::system::error_code& ec) {
                const int retries = m_retries;
                m_retries = 0;
                if (ec || !m_acceptor.is_open()) return;
                for (int i = 0; i < retries; ++i) StartAccept();
            }));
    }

    const IoHome m_home;
    tcp::acceptor m_acceptor;
    ITcpServerImplNotify& m_notify;
    Utils::AliveCallback<> m_alive;
    boost::asio::steady_timer m_retryTimer;
    int m_retries = 0;
};

TcpSocketServer::TcpSocketServer(iCore::MsgThread& thread, Utils::SafeRef<ITcpServerToUser> user, IoOn ioOn)
    : iCore::MsgObject(thread, NotOwned), m_impl(IoHome(thread, ioOn)), m_user(std::move(user)) {
    m_impl.Reset([this] { return new TcpServerImpl(*this, m_impl.Home()); });
}

TcpSocketServer::~TcpSocketServer() { m_user.Clear(); }

bool TcpSocketServer::Listen(const HostAddr& addr) {
    ESS_ASSERT(!addr.IsEmpty());
    tcp::endpoint ep;
    if (!TryConvertTcpEndPoint(addr, ep)) ESS_HALT("Wrong local address");
    return m_impl.Home().Call<bool>([this, ep] { return m_impl->Listen(ep); });
}

HostAddr TcpSocketServer::LocalHostInf() const {
    return m_impl.Home().Call<HostAddr>([this] { return m_impl->LocalHostInf(); });
}

void TcpSocketServer::OnAcceptedSocket(boost::shared_ptr<AcceptedSocket> socket) {
    PostLambda([this, socket] { m_user->NewConnection(boost::make_shared<TcpSocket>(getMsgThread(), socket)); });
}

void TcpSocketServer::OnAcceptError(TcpError error) {
    PostLambda([this, error] { m_user->ServerError(error); });
}

}  // namespace ObNet
