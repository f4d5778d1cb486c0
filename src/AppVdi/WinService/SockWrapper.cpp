/*
 * Stands between a socket and an owner that may attach late, passing the socket's events on in the
 * order they came. Until ForwardTo, frames and the first error are held; afterwards
 * UnrollRecvBuffer hands out one frame per posted message, and the end of the connection follows
 * the last of them. Events go straight to the owner only once the buffer is empty. A flood sets a
 * flag that drops further frames, and the close is posted. State has no lock, so everything must
 * run on the object's own thread.
 */
#include "AppVdi/WinService/SockWrapper.h"

#include "ESS/Assert.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObLogV2/ObLogTraceV2.h"

namespace AppVdi::WinService {

namespace {

// Must give the same result for a frame when it is held and when it is released, or m_heldBytes
// drifts. A text of 100 characters costs 400, a binary frame of 100 bytes costs 100.
std::size_t HeldCost(const ObWebSock::WsData& data) {
    return data.IsText() ? data.GetTextMessage().size() * 4 : data.GetBinaryData().Size();
}

}  // namespace

SockWrapper::SockWrapper(ObWebSock::WebSockHandle& handle, const ConnectedFn& connectedFn, const ObLogV2::Log& log,
                         const ConnectedFn& failedFn)
    : iCore::MsgObject(NotOwned), m_rootLog(log.Root().RootNode()), m_connectedFn(connectedFn), m_failedFn(failedFn) {
    ESS_ASSERT(m_connectedFn);
    m_socket = std::make_unique<ObWebSock::WebSocket>(*this, handle);
}

SockWrapper::~SockWrapper() = default;

int SockWrapper::PeerPort() const {
    const auto addr = m_socket->GetAddrInfo();
    return addr ? addr->m_remote.port : -1;
}

void SockWrapper::ForwardTo(ObWebSock::IWebSockEvents& events) {
    ESS_ASSERT(!m_pEvents);
    m_pEvents = &events;
    // Posted even when nothing is held, since a held error is reported from there too; the owner
    // gets no event before ForwardTo returns.
    PostLambda([this] { UnrollRecvBuffer(); });
}

void SockWrapper::WsOnConnected(ObWebSock::WebSocket&) {
    if (!m_connectedFn) {
        ObLogV2::Tracer::Trace(ESS_LOCATION, true, m_rootLog, ObLogV2::TagLogTraceOnce(), "unexpected double call");
        return;
    }
    ConnectedFn fn;
    // Emptying the member marks the connection as up, which WsOnError relies on, and the local
    // copy stays valid if the callback destroys this wrapper.
    fn.swap(m_connectedFn);
    m_failedFn.clear();
    fn(*this);
}

void SockWrapper::WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) {
    if (m_flooded) return;  // the socket closes from the queue
    if (m_pEvents != nullptr && m_recvBuffer.empty()) {
        m_pEvents->WsOnData(socket, data);
        return;
    }
    const std::size_t cost = HeldCost(data);
    // Subtracting keeps the sum from overflowing when the byte limit is the largest size_t. With
    // 16 frames allowed, the seventeenth is not stored and starts the close.
    if (m_recvBuffer.size() >= m_limits.m_frames || cost > m_limits.m_bytes - m_heldBytes) {
        if (m_recvBuffer.size() >= m_limits.m_frames) {
            m_rootLog.Add(ObLogV2::TagWarning(),
                          "connection from port {} closed: more than {} frames before its owner took them", PeerPort(),
                          m_limits.m_frames);
        } else {
            m_rootLog.Add(ObLogV2::TagWarning(),
                          "connection from port {} closed: more than {} bytes before its owner took them", PeerPort(),
                          m_limits.m_bytes);
        }
        m_flooded = true;
        // Not inside the socket's own event.
        PostLambda([this] { CloseFlooded(); });
        return;
    }
    m_heldBytes += cost;
    m_recvBuffer.push_back(data);
}

void SockWrapper::WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) {
    // Without a failure callback, an early error falls through and is held for the owner.
    if (m_connectedFn && m_failedFn) {
        m_connectedFn.clear();
        ConnectedFn fn;
        fn.swap(m_failedFn);
        fn(*this);
        return;
    }
    if (m_pEvents == nullptr || !m_recvBuffer.empty()) {
        // Told after the frames before it, once an owner has the socket.
        if (!m_heldError) m_heldError = error;
        return;
    }
    m_pEvents->WsOnError(socket, error);
}

void SockWrapper::WsOnUnsent(ObWebSock::WebSocket& socket, const std::vector<ObWebSock::WsData>& data) {
    if (m_pEvents != nullptr) m_pEvents->WsOnUnsent(socket, data);
}

void SockWrapper::WsOnUnread(ObWebSock::WebSocket& socket, const std::vector<ObWebSock::WsData>& data) {
    if (m_pEvents != nullptr) m_pEvents->WsOnUnread(socket, data);
}

void SockWrapper::CloseFlooded() {
    m_socket->Close();
    // An owner learns of it after the frames it was given; one still to come, after ForwardTo.
    if (m_pEvents != nullptr && m_recvBuffer.empty()) UnrollRecvBuffer();
}

void SockWrapper::UnrollRecvBuffer() {
    ESS_ASSERT(m_pEvents);
    if (m_recvBuffer.empty()) {
        if (m_flooded && !m_closeReported) {
            m_closeReported = true;
            m_pEvents->WsOnError(*m_socket, ObWebSock::WsError(ObWebSock::WsErrorType::ClosedError,
                                                               L"too many frames before the owner took the socket"));
        } else if (m_heldError && !m_closeReported) {
            m_closeReported = true;
            const ObWebSock::WsError error = *m_heldError;
            m_pEvents->WsOnError(*m_socket, error);  // the owner may destroy this wrapper in it
        }
        return;
    }
    // Copied because pop_front destroys the element. With three frames held, three messages
    // deliver them and a fourth finds the buffer empty and reports any pending end.
    const ObWebSock::WsData data = m_recvBuffer.front();
    m_recvBuffer.pop_front();
    m_heldBytes -= HeldCost(data);
    // The owner may destroy this wrapper from inside its handler: nothing runs after it.
    PostLambda([this] { UnrollRecvBuffer(); });
    m_pEvents->WsOnData(*m_socket, data);
}

}  // namespace AppVdi::WinService
