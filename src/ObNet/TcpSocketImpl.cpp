/*
 * Runs one TCP connection from name resolution to the last write. Calls from the user's thread
 * pass through OnIoSide or IoHome::Call to where the I/O runs; the completions there move the
 * connection on and report to m_owner. After a connect or an accept, m_ready opens the way for a
 * read loop (StartRead, OnRead, PassOn) and a send chain (Enqueue, StartWrite, OnWrite), each with
 * one asynchronous operation under way at a time. The read loop pauses while too many bytes wait
 * for the user, and ReceiveTaken resumes it. ReportError ends it all: it clears m_ready, tells the
 * owner and drops the handlers still pending.
 */
#include "ObNet/TcpSocketImpl.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObNet/EndpointConvert.h"
#include "Utils/StringUtils.h"

namespace ObNet {

// The socket and the resolver are built from m_home's context, so m_home has to stay declared
// before them in the class.
TcpSocketImpl::TcpSocketImpl(const IoHome& home, ITcpSocketToUser* owner, const SocketIdBase* ownerId,
                             std::size_t maxQueuedBytes)
    : m_aliveLock(std::make_unique<Platform::Mutex>()),
      m_alive(std::make_unique<Utils::AliveCallback<>>()),
      m_home(home),
      m_socket(boost::make_shared<IoTcpSocket>(m_home.Context())),
      m_ownerId(ownerId),
      m_owner(owner),
      m_resolver(m_home.Context()),
      m_maxQueuedBytes(maxQueuedBytes),
      m_counted(m_home.Own()) {}

// The delegated constructor makes an idle client whose unused socket is then replaced by the
// accepted one. A peer address that cannot be read is no failure here, since OnRead asks again. If
// non-blocking mode cannot be set, the error is already reported and the object stays not ready,
// without a read.
TcpSocketImpl::TcpSocketImpl(const IoHome& home, ITcpSocketToUser* owner, const SocketIdBase* ownerId,
                             std::size_t maxQueuedBytes, const boost::shared_ptr<AcceptedSocket>& accepted)
    : TcpSocketImpl(home, owner, ownerId, maxQueuedBytes) {
    m_socket = boost::make_shared<IoTcpSocket>(std::move(accepted->m_socket));
    boost::system::error_code peerError;
    const tcp::endpoint peer = m_socket->remote_endpoint(peerError);
    if (!peerError) m_peer = HostAddrOf(peer);
    SendWithoutDelay();
    if (!ReadWithoutWaiting()) return;
    // StartRead returns at once while the flag is down, so it has to be raised first.
    m_ready.m_value.store(true);
    StartRead();
}

TcpSocketImpl::~TcpSocketImpl() {
    m_context.Assert();
    // Closing aborts the pending operations; their completions find the alive callback
    // gone (it goes last) and are dropped.
    boost::system::error_code ignored;
    m_socket->close(ignored);
}

void TcpSocketImpl::ConnectToHost(const HostAddr& addr) {
    AssertUserSide();
    ESS_ASSERT(!m_ready.Get());
    OnIoSide([this, addr] { StartConnect(addr); });
}

// Data for a connection that is not ready is dropped without an error. The backlog grows before
// the hop to the I/O side, so SendBacklog also covers blocks that Enqueue has not seen yet.
void TcpSocketImpl::SendData(const Utils::ByteArray& data) {
    AssertUserSide();
    if (!m_ready.Get()) return;
    m_sendBacklog.fetch_add(data.Size());
    OnIoSide([this, data] { Enqueue(data); });
}

// A read already under way is not cancelled and its bytes still reach the user; the hold only
// stops the next one. StartRead notes in m_readWanted that it was turned away, and releasing the
// hold then starts that one read. Without the note, a release while a read is pending would start
// a second one.
void TcpSocketImpl::HoldReading(bool hold) {
    AssertUserSide();
    OnIoSide([this, hold] {
        m_readHeld = hold;
        if (hold || !m_readWanted) return;
        m_readWanted = false;
        StartRead();
    });
}

// A failed query, for instance on a closed socket, gives the empty address instead of an error.
HostAddr TcpSocketImpl::LocalHostInf() const {
    AssertUserSide();
    return m_home.Call<HostAddr>([this] {
        boost::system::error_code ec;
        const tcp::endpoint ep = m_socket->local_endpoint(ec);
        return ec ? HostAddr() : HostAddrOf(ep);
    });
}

// No value when the socket is closed, as there is then no native handle to ask about.
std::optional<Platform::TcpSendState> TcpSocketImpl::SendProgress() const {
    AssertUserSide();
    return m_home.Call<std::optional<Platform::TcpSendState>>([this]() -> std::optional<Platform::TcpSendState> {
        if (!m_socket || !m_socket->is_open()) return std::nullopt;
        return Platform::TcpSendProgress(m_socket->native_handle());
    });
}

std::optional<std::uint64_t> TcpSocketImpl::BytesReceived() const {
    AssertUserSide();
    return m_home.Call<std::optional<std::uint64_t>>([this]() -> std::optional<std::uint64_t> {
        if (!m_socket || !m_socket->is_open()) return std::nullopt;
        return Platform::TcpBytesReceived(m_socket->native_handle());
    });
}

// Asks the socket itself instead of returning m_peer, so the answer is empty once the socket no
// longer knows its peer.
HostAddr TcpSocketImpl::PeerHostInf() const {
    AssertUserSide();
    return m_home.Call<HostAddr>([this] {
        boost::system::error_code ec;
        const tcp::endpoint ep = m_socket->remote_endpoint(ec);
        return ec ? HostAddr() : HostAddrOf(ep);
    });
}

bool TcpSocketImpl::IsConnected() const { throw ESS::NoReturnException(); }

const SocketIdBase* TcpSocketImpl::Id() const { throw ESS::NoReturnException(); }

void TcpSocketImpl::Disconnect() { ESS_HALT("Unimplemented!"); }

// Both sides must agree: with the I/O on the owner's thread the caller has to be in the I/O
// context, and with the I/O elsewhere it must not be.
void TcpSocketImpl::AssertUserSide() const { ESS_ASSERT(m_context.Current() == m_home.IsOwnerThread()); }

// On the owner's thread fn has finished when this returns, including any error it reports to
// m_owner. Otherwise it runs later, and not at all if the alive callback it was wrapped with is
// replaced first.
void TcpSocketImpl::OnIoSide(std::function<void()> fn) {
    if (m_home.IsOwnerThread()) {
        fn();
        return;
    }
    m_home.Post(Wrap<void()>(std::move(fn)));
}

// Ties fn to the alive callback of this moment. The lock is needed because the user's thread may
// wrap a call while ReportError swaps m_alive on the I/O thread.
template <class Sig, class F>
std::function<Sig> TcpSocketImpl::Wrap(F&& fn) {
    std::lock_guard<Platform::Mutex> lock(*m_aliveLock);
    return m_alive->Wrap<Sig>(std::forward<F>(fn));
}

// An address that converts directly becomes a list of one endpoint, so ConnectStep and OnConnect
// work the same with or without a name lookup.
void TcpSocketImpl::StartConnect(const HostAddr& addr) {
    m_context.Assert();
    tcp::endpoint ep;
    if (TryConvertTcpEndPoint(addr, ep)) {
        m_endpoints = {ep};
        m_endpointIndex = 0;
        ConnectStep();
        return;
    }
    m_resolver.Resolve(addr, [this](const boost::system::error_code& ec, const InternalDnsResolver<tcp>::Results& r) {
        OnResolve(ec, r);
    });
}

void TcpSocketImpl::OnResolve(const boost::system::error_code& ec, const InternalDnsResolver<tcp>::Results& results) {
    m_context.Assert();
    if (ec) {
        ReportError(ec);
        return;
    }
    m_endpoints.clear();
    for (const auto& entry : results) m_endpoints.push_back(entry.endpoint());
    m_endpointIndex = 0;
    // ConnectStep indexes the list without a check, so an empty result must end here.
    if (m_endpoints.empty()) {
        ReportError(L"Cannot resolve DNS name", -1);
        return;
    }
    ConnectStep();
}

void TcpSocketImpl::ConnectStep() {
    m_context.Assert();
    m_socket->async_connect(m_endpoints[m_endpointIndex],
                            Wrap<void(const boost::system::error_code&)>(
                                [this](const boost::system::error_code& ec) { OnConnect(ec); }));
}

// Tries the endpoints in turn and reports only the last failure. With three endpoints, a failure
// at index 0 moves on to 1; a failure at index 2 makes the index 3, which is past the end, and
// that error goes to the owner.
void TcpSocketImpl::OnConnect(const boost::system::error_code& ec) {
    m_context.Assert();
    if (ec) {
        if (++m_endpointIndex < m_endpoints.size()) {
            boost::system::error_code closeError;
            // async_connect opens a closed socket for the protocol of its endpoint, so closing
            // here lets an IPv4 address follow an IPv6 one.
            m_socket->close(closeError);
            if (closeError) {
                ReportError(closeError);
                return;
            }
            ConnectStep();
            return;
        }
        ReportError(ec);
        return;
    }
    m_peer = HostAddrOf(m_endpoints[m_endpointIndex]);
    SendWithoutDelay();
    if (!ReadWithoutWaiting()) return;
    // The order matters: the flag is up before the user can learn of the connection and call
    // SendData, and Connected is passed on before the first read can deliver data, which the
    // user-thread half accepts only in its connected state.
    m_ready.m_value.store(true);
    m_owner->Connected(m_ownerId);
    StartRead();
}

// Starts the next read, into record when the caller has one left unused, else into one from the
// ring. Callers must make sure that no other read is pending.
void TcpSocketImpl::StartRead(boost::shared_ptr<SocketData> record) {
    m_context.Assert();
    if (!m_ready.Get()) return;  // a failed connection reads no more
    if (m_readHeld) {
        m_readWanted = true;
        return;
    }
    if (!record) record = TakeRecord();
    if (!m_onRead) {
        m_onRead = std::make_shared<const std::function<ReadSig>>(
            Wrap<ReadSig>([this](const boost::system::error_code& ec, std::size_t n,
                                 const boost::shared_ptr<SocketData>& filled) { OnRead(ec, n, filled); }));
    }
    // Fetched before the handler's capture moves record away.
    unsigned char* const pData = record->m_data.BeginFill();
    // The handler holds the record, so the bytes outlive the operation.
    m_socket->async_read_some(boost::asio::buffer(pData, c_readChunk),
                              [onRead = m_onRead, record = std::move(record)](const boost::system::error_code& ec,
                                                                              std::size_t n) { (*onRead)(ec, n, record); });
}

// Gives a record that nobody but the ring holds, with room for a full chunk. The ring keeps its
// own reference, so a use count of 1 means that the user has let go.
boost::shared_ptr<SocketData> TcpSocketImpl::TakeRecord() {
    m_context.Assert();
    if (m_records.size() > c_fewRecords && m_receivedWaiting.load() <= c_readChunk) {
        // The user has caught up (at most the read just passed on waits): the newest few
        // stay, the oldest first.
        std::rotate(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(m_nextRecord), m_records.end());
        // With 12 records and m_nextRecord at 3, the rotation puts old index 3 first and old index
        // 2, the newest, last. The first 4 are erased, 8 stay, and index 0 is again the oldest.
        m_records.erase(m_records.begin(), m_records.end() - static_cast<std::ptrdiff_t>(c_fewRecords));
        m_nextRecord = 0;
    }
    boost::shared_ptr<SocketData> record;
    // The acquire of the count pairs with the user's release: what the user read of the
    // record happened before the read writes into it.
    if (!m_records.empty() && m_records[m_nextRecord].use_count() == 1) {
        record = m_records[m_nextRecord];
    } else {
        record = boost::make_shared<SocketData>();
        if (m_records.size() < c_keptRecords) {
            if (m_records.empty()) m_records.reserve(c_fewRecords);
            // The new record goes in just before the held one. With A held in [A, B] and
            // m_nextRecord 0, the ring becomes [N, A, B] and the index moves to 1, so A is still
            // the next to be tried.
            m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(m_nextRecord), record);
        } else {
            // The ring is full: it gives up its reference, and the held record lives on with the
            // user.
            m_records[m_nextRecord] = record;
        }
    }
    m_nextRecord = (m_nextRecord + 1) % m_records.size();
    // The user may have changed the record it was given.
    record->m_id = m_ownerId;
    if (record->m_data.Capacity() < c_readChunk) record->m_data = Utils::ByteArray(c_readChunk);
    return record;
}

void TcpSocketImpl::OnRead(const boost::system::error_code& ec, std::size_t n,
                           const boost::shared_ptr<SocketData>& record) {
    m_context.Assert();
    if (ec == boost::asio::error::operation_aborted) return;
    if (ec) {
        ReportError(ec);  // a peer's orderly close arrives here as end of file
        return;
    }
    // Nothing to pass on, so the same record is read into again without taking another from the
    // ring.
    if (n == 0) {
        StartRead(record);
        return;
    }
    // Has to be known before PassOn, which copies it into the record.
    if (m_peer.IsEmpty()) {
        boost::system::error_code peerError;
        const tcp::endpoint peer = m_socket->remote_endpoint(peerError);
        if (peerError) {
            ReportError(peerError);
            return;
        }
        m_peer = HostAddrOf(peer);
    }
    std::size_t waiting = PassOn(record, n);
    boost::shared_ptr<SocketData> spare;
    // A read that did not fill its chunk most likely took all there was: looking for more
    // would cost a call that finds nothing.
    if (m_home.IsOwnerThread() && n == c_readChunk && !ReadWhatIsThere(waiting, spare)) return;
    ReadOnUnlessTheUserLags(waiting, std::move(spare));
}

std::size_t TcpSocketImpl::PassOn(const boost::shared_ptr<SocketData>& record, std::size_t n) {
    record->m_data.EndFill(n);
    record->m_peer = m_peer;
    // Counted before posting: the user may take the bytes before this thread goes on.
    const std::size_t waiting = m_receivedWaiting.fetch_add(n) + n;
    m_owner->ReceiveData(record);
    return waiting;
}

// On return, waiting holds the count after the last record passed on, which the caller needs to
// decide about pausing. The limit of 16 reads, at most 65536 bytes, lets the owner's thread get on
// with other work while a fast peer keeps sending.
bool TcpSocketImpl::ReadWhatIsThere(std::size_t& waiting, boost::shared_ptr<SocketData>& spare) {
    m_context.Assert();
    for (int i = 0; i < c_readsAtOnce && waiting <= TcpSocket::c_maxReceivedWaiting && !m_readHeld; ++i) {
        boost::shared_ptr<SocketData> record = TakeRecord();
        boost::system::error_code ec;
        // The socket does not block (set once connected): nothing there is an error here.
        const std::size_t n = m_socket->read_some(boost::asio::buffer(record->m_data.BeginFill(), c_readChunk), ec);
        if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
            spare = std::move(record);
            return true;
        }
        if (ec) {
            ReportError(ec);  // as the asynchronous read would: a peer's orderly close is end of file
            return false;
        }
        waiting = PassOn(record, n);
        if (n < c_readChunk) break;
    }
    return true;
}

// With the I/O on another thread the mode is left alone, as only asynchronous reads happen there.
// After false the caller must stop, because the connection has already been failed.
bool TcpSocketImpl::ReadWithoutWaiting() {
    if (!m_home.IsOwnerThread()) return true;
    boost::system::error_code ec;
    m_socket->non_blocking(true, ec);
    if (ec) ReportError(ec);
    return !ec;
}

void TcpSocketImpl::SendWithoutDelay() {
    boost::system::error_code ec;
    m_socket->set_option(tcp::no_delay(true), ec);
    // Not a reason to fail the connection: its bytes still arrive, some later.
    if (ec) m_home.Log().Add(ObLogV2::TagWarning(), "TCP_NODELAY not set: {}", ec.message());
}

// A record handed in is used only when reading goes on. It is null when reading pauses, since
// ReadWhatIsThere leaves a spare only while the count is within the bound.
void TcpSocketImpl::ReadOnUnlessTheUserLags(std::size_t waiting, boost::shared_ptr<SocketData> record) {
    m_context.Assert();
    if (waiting <= TcpSocket::c_maxReceivedWaiting) {
        StartRead(std::move(record));
        return;
    }
    m_readPaused.store(true);
    // The user may have taken enough before the flag was up, and then did not resume.
    if (m_receivedWaiting.load() <= TcpSocket::c_maxReceivedWaiting && m_readPaused.exchange(false)) {
        StartRead();
    }
}

// bytes must be a size that PassOn counted earlier; more than is waiting would wrap the unsigned
// count and keep reading paused.
void TcpSocketImpl::ReceiveTaken(std::size_t bytes) {
    AssertUserSide();
    const std::size_t waiting = m_receivedWaiting.fetch_sub(bytes) - bytes;
    if (waiting <= TcpSocket::c_maxReceivedWaiting && m_readPaused.exchange(false)) {
        OnIoSide([this] { StartRead(); });
    }
}

void TcpSocketImpl::Enqueue(const Utils::ByteArray& data) {
    m_context.Assert();
    // The connection failed between the check in SendData and this call, so the block leaves the
    // backlog again.
    if (!m_ready.Get()) {
        m_sendBacklog.fetch_sub(data.Size());
        return;
    }
    if (!m_sending) {
        m_sending = true;
        SendNextData(data);
        return;
    }
    // Only waiting blocks count against the limit, not the write under way. With a limit of 1000
    // and 600 queued, 400 more still fit, but 401 fail the whole connection rather than just this
    // block.
    if (m_queuedBytes + data.Size() > m_maxQueuedBytes) {
        m_sendBacklog.fetch_sub(data.Size());
        ReportError(L"Send queue is full (" + std::to_wstring(m_maxQueuedBytes) + L" bytes wait to be sent)", -1);
        return;
    }
    m_queuedBytes += data.Size();
    m_sendQueue.push_back(data);
}

// Callers start a write only when none is under way: a composed write may take several calls to
// the socket, and a second one could mix its bytes into the first.
template <class Buffers, class Held>
void TcpSocketImpl::StartWrite(const Buffers& buffers, Held held, std::size_t total) {
    m_context.Assert();
    ESS_ASSERT(m_ready.Get());
    // The composed write goes on calling the socket after a partial write: its handler
    // holds the socket and the bytes, so a socket object destroyed meanwhile outlives the
    // operation.
    boost::asio::async_write(*m_socket, buffers,
                             Wrap<void(const boost::system::error_code&, std::size_t)>(
                                 [this, held = std::move(held), total, socket = m_socket](
                                     const boost::system::error_code& ec, std::size_t n) {
                                     static_cast<void>(held);
                                     static_cast<void>(socket);
                                     OnWrite(ec, n, total);
                                 }));
}

// The buffer points into data while the handler holds a copy of the ByteArray, so this relies on
// copies sharing their bytes: in SendQueued the source is a local that is gone before the write
// ends.
void TcpSocketImpl::SendNextData(const Utils::ByteArray& data) {
    StartWrite(boost::asio::buffer(data.Data(), data.Size()), data, data.Size());
}

// m_sending stays true throughout, so blocks that arrive meanwhile queue up behind these and keep
// their order.
void TcpSocketImpl::SendQueued() {
    m_context.Assert();
    ESS_ASSERT(!m_sendQueue.empty());
    if (m_sendQueue.size() == 1) {
        const Utils::ByteArray next = std::move(m_sendQueue.front());
        m_sendQueue.pop_front();
        m_queuedBytes -= next.Size();
        SendNextData(next);
        return;
    }
    // What queued while the last write was under way goes in one write: a burst costs the
    // system one call and the peer one read instead of one each per block.
    auto blocks = std::make_shared<std::vector<Utils::ByteArray>>();
    // With 100 blocks waiting, this write takes 64 and the next one the other 36, along with
    // whatever has queued by then.
    const std::size_t count = std::min(m_sendQueue.size(), c_maxBlocksPerWrite);
    blocks->reserve(count);
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(count);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        blocks->push_back(std::move(m_sendQueue.front()));
        m_sendQueue.pop_front();
        const Utils::ByteArray& block = blocks->back();
        // The address is taken after the block has moved to its final place. The handler shares
        // the vector through a pointer, so copying the handler moves no block.
        buffers.emplace_back(block.Data(), block.Size());
        total += block.Size();
    }
    m_queuedBytes -= total;
    // Asio copies the list of buffers but not the bytes, so buffers may be a local while blocks
    // has to travel with the handler.
    StartWrite(buffers, std::move(blocks), total);
}

// Keeps the send chain going until the queue is empty. The owner hears DataSent once per drained
// queue, not per block: three blocks sent in a burst can give a single call.
void TcpSocketImpl::OnWrite(const boost::system::error_code& ec, std::size_t n, std::size_t expected) {
    m_context.Assert();
    if (ec) {
        ReportError(ec);
        return;
    }
    if (n != expected) {
        ReportError(L"Cannot send all data", -1);
        return;
    }
    m_sendBacklog.fetch_sub(expected);
    if (!m_sendQueue.empty()) {
        SendQueued();
        return;
    }
    m_sending = false;
    m_owner->DataSent(m_ownerId);
}

void TcpSocketImpl::ReportError(const boost::system::error_code& ec) {
    ReportError(Utils::AnsiToWide(ec.message()), ec.value());
}

// Ends the connection for good: nothing here raises m_ready again unless a new connect succeeds.
// The flag goes down first, so that no further read or send starts.
void TcpSocketImpl::ReportError(const std::wstring& text, int code) {
    m_context.Assert();
    m_ready.m_value.store(false);
    auto error = boost::make_shared<SocketError>();
    error->m_id = m_ownerId;
    error->m_text = text;
    error->m_code = code;
    m_owner->Error(error);
    // Taken only after the owner has been told, so m_owner is not called under the lock. A fresh
    // alive callback, rather than none, lets later calls from the user still be wrapped.
    std::lock_guard<Platform::Mutex> lock(*m_aliveLock);
    m_alive = std::make_unique<Utils::AliveCallback<>>();
}

}  // namespace ObNet
