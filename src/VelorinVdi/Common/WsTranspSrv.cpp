#include "VelorinVdi/Common/WsTranspSrv.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <utility>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogTraceV2.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/CloseReasonText.h"
#include "VelorinVdi/Common/WsErrorText.h"
#include "iCore/MsgTimerEx.h"

namespace VelorinVdi::Common {

// The texts users send while the client is away, and the window's timer.
class WsTranspSrv::ReconnectBuffer {
public:
    ReconnectBuffer(iCore::MsgThread& thread, std::wstring errorText)
        : m_timer(thread), m_errorText(std::move(errorText)) {}

    iCore::MsgTimerEx m_timer;
    std::wstring m_errorText;  // what users hear when the window ends without a client
    std::deque<ObWebSock::WsData> m_texts;
    std::size_t m_bytes = 0;
    std::size_t m_refused = 0;  // texts that did not fit
    std::size_t m_putBack = 0;  // at the front: handed back by the lost connection
    bool m_putBackRefused = false;  // later ones are refused too, to keep their order
};

namespace {

// Close code of an end because this side goes away.
constexpr std::uint16_t c_closeGoingAway = 1001;

// Bytes a text takes in the reconnect buffer: UTF-16 units (Utils::Utf16Length of its wide
// text), counted from its UTF-8.
std::size_t BufferedBytes(const ObWebSock::WsData& text) { return 2 * Utils::Utf16LengthOfUtf8(text.GetTextUtf8()); }

std::unique_ptr<ObWebSock::WebSocket> TakeFrom(std::vector<std::unique_ptr<ObWebSock::WebSocket>>& list,
                                               const ObWebSock::WebSocket& socket) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &socket; });
    if (it == list.end()) return {};
    std::unique_ptr<ObWebSock::WebSocket> taken = std::move(*it);
    list.erase(it);
    return taken;
}

ObWebSock::WebSockSrvOptions LoopbackOptions(const PortSet& ports) {
    ObWebSock::WebSockSrvOptions options;
    options.m_listenAddr = ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, ports.First());
    return options;
}

}  // namespace

namespace {

std::atomic<bool> g_trackPeerReads{true};

}  // namespace

void BenchWithoutPeerReadTracking() { g_trackPeerReads = false; }

WsTranspSrv::WsTranspSrv(ObLogV2::Log& parentLog, const PortSet& ports)
    : WsTranspSrv(parentLog, LoopbackOptions(ports), ports.Rest()) {}

WsTranspSrv::WsTranspSrv(ObLogV2::Log& parentLog, const ObWebSock::WebSockSrvOptions& options, const PortSet& rest)
    : iCore::MsgObject(NotOwned),
      m_log(parentLog, "WsSrv", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_options(options),
      m_ports(rest),
      m_peerUid(&LocalPeerUid),
      m_trackPeerReads(g_trackPeerReads.load()) {
    m_srv = std::make_unique<ObWebSock::WebSocketSrv>(*this, m_options);
}

WsTranspSrv::~WsTranspSrv() = default;

Utils::NotificationHandle WsTranspSrv::Subscribe(const Subscriber& fn) { return m_notify.CreateHandle(fn); }

// A new client counts once the users have heard of it: what they would send it before that
// (a feeder that asks here) waits on their side for its connected state, never meets a
// connection they know nothing of.
bool WsTranspSrv::IsConnected() {
    return (ClientConnected() && m_connectsUntold == 0) || m_reconnect || m_lossUntold;
}

bool WsTranspSrv::ClientConnected() const { return m_sock && m_sock->GetState() == ObWebSock::WebSocket::sConnected; }

void WsTranspSrv::HoldReceive(bool hold) {
    m_receiveHeld = hold;
    if (m_sock) m_sock->HoldReading(hold || m_receiveStopped);
}

void WsTranspSrv::StopReceiving(const std::string& reason) {
    m_receiveStopped = reason;
    if (m_sock) m_sock->HoldReading(true);
}

bool WsTranspSrv::SendBacklogFull() {
    if (!m_sock || !m_sock->BacklogFull()) return false;
    // The connection's own event then changes nothing; its drain, or its loss, is told.
    m_backlogFull = true;
    return true;
}

void WsTranspSrv::Send(const std::wstring& text) { SendFrame(ObWebSock::WsData(text)); }

void WsTranspSrv::SendUtf8(std::string text) { SendFrame(ObWebSock::WsData::FromUtf8(std::move(text))); }

void WsTranspSrv::SendFrame(ObWebSock::WsData frame) {
    ++m_textsTaken;
    if (m_reconnect) {
        const std::size_t bytes = BufferedBytes(frame);
        const std::size_t chars = bytes / 2;
        // Once one is refused, so is every later one: the client gets what was held, in
        // order and without gaps, then hears how many followed; the users hear which.
        if (m_reconnect->m_refused > 0 || m_reconnect->m_bytes + bytes > c_reconnectBufferMaxBytes) {
            if (m_reconnect->m_refused++ == 0) {
                m_log.Add(ObLogV2::TagWarning(),
                          "send buffer of the reconnection is full ({} bytes), text of {} chars refused; "
                          "the texts refused are reported to the client when it is back",
                          m_reconnect->m_bytes, chars);
            }
            Deliver(EvRefused{{std::move(frame)}, L"the peer's connection is being resumed and its buffer of " +
                                                      std::to_wstring(c_reconnectBufferMaxBytes) + L" bytes is full"});
            return;
        }
        m_reconnect->m_texts.push_back(std::move(frame));
        m_reconnect->m_bytes += bytes;
        m_log.Add(ObLogV2::TagLogTrace(), "send is buffered, chars {}, total {}", chars, m_reconnect->m_texts.size());
        return;
    }
    if (!m_sock && m_lossUntold) {
        // Sent before the users heard of the loss: they hear of this text behind it.
        Deliver(EvRefused{{std::move(frame)}, L"the connection to the peer failed: " + m_lostText});
        return;
    }
    if (!ClientConnected() && !m_lossUntold) {
        m_sendsWithoutClient.Add("Sending in a wrong state", "Sending in a wrong state");
        return;
    }
    m_sendsWithoutClient.End();
    SendTo(*m_sock, frame);
}

void WsTranspSrv::SendTo(ObWebSock::WebSocket& socket, const ObWebSock::WsData& text) {
    ++m_unwritten[&socket];
    socket.Send(text);
}

void WsTranspSrv::SocketLetGo(const ObWebSock::WebSocket& socket, std::size_t texts) {
    const auto it = m_unwritten.find(&socket);
    if (it == m_unwritten.end()) return;  // retired: its texts were let go then
    it->second -= std::min(it->second, texts);
    TellTextsOut();
}

std::uint64_t WsTranspSrv::TextsOut() const {
    std::uint64_t held = m_unsent.size() + (m_reconnect ? m_reconnect->m_texts.size() : 0);
    for (const auto& [socket, texts] : m_unwritten) held += texts;
    return m_textsTaken - std::min(held, m_textsTaken);
}

void WsTranspSrv::TellTextsOut() const {
    if (m_onTextsOut) m_onTextsOut();
}

void WsTranspSrv::EndConnection(const std::string& reason) {
    // A loss being told needs no second one; a connection being told needs its end told behind it.
    const bool wasConnected = (IsConnected() || m_connectsUntold > 0) && !m_lossUntold;
    if (m_reconnect) {
        Refuse(std::vector<ObWebSock::WsData>(m_reconnect->m_texts.begin(), m_reconnect->m_texts.end()),
               L"the peer's connection was ended before they were sent: " + Utils::Utf8ToWide(reason));
        Retire(std::move(m_reconnect));
    }
    if (m_sock) {
        ObWebSock::WebSocket& closing = *m_sock;
        CloseAndKeep(std::move(m_sock), c_closeGoingAway, CloseReasonText(reason));
        // Held or not before, it reads on for the peer's answer to the close: what comes
        // meanwhile is no longer handed on.
        closing.HoldReading(false);
    }
    if (wasConnected) Deliver(EvState{false});
}

void WsTranspSrv::GiveUpClosing(const std::string& reason) {
    m_givenUpWhy = L"the bridge's end waited no longer for the peer: " + Utils::Utf8ToWide(reason);
    for (const std::unique_ptr<ObWebSock::WebSocket>& socket : m_closing) socket->GiveUp(m_givenUpWhy);
}

void WsTranspSrv::Deliver(IWsTransp::Event ev) {
    PostLambda([this, ev = std::move(ev)] { m_notify.Notify(ev); });
}

// Listener.

void WsTranspSrv::WsOnStartListen(ObWebSock::WebSocketSrv&, const ObNet::HostAddr& addr) {
    ESS_ASSERT(!m_listening);
    m_listening = true;
    m_log.Add(ObLogV2::TagInfo(), "Start listening on {}",
              "Host: " + addr.address.host + " Service: " + addr.address.service + " Port: " + std::to_string(addr.port));
    Deliver(EvStartListening{addr});
}

void WsTranspSrv::WsOnServerError(ObWebSock::WebSocketSrv&, const ObWebSock::WsError& error) {
    const std::wstring text = L"Server error: " + WsErrorText(error);
    m_log.Add(ObLogV2::TagWarning(), L"{}", text);
    if (m_ports.m_ports.empty() || m_listening) {
        Deliver(EvError{text});
        return;
    }
    // Inside the listener's own callback: replace it from the queue.
    PostLambda([this] { ListenOnNextPort(); });
}

void WsTranspSrv::ListenOnNextPort() {
    m_options.m_listenAddr.port = m_ports.First();
    m_ports = m_ports.Rest();
    m_srv.reset();
    m_srv = std::make_unique<ObWebSock::WebSocketSrv>(*this, m_options);
}

// Client connection.

void WsTranspSrv::CloseAndKeep(std::unique_ptr<ObWebSock::WebSocket> socket, std::uint16_t code,
                               const std::string& reason, bool refused) {
    m_log.Add(refused ? ObLogV2::TagLogTrace() : ObLogV2::TagInfo(), "Connection closed: {} {}", code, reason);
    if (m_closing.size() >= c_maxPendingClients) {
        m_refusedClosing.erase(m_closing.front().get());
        Retire(std::move(m_closing.front()));
        m_closing.erase(m_closing.begin());
    }
    socket->CloseWithFrame(code, reason);
    if (refused) m_refusedClosing.insert(socket.get());
    m_closing.push_back(std::move(socket));
}

void WsTranspSrv::WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) {
    Incoming* incoming = &socket == m_sock.get() ? nullptr : FindIncoming(socket);
    if (&socket != m_sock.get() && incoming == nullptr) return;  // a retired connection
    if (!data.IsText()) {
        ObLogV2::Tracer::Trace(ESS_LOCATION, true, m_log, ObLogV2::TagLogTraceOnce(), "wrong data-type");
        return;
    }
    if (incoming != nullptr) {
        incoming->m_early.push_back(data);  // sent before its check ended: it waits for the verdict
        return;
    }
    Deliver(EvData(data));
}

void WsTranspSrv::WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) {
    if (std::unique_ptr<ObWebSock::WebSocket> closed = TakeFrom(m_closing, socket)) {
        const bool refused = m_refusedClosing.erase(closed.get()) != 0;
        m_log.Add(refused ? ObLogV2::TagLogTrace() : ObLogV2::TagInfo(), L"Closed connection ended: {}",
                  WsErrorText(error));
        Retire(std::move(closed));
        return;
    }
    const std::wstring text = L"Client error: " + WsErrorText(error);
    m_log.Add(WsEndLogTag(error), L"{}", text);
    if (std::optional<Incoming> incoming = TakeIncoming(socket)) {
        Retire(std::move(incoming->m_socket));  // never was the client: nobody to tell
        return;
    }
    if (&socket != m_sock.get()) return;  // a retired connection
    m_lostClient = m_sock.get();
    m_lostText = text;
    m_lostPeerClosed = error.m_peerClosed;
    Retire(std::move(m_sock));
    ReleaseBacklog();
    ClientLost(text);
}

void WsTranspSrv::WsOnUnsent(ObWebSock::WebSocket& socket, const std::vector<ObWebSock::WsData>& texts) {
    SocketLetGo(socket, texts.size());
    m_unwrittenTexts.Add("Texts were not written before the connection failed",
                         std::to_string(texts.size()) + " texts were not written before the connection failed",
                         texts.size());
    if (&socket == m_sock.get()) {
        m_unsent.insert(m_unsent.end(), texts.begin(), texts.end());  // its error comes next
    } else if (&socket == m_lostClient) {
        if (m_reconnect) {
            PutBack(texts);
        } else {
            Refuse(texts, L"the connection to the peer failed before they were written: " + m_lostText);
        }
    } else {
        // A connection closed because it was replaced or the bridge goes away.
        Refuse(texts, ClosedWhy(L"the peer's connection was closed before they were written"));
    }
}

// Never sent again: the peer may have taken them before it failed.
void WsTranspSrv::WsOnUnread(ObWebSock::WebSocket& socket, const std::vector<ObWebSock::WsData>& texts) {
    if (&socket == m_sock.get()) {
        m_unread.insert(m_unread.end(), texts.begin(), texts.end());  // its error comes next
    } else {
        Refuse(texts,
               ClosedWhy(L"the peer's connection was closed after they were written, and the peer may not have "
                         L"handled them"),
               true);
    }
}

std::wstring WsTranspSrv::ClosedWhy(const std::wstring& what) const {
    return m_givenUpWhy.empty() ? what : what + L": " + m_givenUpWhy;
}

void WsTranspSrv::WsOnBacklog(ObWebSock::WebSocket& socket, bool full) {
    if (&socket != m_sock.get() || full == m_backlogFull) return;
    m_backlogFull = full;
    m_notify.Notify(EvBacklog{full});
}

void WsTranspSrv::ReleaseBacklog() {
    if (!m_backlogFull) return;
    m_backlogFull = false;
    m_notify.Notify(EvBacklog{false});
}

void WsTranspSrv::ClientLost(const std::wstring& errorText) {
    const int windowMs = m_reconnWindowMs ? m_reconnWindowMs() : g_cfgParams->m_velVdiJsReconnIntervalMs;
    std::vector<ObWebSock::WsData> unsent = std::move(m_unsent);
    m_unsent.clear();
    Refuse(std::exchange(m_unread, {}),
           L"the connection to the peer failed after they were written, and the peer may not have handled them: " +
               errorText,
           true);
    if (windowMs < 1) {
        if (m_reconnect) Retire(std::move(m_reconnect));
        Refuse(std::move(unsent), L"the connection to the peer failed before they were written: " + errorText);
        Deliver(EvError{errorText, m_lostPeerClosed});
        TellLoss();
        return;
    }
    if (m_reconnect) {
        // Lost again inside the window: the texts stay, the window starts over.
        ObLogV2::Tracer::Trace(ESS_LOCATION, true, m_log, ObLogV2::TagLogTraceOnce(), "client lost again in the window");
        m_reconnect->m_errorText = errorText;
    } else {
        m_reconnect = std::make_unique<ReconnectBuffer>(getMsgThread(), errorText);
    }
    PutBack(std::move(unsent));
    m_reconnect->m_timer.Start(
        [this] {
            m_log.Add(ObLogV2::TagInfo(), "Reconnection timeout");
            EndWindow(m_reconnect->m_errorText);
        },
        windowMs, false);
}

void WsTranspSrv::EndWindow(const std::wstring& errorText) {
    Refuse(std::vector<ObWebSock::WsData>(m_reconnect->m_texts.begin(), m_reconnect->m_texts.end()),
           L"the peer did not connect again in time: " + errorText);
    Deliver(EvError{errorText, m_lostPeerClosed});
    m_lostText = errorText;
    TellLoss();
    Retire(std::move(m_reconnect));
}

void WsTranspSrv::TellConnected() {
    ++m_connectsUntold;
    PostLambda([this] {
        --m_connectsUntold;
        m_notify.Notify(EvState{true});
    });
}

// Connected as far as the users know until they hear otherwise: what they send meanwhile is
// refused to them behind the loss, never dropped.
void WsTranspSrv::TellLoss() {
    m_lossUntold = true;
    PostLambda([this] {
        m_lossUntold = false;
        m_notify.Notify(EvState{false});
    });
}

void WsTranspSrv::Reconnected() {
    if (m_reconnectedHold) {
        const auto hold = std::exchange(m_reconnectedHold, {});
        hold([this] { Reconnected(); });
        return;
    }
    if (!m_reconnect) {
        ObLogV2::Tracer::Trace(ESS_LOCATION, true, m_log, ObLogV2::TagLogTraceOnce(), "reconnected without a buffer");
        return;
    }
    if (!m_sock || m_sock->GetState() != ObWebSock::WebSocket::sConnected) return;  // lost again: the window goes on
    m_log.Add(ObLogV2::TagInfo(), "reconnected");
    for (const ObWebSock::WsData& text : m_reconnect->m_texts) SendTo(*m_sock, text);
    const EvResumed resumed{m_reconnect->m_refused};
    Retire(std::move(m_reconnect));
    // Here, not posted: ahead of what the new connection has sent meanwhile.
    m_notify.Notify(resumed);
}

void WsTranspSrv::PutBack(std::vector<ObWebSock::WsData> texts) {
    ESS_ASSERT(m_reconnect);
    ReconnectBuffer& buffer = *m_reconnect;
    std::vector<ObWebSock::WsData> refused;
    for (ObWebSock::WsData& text : texts) {
        const std::size_t bytes = BufferedBytes(text);
        if (buffer.m_putBackRefused || buffer.m_bytes + bytes > c_reconnectBufferMaxBytes) {
            buffer.m_putBackRefused = true;
            refused.push_back(std::move(text));
            continue;
        }
        const auto at = buffer.m_texts.begin() + static_cast<std::ptrdiff_t>(buffer.m_putBack++);
        buffer.m_texts.insert(at, std::move(text));
        buffer.m_bytes += bytes;
    }
    if (texts.size() > refused.size()) {
        m_log.Add(ObLogV2::TagInfo(), "{} texts the lost connection did not write wait for the next one",
                  texts.size() - refused.size());
    }
    Refuse(std::move(refused), L"the connection to the peer failed before they were written and the buffer of " +
                                   std::to_wstring(c_reconnectBufferMaxBytes) + L" bytes for its return is full");
}

void WsTranspSrv::Refuse(std::vector<ObWebSock::WsData> texts, const std::wstring& reason, bool written) {
    if (texts.empty()) return;
    m_refusals.Add(texts.size(), reason,
                   std::to_string(texts.size()) + " texts for the peer are refused: " + Utils::WideToUtf8(reason));
    Deliver(EvRefused{std::move(texts), reason, written});
    TellTextsOut();
}

// Disposal.

void WsTranspSrv::Retire(std::unique_ptr<ObWebSock::WebSocket> socket) {
    // What it holds now is gone with it, or comes back as refused.
    if (m_unwritten.erase(socket.get()) > 0) TellTextsOut();
    m_retiredSockets.push_back(std::move(socket));
    PostDisposal();
}

void WsTranspSrv::Retire(std::unique_ptr<ReconnectBuffer> buffer) {
    buffer->m_timer.Stop();
    m_retiredBuffers.push_back(std::move(buffer));
    PostDisposal();
}

void WsTranspSrv::PostDisposal() {
    if (m_disposalPosted) return;
    m_disposalPosted = true;
    PostLambda([this] {
        m_disposalPosted = false;
        m_retiredSockets.clear();
        m_retiredBuffers.clear();
    });
}

}  // namespace VelorinVdi::Common
