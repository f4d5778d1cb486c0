/*
 * Splits a UDP socket between two threads: UdpSocket stays with its owner, while UdpSocketImpl
 * does the I/O on the network thread. Bind and LocalHostInf wait for the network thread; SendData
 * only posts and returns. An outgoing datagram passes through DoSendData, by way of the resolver
 * when the target is not numeric, and ends in Sent, which gives back the bytes SendData reserved.
 * Incoming datagrams and errors go through UdpSocket's own ReceiveData and Error, which repost
 * them to the owner's thread. Bind has to succeed before LocalHostInf or SendData may be called.
 */
#include "ObNet/UdpSocket.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "ObNet/BlockedCall.h"
#include "ObNet/EndpointConvert.h"
#include "ObNet/InternalDnsResolver.h"
#include "Platform/Mutex.h"
#include "Utils/AliveCallback.h"
#include "Utils/StringUtils.h"
#include "Utils/ThreadContextChecker.h"

namespace ObNet {

using boost::asio::ip::udp;

// The network-thread half: made, used and destroyed on the network thread, apart from the
// posting and waiting halves of Bind, LocalHostInf and SendData.
class UdpSocket::UdpSocketImpl {
public:
    UdpSocketImpl(IUdpSocketToUser& owner, const SocketIdBase* id)
        : m_net(NetThread::Instance()),
          m_socket(m_net->GetIoService()),
          m_owner(owner),
          m_id(id),
          m_resolver(m_net->GetIoService()),
          m_alive(std::make_unique<Utils::AliveCallback<>>()) {
        // This overload of open throws boost::system::system_error when it fails.
        m_socket.open(udp::v4());
    }

    ~UdpSocketImpl() { m_context.Assert(); }

    bool Bind(const HostAddr& host) {
        udp::endpoint localEp;
        ESS_ASSERT(TryConvertUdpEndPoint(host, localEp));
        // Waiting for the network thread on that same thread would never end, so such a call is
        // stopped here.
        ESS_ASSERT(!m_context.Current());
        // The lambda can hold a bare this without the alive wrapper, because the caller stays in
        // this call until DoBind has returned.
        return BlockedCall<bool>(m_net, [this, localEp] { return DoBind(localEp); });
    }

    HostAddr LocalHostInf() const {
        ESS_ASSERT(!m_context.Current());
        return BlockedCall<HostAddr>(m_net, [this] {
            boost::system::error_code ec;
            const udp::endpoint ep = m_socket.local_endpoint(ec);
            return ec ? HostAddr() : HostAddrOf(ep);
        });
    }

    bool SendData(const Utils::ByteArray& data, const HostAddr& target) {
        const std::size_t size = data.Size();
        // Reserves first and tests afterwards, so two callers cannot both claim the same free
        // space. The limit is 16777216 bytes: with 16777000 pending, a datagram of 216 still fits,
        // while one of 217 is refused and its reservation undone.
        if (m_pendingBytes.fetch_add(size) + size > c_maxPendingBytes) {
            m_pendingBytes.fetch_sub(size);
            return false;
        }
        Post([this, data, target] { DoSendData(data, target); });
        return true;
    }

private:
    // Wraps fn with the alive callback, so that it is dropped once this half is gone.
    void Post(std::function<void()> fn) {
        std::function<void()> wrapped;
        {
            // Only the wrapping needs the lock, as both threads use m_alive; the post comes after
            // its release.
            std::lock_guard<Platform::Mutex> lock(m_lock);
            wrapped = m_alive->Wrap<void()>(std::move(fn));
        }
        m_net->Post(std::move(wrapped));
    }

    template <class Sig, class F>
    std::function<Sig> Wrap(F&& fn) {
        std::lock_guard<Platform::Mutex> lock(m_lock);
        return m_alive->Wrap<Sig>(std::forward<F>(fn));
    }

    bool DoBind(const udp::endpoint& ep) {
        boost::system::error_code ec;
        m_socket.bind(ep, ec);
        if (ec) return false;
        StartReceive();
        return true;
    }

    void StartReceive() {
        m_context.Assert();
        // asio writes into the buffer and the sender until the receive completes, so the handler
        // shares ownership of both. Each receive gets a fresh pair, so the next datagram does not
        // overwrite the one just handed on.
        auto buffer = boost::make_shared<Utils::ByteArray>(c_maxDatagram);
        auto sender = boost::make_shared<udp::endpoint>();
        unsigned char* pData = buffer->Data();
        m_socket.async_receive_from(boost::asio::buffer(pData, c_maxDatagram), *sender,
                                    Wrap<void(const boost::system::error_code&, std::size_t)>(
                                        [this, buffer, sender](const boost::system::error_code& ec, std::size_t n) {
                                            OnReceive(ec, n, *buffer, *sender);
                                        }));
    }

    void OnReceive(const boost::system::error_code& ec, std::size_t n, Utils::ByteArray& buffer,
                   const udp::endpoint& sender) {
        m_context.Assert();
        if (ec) {
            // Closing aborts the receive; any other failure (an unreachable-port report,
            // say) concerns one datagram, so receiving goes on.
            if (ec == boost::asio::error::operation_aborted) return;
            ReportError(ec);
            StartReceive();
            return;
        }
        // Cuts the array down to what arrived: a 100-byte datagram leaves 100 of the 6144 bytes.
        buffer.Resize(n);
        auto data = boost::make_shared<SocketData>();
        data->m_id = m_id;
        data->m_peer = sender.port() != 0 ? HostAddrOf(sender) : HostAddr();
        data->m_data = buffer;
        m_owner.ReceiveData(data);
        // Started only after the datagram was passed on, so a single receive is pending and
        // datagrams are handed over in the order they were read.
        StartReceive();
    }

    void DoSendData(const Utils::ByteArray& data, const HostAddr& target) {
        m_context.Assert();
        udp::endpoint ep;
        if (TryConvertUdpEndPoint(target, ep)) {
            SendTo(data, ep);
            return;
        }
        m_resolver.Resolve(target, [this, data](const boost::system::error_code& ec,
                                                const InternalDnsResolver<udp>::Results& results) {
            OnResolve(ec, results, data);
        });
    }

    void OnResolve(const boost::system::error_code& ec, const InternalDnsResolver<udp>::Results& results,
                   const Utils::ByteArray& data) {
        m_context.Assert();
        // Each branch settles the reservation once: the failures call Sent here, while SendTo
        // leaves it to OnSendResponse. Of several resolved endpoints only the first is tried.
        if (ec) {
            Sent(data);
            ReportError(ec);
        } else if (!results.empty()) {
            SendTo(data, results.begin()->endpoint());
        } else {
            Sent(data);
            ReportError(L"Cannot resolve DNS name", -1);
        }
    }

    void SendTo(const Utils::ByteArray& data, const udp::endpoint& ep) {
        m_context.Assert();
        const Utils::ByteArray& bytes = data;
        // asio does not copy the bytes. The handler's copy of data shares their storage and keeps
        // it alive until the send completes.
        m_socket.async_send_to(boost::asio::buffer(bytes.Data(), bytes.Size()), ep,
                               Wrap<void(const boost::system::error_code&, std::size_t)>(
                                   [this, data](const boost::system::error_code& ec, std::size_t n) {
                                       OnSendResponse(ec, n, data);
                                   }));
    }

    void OnSendResponse(const boost::system::error_code& ec, std::size_t n, const Utils::ByteArray& data) {
        m_context.Assert();
        // Comes before the error check, so that a failed send frees its bytes too.
        Sent(data);
        if (ec) {
            ReportError(ec);
            return;
        }
        if (n != data.Size())
            ESS_HALT("Not all data was transferred. Expected: " + std::to_string(data.Size()) +
                     " transferred: " + std::to_string(n));
    }

    // Must run exactly once per accepted datagram: a missed call would shrink the send queue for
    // good, a second one could wrap the unsigned counter.
    void Sent(const Utils::ByteArray& data) { m_pendingBytes.fetch_sub(data.Size()); }

    void ReportError(const boost::system::error_code& ec) { ReportError(Utils::AnsiToWide(ec.message()), ec.value()); }

    void ReportError(const std::wstring& text, int code) {
        auto error = boost::make_shared<SocketError>();
        error->m_id = m_id;
        error->m_text = text;
        error->m_code = code;
        m_owner.Error(error);
    }

    Utils::SafeRef<NetThread> m_net;
    udp::socket m_socket;
    IUdpSocketToUser& m_owner;
    // The same pointer as UdpSocket::Id() returns, put into each record to tell which socket it
    // came from.
    const SocketIdBase* m_id;
    InternalDnsResolver<udp> m_resolver;
    Utils::ThreadContextChecker m_context;
    Platform::Mutex m_lock;  // the owner's thread wraps its posts too
    // Declared after the socket and the resolver, hence destroyed before them: handlers aborted by
    // the closing socket find it gone and are dropped.
    std::unique_ptr<Utils::AliveCallback<>> m_alive;
    std::atomic<std::size_t> m_pendingBytes{0};
};

UdpSocket::UdpSocket(iCore::MsgThread& thread, Utils::SafeRef<IUdpSocketToUser> user)
    : iCore::MsgObject(thread, NotOwned), m_user(std::move(user)) {
    m_impl.Reset([this] { return new UdpSocketImpl(*this, this); });
}

UdpSocket::~UdpSocket() = default;

bool UdpSocket::Bind(const HostAddr& local) {
    // Holds the result of the latest call, which the asserts in LocalHostInf and SendData check.
    m_binded = m_impl->Bind(local);
    return m_binded;
}

HostAddr UdpSocket::LocalHostInf() const {
    ESS_ASSERT(m_binded);
    return m_impl->LocalHostInf();
}

bool UdpSocket::SendData(const Utils::ByteArray& data, const HostAddr& target) {
    ESS_ASSERT(m_binded);
    ESS_ASSERT(!data.IsEmpty());
    return m_impl->SendData(data, target);
}

void UdpSocket::ReceiveData(boost::shared_ptr<SocketData> data) {
    PostLambda([this, data] { m_user->ReceiveData(data); });
}

void UdpSocket::Error(boost::shared_ptr<SocketError> error) {
    PostLambda([this, error] { m_user->Error(error); });
}

}  // namespace ObNet
