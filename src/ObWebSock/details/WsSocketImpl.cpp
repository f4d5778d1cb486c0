#include "ObWebSock/details/WsSocketImpl.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "AsioUtils/IoContextCtRef.h"
#include "AsioUtils/OwnIoContext.h"
#include "AsioUtils/ReadyWorkExecutor.h"
#include "ESS/Assert.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/ReadBudget.h"
#include "ObWebSock/WebSockStats.h"
#include "ObWebSock/WebSockSrvOptions.h"
#include "ObWebSock/details/ClaimedSocket.h"
#include "ObWebSock/details/WebSockLog.h"
#include "ObWebSock/details/LargeMessageBuffer.h"
#include "ObWebSock/details/WsAsioError.h"
#include "ObWebSock/details/WsBeastAddress.h"
#include "ObWebSock/details/WsBeastTypes.h"
#include "ObWebSock/details/WsConnect.h"
#include "ObWebSock/details/WsTextCodec.h"
#include "Platform/TcpStreamProgress.h"
#include "Utils/AliveCallback.h"
#include "Utils/StringUtils.h"

namespace ObWebSock::details {

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using ErrorCode = boost::system::error_code;
using Alive = Utils::AliveCallback<Utils::details::ThreadSafe>;
using IoHost = Utils::CtRefImpl::CrossThreadRefHostEx<1>;
using Clock = std::chrono::steady_clock;

// Messages written whole are kept while their peer may not have handled them, up to this
// many bytes: more than two local sockets hold between them by default (a send buffer of at
// most 4 MiB, a receive buffer of at most 6 MiB), so a message further back has been read.
constexpr std::size_t c_unreadKeptBytesMax = 16 * 1024 * 1024;

// What Beast's stream reads ahead into a buffer of its own, at most: its frame header buffer
// (its private tcp_frame_size); our reads take no more than the frame being read.
constexpr std::size_t c_streamReadAheadMax = 1536;
// A peer that reads ahead of what it handles (HandledProof::OwnerTells) may not have handled the
// last of what it read: that many of them stay kept, the latest bytes or messages, whichever
// keeps more, for its owner to tell by the peer's answers. Well beyond what a WebSocket library
// buffers and queues ahead of its reader for messages of ordinary size. The bytes count what a
// kept message holds resident: its payload and c_keptMessageOverhead of its own (its records,
// their control blocks and the allocator's rounding), so that 1 MiB of small messages is
// not three.
constexpr std::uint64_t c_readAheadKeptBytes = 1024 * 1024;
constexpr std::size_t c_readAheadKeptMessages = 256;
constexpr std::uint64_t c_keptMessageOverhead = 512;

// Messages up to this size are read into the connection's piece buffer, which keeps its room
// from message to message; a larger one goes on in a buffer of its own, which goes with it.
constexpr std::size_t c_pieceBytes = 64 * 1024;
// The most one read of a large message adds: what is charged before each such read.
constexpr std::size_t c_largePieceBytes = 256 * 1024;

// One write's payload, kept alive by the write until it completes. A text goes out in its
// UTF-8 form, made at most once per message (none for a text that arrived as UTF-8).
struct SendArgs {
    SendArgs(const WsData& data, bool tellWritten) : m_data(data), m_isText(data.IsText()), m_tellWritten(tellWritten) {}

    boost::asio::const_buffer Payload() const {
        if (m_isText) return boost::asio::buffer(m_data.GetTextUtf8());
        const Utils::ByteArray& binary = m_data.GetBinaryData();
        return boost::asio::buffer(binary.Data(), binary.Size());
    }

    WsData m_data;
    bool m_isText;
    bool m_tellWritten;  // Events::Written once it is written whole, whatever ReportWrites says
};

// A message written whole, and where it ends in the connection's stream.
struct WrittenMessage {
    std::shared_ptr<const SendArgs> m_args;
    std::uint64_t m_streamEnd = 0;
};

class WsSocketImpl final : public IWsSocketEngine {
public:
    // Client: connects to the options' server at once.
    WsSocketImpl(AsioUtils::IoContextRef& io, const WebSockOptions& options, const WsEventRef& events)
        : WsSocketImpl(io, events, "SckImpl", false) {
        m_stream = std::make_unique<WsStream>(io.Context());
        m_stream->read_message_max(options.m_readMessageMax);
        m_readMessageMax = options.m_readMessageMax;
        m_sendQueueBytesMax = options.m_sendQueueBytesMax;
        m_stallLimit = options.m_stallLimit;
        WatchPeerClose();
        m_connector =
            CreateWsConnect(io, options, *m_stream, [this](const ConnectResult& result) { OnConnectResult(result); });
    }

    // Accepted: the server has completed the upgrade; reports Connected and reads.
    WsSocketImpl(AsioUtils::IoContextRef& io, std::unique_ptr<WsStream> upgraded, const WsEventRef& events,
                 const AcceptedSocketSettings& settings)
        : WsSocketImpl(io, events, "SckSrvImpl", true) {
        ESS_ASSERT(upgraded);  // it may have been closed while it waited: reading then reports it
        m_stream = std::move(upgraded);
        TakeAcceptedSettings(settings);
        // Not from the constructor: the creator takes the engine first, as after a handshake.
        boost::asio::post(m_io.Context(), m_alive->Wrap<void()>([this] { OnUpgraded(); }));
    }

    // Claimed from a server that accepts apart: the upgrade request is answered here first.
    WsSocketImpl(AsioUtils::IoContextRef& io, std::unique_ptr<WsStream> joined, std::string request,
                 const WsEventRef& events, const AcceptedSocketSettings& settings)
        : WsSocketImpl(io, events, "SckSrvImpl", true) {
        m_stream = std::move(joined);
        PrepareAcceptedStream(*m_stream, settings);
        TakeAcceptedSettings(settings);
        auto read = std::make_shared<std::string>(std::move(request));
        // The stream copies what was read before the call returns; the answer's time-out is the
        // stream's handshake time-out. Not from the constructor: the creator takes the engine first.
        boost::asio::post(m_io.Context(), m_alive->Wrap<void()>([this, read] {
            m_stream->async_accept(boost::asio::buffer(*read), m_alive->Wrap<void(ErrorCode)>([this](ErrorCode ec) {
                if (ec) return Fail(MakeWsError(ec, "async_accept failed"));
                OnUpgraded();
            }));
        }));
    }

    ~WsSocketImpl() override {
        UpdateStats([](DetailStats& stats) { --stats.m_sockets; });
        // The host posts into the I/O context through a plain pointer: it goes before the
        // context reference that keeps the context alive (m_io, destroyed last).
        m_host.reset();
        ESS_ASSERT(!m_io.IsShared() || AsioUtils::IoContextHost::Instance().RefCount() > 0);
        m_alive.reset();  // completions that still arrive are dropped from here on
        m_sendQueue.clear();
        m_unread.clear();
        m_readBuffer.reset();
        m_large.reset();
        m_budgetWake.reset();
        m_turn.Release();
        m_connector.reset();
        if (m_stream) m_stream->control_callback();
        // No closing handshake: the connection ends here. Beast's own steps may still be
        // queued (the TCP teardown after a peer's close frame runs inside a read and uses the
        // socket directly); our handlers hold the stream until its operations have ended,
        // which closing the socket brings about at once.
        if (m_stream) {
            ErrorCode ec;
            beast::get_lowest_layer(*m_stream).close(ec);
        }
        m_stream.reset();
    }

    WsSocketImpl(const WsSocketImpl&) = delete;
    WsSocketImpl& operator=(const WsSocketImpl&) = delete;

    void Send(const WsData& data) override { Write(data, false); }
    void SendTellingWritten(const WsData& data) override { Write(data, true); }

    void Write(const WsData& data, bool tellWritten) {
        if (m_failed) {
            // The owner has not heard of the failure yet: the message comes back behind it.
            PostEvent(Events::Unsent{{data}});
            return;
        }
        auto args = std::make_shared<const SendArgs>(data, tellWritten);
        if (m_inSending) {
            PutToQueue(std::move(args));
        } else {
            AsyncWrite(std::move(args));
        }
    }

    void ReportWrites() override { m_reportWrites = true; }

    bool BacklogFull() const override { return m_backlogFull; }

    void TrackPeerReads(HandledProof proof) override {
        m_trackPeerReads = true;
        m_readsProveHandled = proof == HandledProof::ReadThenWrote;
    }

    void CloseWithFrame(std::uint16_t code, const std::string& reason) override {
        if (m_closeReason || m_failed) return;
        m_closeReason.emplace(static_cast<websocket::close_code>(code), reason);
        if (!m_inSending) StartClose();
    }

    void GiveUp(const std::wstring& why) override { Fail(WsError(WsErrorType::ClosedError, why)); }

    void SetReadMessageMax(std::size_t bytes) override {
        m_stream->read_message_max(bytes);
        m_readMessageMax = bytes;
    }

    void HoldReading(bool hold) override {
        m_readHeld = hold;
        if (hold || !m_readWanted) return;
        m_readWanted = false;
        AsyncRead();
    }

    void PaceReadsByOwner() override { m_pacedByOwner = true; }

    void ChargeReadsTo(const std::shared_ptr<ObWebSock::ReadBudget>& budget) override {
        if (budget == m_budget) return;
        // What it holds now moves over as far as the new budget has room: a read under way
        // keeps its piece, and the next read takes what is missing.
        ObWebSock::ReadBudget::Charge charge(budget);
        static_cast<void>(charge.Grow(m_readCharge.Bytes()));
        m_readCharge = std::move(charge);
        m_turn.Release();
        m_budget = budget;
        if (m_budgetWaiting) {
            m_budgetWaiting = false;
            m_budgetWake.reset();  // the old budget's wake-up is forgotten
            AsyncRead();
        }
    }

    void Handled() override {
        if (!m_awaitingOwner) return;
        m_awaitingOwner = false;
        ReadOn();
    }

    WsSocketRef MakeRef() override { return m_host->CreateRef(static_cast<IWsSocket*>(this)); }

private:
    WsSocketImpl(AsioUtils::IoContextRef& io, const WsEventRef& events, const char* logName, bool accepted)
        : m_log(logName),
          m_io(io),
          m_callback(events),
          m_readBuffer(std::make_shared<beast::flat_buffer>(c_pieceBytes)),
          m_stallTimer(io.Context()),
          m_closeTimer(io.Context()),
          m_counted(io.Own()),
          m_alive(std::make_unique<Alive>()),
          m_host(std::make_unique<IoHost>(io.Context())) {
        ESS_ASSERT(m_callback);
        UpdateStats([accepted](DetailStats& stats) {
            ++(accepted ? stats.m_acceptedSockets : stats.m_clientSockets);
            ++stats.m_sockets;
        });
    }

    // The limits of an accepted connection, whose stream was prepared with the same settings.
    void TakeAcceptedSettings(const AcceptedSocketSettings& settings) {
        m_readMessageMax = settings.m_readMessageMax;
        m_sendQueueBytesMax = settings.m_sendQueueBytesMax;
        m_stallLimit = settings.m_stallLimit;
        WatchPeerClose();
        websocket::stream_base::timeout timeouts{};
        m_stream->get_option(timeouts);
        if (timeouts.idle_timeout != websocket::stream_base::none()) m_idleTimeout = timeouts.idle_timeout;
    }

    void OnUpgraded() {
        const AddrResult remote = RemoteHostInf(*m_stream);
        const AddrResult local = remote ? LocalHostInf(*m_stream) : remote;
        if (!remote || !local) {
            Fail(local.Err());
        } else {
            PostEvent(Events::Connected{SockAddrInfo{*local, *remote}});
        }
        AsyncRead();  // also when an address could not be read
    }

    void OnConnectResult(const ConnectResult& result) {
        if (m_connectResultHandled) {
            m_log->Add(ObLogV2::TagWarning(), "Connection callback repeated");
            return;
        }
        m_connectResultHandled = true;
        if (const auto* error = std::get_if<Connect::Error>(&result)) {
            Fail(error->m_error);
        } else {
            const auto& connected = std::get<Connect::Connected>(result);
            PostEvent(Events::Connected{SockAddrInfo{connected.m_local, connected.m_remote}});
            AsyncRead();
        }
        // Not released inside its own callback: the connector is still on the stack.
        boost::asio::post(m_io.Context(), m_alive->Wrap<void()>([this] {
            m_connector.reset();
            m_connectResultHandled = false;
        }));
    }

    // One piece of the message being read: the charge of what the connection then holds is
    // taken first (the piece buffer as it will be, the message so far, the piece, and the copy
    // a finished small message makes); a budget without room for it holds the read until its
    // bytes drain. A message that outgrows the piece buffer goes on in a buffer of its own.
    void AsyncRead() {
        if (m_readHeld) {
            m_readWanted = true;  // issued when the owner lets go
            return IdleCheck(false);
        }
        if (m_budgetWaiting) return;  // the budget's wake-up reads on
        if (!m_large && m_readBuffer->size() >= m_readBuffer->max_size() && !StartLarge()) return;
        const std::size_t capacity = m_readBuffer->capacity();
        std::size_t piece = 0;
        std::size_t need = 0;
        if (m_large) {
            if (m_budget && !m_turn) {
                m_turn = m_budget->TryTakeTurn();
                if (!m_turn) return WaitForBudget(0, true);
            }
            try {
                m_large->Reserve(c_largePieceBytes);
            } catch (const std::bad_alloc&) {
                return FailNoRoom();
            }
            piece = std::min(c_largePieceBytes, m_large->Room());
            need = capacity + m_large->Size() + piece;
        } else {
            const std::size_t size = m_readBuffer->size();
            // The hint is the rest of a final frame, which may be far more than the buffer holds.
            piece = std::min(m_stream->read_size_hint(*m_readBuffer), m_readBuffer->max_size() - size);
            const std::size_t grown = piece <= capacity - size
                                          ? capacity
                                          : std::min(m_readBuffer->max_size(), std::max(2 * size, size + piece));
            need = grown + size + piece;
        }
        // A large message's read holds the turn by now: it waits for bytes alone.
        if (!ChargeExactly(need)) return WaitForBudget(need - m_readCharge.Bytes(), false);
        IdleCheck(true);
        // Wrapped once per connection: a read then allocates no handler of its own.
        if (!m_onRead) {
            m_onRead = std::make_shared<const std::function<void(ErrorCode, std::size_t)>>(
                m_alive->Wrap<void(ErrorCode, std::size_t)>(
                    [this, buffer = m_readBuffer, stream = m_stream](ErrorCode ec, std::size_t bytes) {
                        OnRead(ec, bytes);
                    }));
        }
        // A piece found in what was read already completes as ready work of the owner's
        // thread, not behind a look at the sockets (Beast posts that completion).
        auto onRead = boost::asio::bind_executor(
            AsioUtils::ReadyWorkExecutor(m_stream->get_executor()),
            [onRead = m_onRead](ErrorCode ec, std::size_t bytes) { (*onRead)(ec, bytes); });
        if (m_large) {
            m_stream->async_read_some(boost::asio::buffer(m_large->Tail(), piece), std::move(onRead));
        } else {
            m_stream->async_read_some(*m_readBuffer, piece, std::move(onRead));
        }
    }

    // The charge of the connection's read is `bytes` from now on: more is taken when the
    // budget has it (false when not), less gives the rest back.
    bool ChargeExactly(std::size_t bytes) {
        const std::size_t held = m_readCharge.Bytes();
        if (bytes < held) m_readCharge.Shrink(held - bytes);
        return bytes <= held || m_readCharge.Grow(bytes - held);
    }

    void WaitForBudget(std::size_t bytes, bool turn) {
        m_budgetWaiting = true;
        IdleCheck(false);
        if (!m_budgetWake) {
            // From whichever thread frees the bytes: the read goes on on this connection's own.
            m_budgetWake = std::make_shared<ObWebSock::ReadBudget::Wake>(
                [io = m_io, onWake = m_alive->Wrap<void()>([this] { OnBudgetWake(); })] {
                    static_cast<void>(io.Post(onWake));
                });
        }
        m_budget->WaitFor(bytes, turn, m_budgetWake);
    }

    void OnBudgetWake() {
        if (!m_budgetWaiting) return;
        m_budgetWaiting = false;
        if (!m_failed) AsyncRead();
    }

    // Beast's idle check (an accepted connection's) runs from the start of a read, whether or
    // not one is pending: it pings a peer that sent nothing for half the idle time-out and
    // ends the connection when nothing has come at the end of it. While this side reads
    // nothing (held by its owner, waiting for the budget or for the owner to handle the last
    // message), the peer's answer waits unread in the socket: a pause that long would cut a
    // live peer. The check is off meanwhile; the next read turns it on for a whole period.
    void IdleCheck(bool on) {
        if (!m_idleTimeout || on == m_idleCheckOn) return;
        m_idleCheckOn = on;
        websocket::stream_base::timeout timeouts{};
        m_stream->get_option(timeouts);
        timeouts.idle_timeout = on ? *m_idleTimeout : websocket::stream_base::none();
        m_stream->set_option(timeouts);
    }

    // The message so far moves from the piece buffer into a buffer of its own.
    bool StartLarge() {
        try {
            m_large = std::make_unique<LargeMessageBuffer>(std::max(m_readMessageMax, m_readBuffer->size()));
        } catch (const std::bad_alloc&) {
            FailNoRoom();
            return false;
        }
        m_large->Append(m_readBuffer->data().data(), m_readBuffer->size());
        m_readBuffer->consume(m_readBuffer->size());
        return true;
    }

    void FailNoRoom() {
        m_log->Add(ObLogV2::TagWarning(), "No memory for a message of more than {} bytes: the connection is closed",
                   m_large ? m_large->Size() : m_readBuffer->size());
        Cut(WsError(WsErrorType::ClosedError, L"No memory for the message being read"));
    }

    void OnRead(const ErrorCode& ec, std::size_t bytesTransferred) {
        if (ec) {
            if (m_failed) return;  // the owner has been told why
            // The peer answered our close frame, which went behind every message: it has
            // read them all. (Beast ends the pending read as cancelled once the closing
            // handshake is done.)
            if (m_closeStarted && (ec == websocket::error::closed || ec == boost::asio::error::operation_aborted)) {
                ForgetUnread();
            }
            if (ec == websocket::error::message_too_big) {
                m_log->Add(ObLogV2::TagWarning(), "Message over the read limit of {} bytes: the connection is closed",
                           m_readMessageMax);
            }
            WsError error = MakeWsError(ec, "async_read failed");
            if (error.m_peerClosed) error.m_closeReason = Utils::Utf8ToWide(m_stream->reason().reason.c_str());
            return Fail(error);
        }
        if (m_large) m_large->Commit(bytesTransferred);
        if (!m_stream->is_message_done()) return AsyncRead();  // the next piece
        OnMessage();
    }

    // A whole message: it takes its bytes' charge along, to hold it until its last copy is gone.
    void OnMessage() {
        if (!m_unread.empty()) OweLookUp();
        const std::size_t size = m_large ? m_large->Size() : m_readBuffer->size();
        ObWebSock::ReadBudget::Charge held = m_readCharge.Split(size);
        bool posted = true;
        if (!m_stream->got_binary()) {
            UpdateStats([size](DetailStats& stats) { stats.m_recvText.Add(size); });
            bool allValid = true;
            WsData text =
                m_large ? TextMessageOf(m_large->Take(), allValid, std::move(held))
                        : TextMessageOf(std::string_view(static_cast<const char*>(m_readBuffer->data().data()), size),
                                        allValid, std::move(held));
            if (!allValid) m_log->Add(ObLogV2::TagWarning(), "Invalid UTF-8 left out of a text message");
            PostEvent(Events::RecvData{std::move(text)});
        } else if (size > 0) {
            // Binary messages hold no charge once read: no owner with a budget keeps them.
            UpdateStats([size](DetailStats& stats) { stats.m_recvBinary.Add(size); });
            const std::string large = m_large ? m_large->Take() : std::string();
            const char* pData = m_large ? large.data() : static_cast<const char*>(m_readBuffer->data().data());
            PostEvent(Events::RecvData{WsData(Utils::ByteArray(pData, size, 0))});
        } else {
            m_log->Add(ObLogV2::TagWarning(), "OnRead, bytesTransferred is 0");
            posted = false;
        }
        m_readBuffer->consume(m_readBuffer->size());
        m_large.reset();
        m_turn.Release();
        // Read on at once, the reads would run ahead of a busy owner: every message the peer
        // sends would leave its socket, where TCP holds the peer back, to wait in the owner's
        // queue, without bound, and each message of every socket behind all of them.
        if (m_pacedByOwner && posted) {
            m_awaitingOwner = true;
            return IdleCheck(false);
        }
        ReadOn();
    }

    void ReadOn() {
        // The single socket of a message thread reads on once its owner has handled this
        // message: the owner's answer goes out first, and the read's first try, which finds
        // nothing while the peer has not answered, is left off the answer's way. A thread
        // with several sockets reads on at once: what came meanwhile is gathered into one
        // batch with the other sockets' messages.
        AsioUtils::OwnIoContext* own = AsioUtils::OwnIoContext::ReadyWorkTakerOf(m_io.Context());
        if (own != nullptr && !own->SeveralSockets()) {
            own->AddReady(m_alive->Wrap<void()>([this] { AsyncRead(); }));
            return;
        }
        AsyncRead();
    }

    // The bytes waiting at which the owner is told the backlog is full.
    std::size_t BacklogMark() const { return m_sendQueueBytesMax / 4; }

    void PutToQueue(std::shared_ptr<const SendArgs> args) {
        ESS_ASSERT(m_inSending);
        const std::size_t size = args->Payload().size();
        // Any message waits while what waits is below the mark at which the owner is told to
        // hold, a message larger than the whole bound too: the bound holds what piles up, one
        // message is bounded where it was made (a user process's answer to a frame at the host
        // service's bound is larger than the default bound), and a small control message
        // waiting before it is no pile.
        const bool fits = m_sendQueue.empty() || m_queuedBytes < BacklogMark() ||
                          (m_queuedBytes <= m_sendQueueBytesMax && size <= m_sendQueueBytesMax - m_queuedBytes);
        if (m_sendQueue.size() < c_sendQueueLimit && fits) {
            m_queuedBytes += size;
            m_sendQueue.push_back(std::move(args));
            if (!m_backlogFull &&
                (m_sendQueue.size() >= c_sendQueueHighWater || m_queuedBytes >= BacklogMark())) {
                m_backlogFull = true;
                PostEvent(Events::Backlog{true});
            }
            return;
        }
        m_log->Add(ObLogV2::TagWarning(), "A message of {} bytes is refused: {} messages of {} bytes wait to be sent",
                   size, m_sendQueue.size(), m_queuedBytes);
        // The owner takes the connection for lost: it gets this message back behind the others.
        m_sendQueue.push_back(std::move(args));
        Cut(WsError(WsErrorType::SendQueueLimitReachedError, L"Queue limit is reached"));
    }

    void AsyncWrite(std::shared_ptr<const SendArgs> args) {
        ESS_ASSERT(!m_inSending);
        m_inSending = true;
        m_inFlight = args;
        m_lastProgress = Clock::now();
        if (m_stallLimit.count() > 0 && !m_stallTimerArmed) ArmStallTimer(m_stallLimit);
        m_stream->text(args->m_isText);
        const std::size_t size = args->Payload().size();
        UpdateStats([&args, size](DetailStats& stats) { (args->m_isText ? stats.m_sentText : stats.m_sentBinary).Add(size); });
        m_stream->async_write(args->Payload(), m_alive->Wrap<void(ErrorCode, std::size_t)>(
                                                   [this, args, stream = m_stream](ErrorCode ec, std::size_t bytes) {
                                                       OnWrite(*args, ec, bytes);
                                                   }));
    }

    void OnWrite(const SendArgs& args, const ErrorCode& ec, std::size_t bytesTransferred) {
        if (m_failed) return;  // handed back with the failure
        m_inSending = false;
        // A failed write's message goes back with the rest, whole.
        if (ec) return Fail(MakeWsError(ec, "async_write failed"));
        std::shared_ptr<const SendArgs> written = std::move(m_inFlight);
        const std::size_t size = args.Payload().size();
        if (bytesTransferred != size) {
            m_log->Add(ObLogV2::TagWarning(), "OnWrite bytesTransferred '{}' != Size '{}'", bytesTransferred, size);
        }
        if (m_reportWrites || args.m_tellWritten) PostEvent(Events::Written{});
        if (m_trackPeerReads) KeepUntilRead(std::move(written));
        // A burst goes out in full segments (the socket has TCP_NODELAY for single messages):
        // corked while messages wait, uncorked when the last of them has been written.
        Cork(!m_sendQueue.empty());
        if (m_sendQueue.empty()) return StartClose();
        std::shared_ptr<const SendArgs> next = std::move(m_sendQueue.front());
        m_sendQueue.pop_front();
        m_queuedBytes -= next->Payload().size();
        if (m_backlogFull && m_sendQueue.size() <= c_sendQueueLowWater && m_queuedBytes <= m_sendQueueBytesMax / 16) {
            m_backlogFull = false;
            PostEvent(Events::Backlog{false});
        }
        AsyncWrite(std::move(next));
    }

    // The close frame goes behind everything written before it was asked for. Beast answers
    // the peer's close frame and ends the TCP connection; the pending read reports the end.
    // Beast would end the closing handshake a fixed time after it began, and so cut a peer
    // that still reads what went before the close frame out of its socket: the handshake's
    // time counts from when the peer has taken everything instead (WatchClose).
    void StartClose() {
        if (!m_closeReason || m_closeStarted) return;
        m_closeStarted = true;
        websocket::stream_base::timeout timeouts{};
        m_stream->get_option(timeouts);
        if (timeouts.handshake_timeout != websocket::stream_base::none()) {
            m_closeAnswerWait = timeouts.handshake_timeout;
            timeouts.handshake_timeout = websocket::stream_base::none();
            m_stream->set_option(timeouts);
        }
        m_stream->async_close(*m_closeReason, m_alive->Wrap<void(ErrorCode)>([this, stream = m_stream](ErrorCode ec) {
            m_closeDone = true;
            m_closeTimer.cancel();
            // A peer that leaves before answering is the peer's doing, once per connection: a trace.
            if (ec) m_log->Add(ObLogV2::TagLogTrace(), "Closing handshake: {}", ec.message());
            if (!ec) ForgetUnread();  // the peer has answered: see OnRead
        }));
        WatchClose();
    }

    // Once a second while the closing handshake lasts, the stall rule as for a write: a peer
    // that takes bytes is waited for, one that takes nothing for the stall limit is cut. Taken
    // counts what the peer's program has read where it runs on this host (its socket may hold
    // megabytes it has yet to read: a reset would drop them, the close frame among them), else
    // what its kernel has acknowledged. Once it has taken everything, the close frame with it,
    // its answer has the handshake's time, counted again from each time the peer is seen to
    // write (up to the stall limit past the time it took everything): a program may take a
    // large piece of what we wrote into buffers of its own and read it there at its pace (an
    // application reading thousands of short refusals a millisecond each), its answer waiting
    // in its socket behind what it still sends; one that writes nothing has the handshake's time.
    void WatchClose() {
        if (m_closeDone || m_failed) return;
        const std::optional<Platform::TcpSendState> state = Platform::TcpSendProgress(SocketFd());
        if (!m_localPeer) m_localPeer.emplace(SocketFd());
        const std::optional<std::uint64_t> read = m_localPeer->BytesRead();
        const std::optional<std::uint64_t> received = Platform::TcpBytesReceived(SocketFd());
        const Clock::time_point now = Clock::now();
        const std::optional<std::uint64_t> acknowledged =
            state ? std::optional<std::uint64_t>(state->m_acknowledged) : std::nullopt;
        if (!m_closeWatch) m_closeWatch = CloseWatch{now, acknowledged, read, {}, {}, received};
        if (acknowledged != m_closeWatch->m_acknowledged || read != m_closeWatch->m_read) {
            m_closeWatch->m_progress = now;
            m_closeWatch->m_acknowledged = acknowledged;
            m_closeWatch->m_read = read;
        }
        const bool allTaken = read ? *read >= m_stream->next_layer().BytesWritten() : !state || state->m_waiting == 0;
        const bool peerWrote = received != m_closeWatch->m_received;
        m_closeWatch->m_received = received;
        if (allTaken && !m_closeWatch->m_allTakenAt) m_closeWatch->m_allTakenAt = m_closeWatch->m_answerFrom = now;
        if (allTaken && peerWrote && m_stallLimit.count() > 0 && now - *m_closeWatch->m_allTakenAt < m_stallLimit) {
            m_closeWatch->m_answerFrom = now;
        }
        if (allTaken && m_closeAnswerWait && now - *m_closeWatch->m_answerFrom >= *m_closeAnswerWait) {
            const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(*m_closeAnswerWait).count();
            return Fail(WsError(WsErrorType::ClosedError,
                                L"The peer has not answered the close frame within " + std::to_wstring(waitMs) + L" ms"));
        }
        if (!allTaken && m_stallLimit.count() > 0 && now - m_closeWatch->m_progress >= m_stallLimit) {
            const std::wstring text = L"The peer has read nothing for " + std::to_wstring(m_stallLimit.count()) +
                                      L" ms: the connection is closed";
            // A trace: the connection was ending anyway, and a caller that was refused decides
            // how often it would be written. The owner hears the error and tells of a
            // connection it served.
            m_log->Add(ObLogV2::TagLogTrace(), L"{} (closing; {} bytes in the socket)", text,
                       state ? std::to_wstring(state->m_waiting) : std::wstring(L"unknown"));
            return Cut(WsError(WsErrorType::PeerNotReadingError, text));  // as a stall while sending
        }
        m_closeTimer.expires_after(std::chrono::seconds(1));
        m_closeTimer.async_wait(m_alive->Wrap<void(ErrorCode)>([this](ErrorCode ec) {
            if (!ec) WatchClose();
        }));
    }

    // Armed by a write when none is; re-armed from the last progress while writes go on, so
    // a connection that writes nothing costs no timer. The kernel's count of what the peer
    // has taken is kept from each arming.
    void ArmStallTimer(Clock::duration after) {
        m_stallTimerArmed = true;
        const std::optional<Platform::TcpSendState> state = Platform::TcpSendProgress(SocketFd());
        m_acknowledgedAtArm = state ? std::optional<std::uint64_t>(state->m_acknowledged) : std::nullopt;
        m_stallTimer.expires_after(after);
        m_stallTimer.async_wait(m_alive->Wrap<void(ErrorCode)>([this](ErrorCode ec) {
            m_stallTimerArmed = false;
            if (!ec) OnStallCheck();
        }));
    }

    void OnStallCheck() {
        if (!m_inSending || m_failed) return;
        const Clock::duration quiet = Clock::now() - m_lastProgress;
        if (quiet < m_stallLimit) return ArmStallTimer(m_stallLimit - quiet);
        // No write of ours has ended for the limit; but on a busy thread a write ends late.
        // The peer stalls only if it has taken nothing since the timer was armed while our
        // socket held bytes for it that its window had no room for: bytes the window could
        // take and the socket keeps (corked, behind the write our thread has not made) are
        // ours to move, and none at all means it has taken everything.
        const std::optional<Platform::TcpSendState> state = Platform::TcpSendProgress(SocketFd());
        if (state && (state->m_acknowledged != m_acknowledgedAtArm ||
                      (state->m_waiting == state->m_notSent && state->m_notSent <= state->m_peerWindow))) {
            return ArmStallTimer(m_stallLimit);
        }
        const std::wstring text =
            L"The peer has read nothing for " + std::to_wstring(m_stallLimit.count()) + L" ms: the connection is closed";
        m_log->Add(ObLogV2::TagWarning(), L"{} ({} messages wait; {} bytes in the socket, {} not sent, window {})", text,
                   m_sendQueue.size(), state ? std::to_wstring(state->m_waiting) : std::wstring(L"unknown"),
                   state ? state->m_notSent : 0, state ? state->m_peerWindow : 0);
        Cut(WsError(WsErrorType::PeerNotReadingError, text));
    }

    // The connection is over: the owner gets back, in order, every message it handed over
    // that was not written whole, then the error. The one half written goes back whole, as
    // the next connection starts a new stream. A message written whole just before the
    // peer died may still sit unread in the peer's socket and be lost with it: where reads
    // are tracked, those the peer was not seen to handle come first, as possibly unhandled.
    // The socket is closed, so nothing goes out once the messages are handed back.
    void Fail(const WsError& error) { End(error, false); }

    // The connection ended by this side while its peer lives (it reads too slowly, or its
    // message cannot be held): the peer may still read whatever its own socket holds, so that
    // counts as delivered and is not reported unread; the connection is reset, so that what
    // our socket still holds for the peer is dropped, never delivered after it was handed back.
    void Cut(const WsError& error) { End(error, true); }

    void End(const WsError& error, bool cut) {
        if (m_failed) return;
        m_failed = true;
        PayLookUp();  // the peer's messages of this turn count
        TakeProof();  // and its last bytes, also when it is gone
        if (cut) ForgetWhatThePeerHolds();
        if (!m_unread.empty()) {
            std::vector<WsData> unread;
            unread.reserve(m_unread.size());
            for (const WrittenMessage& message : m_unread) unread.push_back(message.m_args->m_data);
            ForgetUnread();
            PostEvent(Events::Unread{std::move(unread)});
        }
        std::vector<WsData> unsent;
        unsent.reserve(m_sendQueue.size() + 1);
        if (m_inFlight) unsent.push_back(m_inFlight->m_data);
        for (const auto& args : m_sendQueue) unsent.push_back(args->m_data);
        m_inFlight.reset();
        m_sendQueue.clear();
        m_queuedBytes = 0;
        if (!unsent.empty()) PostEvent(Events::Unsent{std::move(unsent)});
        PostError(error);
        if (m_stream) {
            ErrorCode ignored;
            if (cut) beast::get_lowest_layer(*m_stream).set_option(boost::asio::socket_base::linger(true, 0), ignored);
            beast::get_lowest_layer(*m_stream).close(ignored);
        }
    }

    // What the peer's kernel has acknowledged is in the peer's socket, or read: it is the
    // peer's to read. (Asked just before the reset: a peer that has read nothing for the limit
    // would have to take more in that moment to make it too low.)
    void ForgetWhatThePeerHolds() {
        if (m_unread.empty()) return;
        const std::optional<Platform::TcpSendState> state = Platform::TcpSendProgress(SocketFd());
        const std::uint64_t written = m_stream->next_layer().BytesWritten();
        if (!state || state->m_waiting > written) return;
        DropUpTo(written - state->m_waiting);
    }

    // Read tracking. A message is kept until the peer has read it (the kernel's counts) and
    // then written something that has reached us, or has closed the connection the polite
    // way: a peer that reads and then dies before it answers may not have handled what it
    // read, and the kernel cannot tell. What the peer read counts only once bytes it wrote
    // after that read have come: one look-up notes what it has read and written by then (the
    // proof waiting), and once we have read more of its bytes than it had then written (and
    // than the stream may hold read ahead), what it had then read counts; a peer that goes on reading after its answer is not taken to have
    // handled what it read meanwhile. As the message's write ends, it ends where the
    // stream's written bytes end by then: the socket counts them itself (a ping written
    // meanwhile only moves the mark later). The connection's addresses are read at the first
    // look-up.
    void KeepUntilRead(std::shared_ptr<const SendArgs> args) {
        m_unreadBytes += args->Payload().size();
        m_unread.push_back(WrittenMessage{std::move(args), m_stream->next_layer().BytesWritten()});
        while (m_unreadBytes > c_unreadKeptBytesMax) {
            m_unreadBytes -= m_unread.front().m_args->Payload().size();
            m_unread.pop_front();
        }
    }

    // A message from the peer. The kernel is asked once the thread's turn is over (all the
    // messages read in the turn share the one look-up); on a shared I/O thread at once.
    void OweLookUp() {
        AsioUtils::OwnIoContext* own = AsioUtils::OwnIoContext::ReadyWorkTakerOf(m_io.Context());
        if (own == nullptr) return LookUpThePeer();
        if (m_lookUpOwed) return;
        m_lookUpOwed = true;
        own->AddReady(m_alive->Wrap<void()>([this] { PayLookUp(); }));
    }

    void PayLookUp() {
        if (!m_lookUpOwed) return;
        m_lookUpOwed = false;
        LookUpThePeer();
    }

    // Takes the waiting proof once the peer's later bytes have come, and notes a new one
    // while messages are kept; no look-up when none is.
    void LookUpThePeer() {
        TakeProof();
        if (m_unread.empty() || m_proof) return;
        if (!m_localPeer) m_localPeer.emplace(SocketFd());
        // What the peer's kernel had acknowledged before the look-up, less what it then held
        // unread: never more than the peer had read, while the kernel's own count of its reads
        // may take in a segment that arrived during the look-up.
        const std::optional<Platform::TcpSendState> sent = Platform::TcpSendProgress(SocketFd());
        const std::uint64_t written = m_stream->next_layer().BytesWritten();
        if (!sent || sent->m_waiting > written) return;
        const std::uint64_t acknowledged = written - sent->m_waiting;
        const std::optional<Platform::LocalTcpPeer::Counts> counts = m_localPeer->StreamCounts();
        if (!counts || counts->m_unread > acknowledged) return;
        m_proof = Proof{counts->m_written, std::min(counts->m_read, acknowledged - counts->m_unread)};
    }

    // Our own kernel's count of what we have read: it holds after the peer is gone. Bytes that
    // wait unread in our socket prove nothing: a connection that fails meanwhile never hands
    // them on; nor do those the stream read ahead into its own buffer.
    void TakeProof() {
        if (!m_proof) return;
        const std::optional<std::uint64_t> read = Platform::TcpStreamBytesRead(SocketFd());
        if (!read || *read <= m_proof->m_peerWritten + c_streamReadAheadMax) return;
        DropReadUpTo(m_proof->m_peerRead);
        m_proof.reset();
    }

    // What the peer had read by `read` bytes of the stream counts as handled, but for the last
    // of it where the peer reads ahead of what it handles.
    void DropReadUpTo(std::uint64_t read) {
        if (m_readsProveHandled) return DropUpTo(read);
        // In stream order: those ending within `read`, found without a walk over a long tail.
        const auto firstUnread = std::partition_point(
            m_unread.begin(), m_unread.end(), [read](const WrittenMessage& m) { return m.m_streamEnd <= read; });
        const auto readMessages = static_cast<std::size_t>(firstUnread - m_unread.begin());
        if (readMessages <= c_readAheadKeptMessages) return;
        // The last `kept` messages read cost their stream's bytes and their overheads: the most
        // that fit the bytes, found by halving (the cost grows with each one more kept).
        const std::uint64_t lastEnd = m_unread[readMessages - 1].m_streamEnd;
        const auto cost = [&](std::size_t kept) {
            return lastEnd - m_unread[readMessages - 1 - kept].m_streamEnd + kept * c_keptMessageOverhead;
        };
        std::size_t low = 0;                 // fits
        std::size_t high = readMessages - 1;  // the most that can be kept while one is dropped
        while (low < high) {
            const std::size_t mid = high - (high - low) / 2;
            if (cost(mid) <= c_readAheadKeptBytes) {
                low = mid;
            } else {
                high = mid - 1;
            }
        }
        const std::size_t kept = std::max(low, c_readAheadKeptMessages);
        if (kept >= readMessages) return;
        DropUpTo(m_unread[readMessages - kept - 1].m_streamEnd);
    }

    // Forgets the messages that end within `handled` bytes of the stream.
    void DropUpTo(std::uint64_t handled) {
        while (!m_unread.empty() && m_unread.front().m_streamEnd <= handled) {
            m_unreadBytes -= m_unread.front().m_args->Payload().size();
            m_unread.pop_front();
        }
    }

    // A peer that closes has handled what it read: it is asked while its socket is still
    // there, before the answer to its close frame ends the connection. What it left unread
    // comes back with the connection's end.
    void WatchPeerClose() {
        m_stream->control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::close || m_unread.empty()) return;
            if (!m_localPeer) m_localPeer.emplace(SocketFd());
            if (const std::optional<std::uint64_t> read = m_localPeer->BytesRead()) DropUpTo(*read);
        });
    }

    void ForgetUnread() {
        m_unread.clear();
        m_unreadBytes = 0;
        m_lookUpOwed = false;
        m_proof.reset();
    }

    int SocketFd() { return beast::get_lowest_layer(*m_stream).native_handle(); }

    void Cork(bool on) {
        if (on == m_corked) return;
        const int value = on ? 1 : 0;
        m_corked = ::setsockopt(SocketFd(), IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0 && on;
    }

    void PostEvent(WsEvent event) { static_cast<void>(m_callback.Call(std::move(event))); }
    void PostError(const WsError& error) { PostEvent(Events::Error{error}); }

    WebSockLog m_log;
    AsioUtils::IoContextRef m_io;
    WsEventRef m_callback;
    std::shared_ptr<WsStream> m_stream;  // shared with the handlers of its operations
    std::unique_ptr<Utils::IVirtualDestroy> m_connector;
    bool m_connectResultHandled = false;
    std::shared_ptr<beast::flat_buffer> m_readBuffer;  // the piece buffer
    std::unique_ptr<LargeMessageBuffer> m_large;       // the message being read, once it outgrew it
    std::shared_ptr<ObWebSock::ReadBudget> m_budget;   // empty: reads are only counted
    ObWebSock::ReadBudget::Charge m_readCharge;        // the read's buffers and the message so far
    ObWebSock::ReadBudget::Turn m_turn;                // held while a large message is read
    std::shared_ptr<ObWebSock::ReadBudget::Wake> m_budgetWake;
    bool m_budgetWaiting = false;  // no read: the budget wakes it
    std::optional<std::chrono::steady_clock::duration> m_idleTimeout;  // an accepted connection's
    bool m_idleCheckOn = true;
    std::size_t m_readMessageMax = 0;
    std::deque<std::shared_ptr<const SendArgs>> m_sendQueue;  // converted to wire bytes when queued
    std::size_t m_queuedBytes = 0;                              // their payload bytes
    std::size_t m_sendQueueBytesMax = c_defaultSendQueueBytesMax;
    bool m_inSending = false;
    bool m_backlogFull = false;  // reported to the owner; cleared at the low-water mark
    bool m_readHeld = false;     // the owner holds reading
    bool m_readWanted = false;   // a read waits for the owner to let go
    bool m_pacedByOwner = false;   // the owner says when it has handled each message
    bool m_awaitingOwner = false;  // the owner has not handled the last message yet: no read
    std::chrono::milliseconds m_stallLimit = c_defaultStallLimit;
    boost::asio::steady_timer m_stallTimer;
    boost::asio::steady_timer m_closeTimer;  // WatchClose's
    bool m_stallTimerArmed = false;
    std::optional<std::uint64_t> m_acknowledgedAtArm;  // by the peer's kernel, when the timer was armed
    bool m_trackPeerReads = false;            // the owner wants to hear of messages lost unread
    bool m_readsProveHandled = true;          // HandledProof::ReadThenWrote: all the peer read counts handled
    std::deque<WrittenMessage> m_unread;      // written whole, not seen handled by the peer yet
    std::size_t m_unreadBytes = 0;            // their payload bytes
    std::optional<Platform::LocalTcpPeer> m_localPeer;  // made at the first look-up
    bool m_lookUpOwed = false;        // a message from the peer was read this turn
    // What a look-up found the peer to have read and written: its bytes beyond m_peerWritten,
    // once received here, prove that it read the first m_peerRead of ours before writing them.
    struct Proof {
        std::uint64_t m_peerWritten = 0;
        std::uint64_t m_peerRead = 0;
    };
    std::optional<Proof> m_proof;
    bool m_failed = false;  // the owner has been told; sends come back unwritten
    std::shared_ptr<const SendArgs> m_inFlight;  // the write under way
    Clock::time_point m_lastProgress;  // the last write that began or ended
    AsioUtils::SocketInContext m_counted;
    bool m_reportWrites = false;  // the owner counts its messages in flight
    bool m_corked = false;
    std::optional<websocket::close_reason> m_closeReason;  // asked for: no more sends
    bool m_closeStarted = false;
    bool m_closeDone = false;  // the closing handshake has ended, either way
    // The closing handshake's time for the peer's answer once it has taken everything (Beast's
    // handshake time-out, taken over); none: as long as it likes.
    std::optional<Clock::duration> m_closeAnswerWait;
    struct CloseWatch {
        Clock::time_point m_progress;                 // the peer last took bytes
        std::optional<std::uint64_t> m_acknowledged;  // by the peer's kernel by then
        std::optional<std::uint64_t> m_read;          // by the peer's program by then (on this host)
        std::optional<Clock::time_point> m_allTakenAt;
        std::optional<Clock::time_point> m_answerFrom;  // the answer's time counts from here
        std::optional<std::uint64_t> m_received;        // of the peer's stream by then
    };
    std::optional<CloseWatch> m_closeWatch;
    std::unique_ptr<Alive> m_alive;
    std::unique_ptr<IoHost> m_host;
    // The read completion (it holds the stream and the buffer, as each read's handler does):
    // released first, once the destructor has closed the socket.
    std::shared_ptr<const std::function<void(ErrorCode, std::size_t)>> m_onRead;
};

}  // namespace

std::unique_ptr<IWsSocketEngine> CreateClientWsSocket(AsioUtils::IoContextRef& io, const WebSockOptions& options,
                                                      const WsEventRef& events) {
    return std::make_unique<WsSocketImpl>(io, options, events);
}

AcceptedSocketSettings SettingsOf(const WebSockSrvOptions& options) {
    AcceptedSocketSettings settings;
    settings.m_readMessageMax = options.m_readMessageMax;
    settings.m_sendQueueBytesMax = options.m_sendQueueBytesMax;
    settings.m_stallLimit = options.m_stallLimit;
    settings.m_handshakeTimeout = options.m_handshakeTimeout;
    settings.m_idleTimeout = options.m_idleTimeout;
    return settings;
}

void PrepareAcceptedStream(WsStream& stream, const AcceptedSocketSettings& settings) {
    stream.read_message_max(settings.m_readMessageMax);
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.handshake_timeout = settings.m_handshakeTimeout;
    timeouts.idle_timeout = settings.m_idleTimeout;
    timeouts.keep_alive_pings = true;
    stream.set_option(timeouts);
    stream.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, c_serverName); }));
}

std::unique_ptr<IWsSocketEngine> CreateAcceptedWsSocket(AsioUtils::IoContextRef& io,
                                                        std::unique_ptr<WsStream> upgraded,
                                                        const WsEventRef& events,
                                                        const AcceptedSocketSettings& settings) {
    return std::make_unique<WsSocketImpl>(io, std::move(upgraded), events, settings);
}

std::unique_ptr<IWsSocketEngine> CreateClaimedWsSocket(AsioUtils::IoContextRef& io, ClaimedSocket& claimed,
                                                       const WsEventRef& events) {
    WsSocket socket(io.Context());
    ErrorCode ec;
    socket.assign(claimed.m_v6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), claimed.m_socket.Get(), ec);
    if (!ec) static_cast<void>(claimed.m_socket.Release());  // the socket's now
    // Failing that, the engine reports the closed socket as its first read does.
    return std::make_unique<WsSocketImpl>(io, std::make_unique<WsStream>(std::move(socket)),
                                          std::move(claimed.m_request), events, claimed.m_settings);
}

}  // namespace ObWebSock::details
