// WsTranspSrv: how a new connection becomes the client. Its peer's owner is looked up on the
// check thread, so a slow look-up holds up neither the client already in nor the listener;
// the connection reads nothing more meanwhile, and what it had sent already waits for the
// verdict with it.

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/WsTranspSrv.h"

namespace VelorinVdi::Common {

namespace {

// Close code of a client replaced by a newer one: a normal end.
constexpr std::uint16_t c_closeNormal = 1000;

}  // namespace

void WsTranspSrv::WsOnNewConnection(ObWebSock::WebSocketSrv&, ObWebSock::WebSockHandle& handle) {
    if (m_incoming.size() >= c_maxPendingClients) {
        m_log.Add(ObLogV2::TagWarning(),
                  "Too many new connections wait for their connected event or their peer's check, the oldest is closed");
        Retire(std::move(m_incoming.front().m_socket));  // its check's answer finds nothing
        m_incoming.erase(m_incoming.begin());
    }
    m_incoming.push_back({++m_lastIncomingId, std::make_unique<ObWebSock::WebSocket>(*this, handle), {}});
    // An unchecked peer that sends on waits in its own socket, held back by TCP.
    m_incoming.back().m_socket->HoldReading(true);
}

WsTranspSrv::Incoming* WsTranspSrv::FindIncoming(const ObWebSock::WebSocket& socket) {
    const auto it = std::find_if(m_incoming.begin(), m_incoming.end(),
                                 [&](const Incoming& in) { return in.m_socket.get() == &socket; });
    return it == m_incoming.end() ? nullptr : &*it;
}

std::optional<WsTranspSrv::Incoming> WsTranspSrv::TakeIncoming(const ObWebSock::WebSocket& socket) {
    const auto it = std::find_if(m_incoming.begin(), m_incoming.end(),
                                 [&](const Incoming& in) { return in.m_socket.get() == &socket; });
    if (it == m_incoming.end()) return std::nullopt;
    Incoming taken = std::move(*it);
    m_incoming.erase(it);
    return taken;
}

void WsTranspSrv::WsOnConnected(ObWebSock::WebSocket& socket) {
    const Incoming* incoming = FindIncoming(socket);
    if (incoming == nullptr) {
        m_log.Add(ObLogV2::TagWarning(), "null socket in connected event");
        return;
    }
    ESS_ASSERT(socket.GetState() == ObWebSock::WebSocket::sConnected);
    CheckPeer(*incoming);
}

void WsTranspSrv::CheckPeer(const Incoming& incoming) {
    m_peerChecks.Run([this, id = incoming.m_id, addr = incoming.m_socket->GetAddrInfo(), lookup = m_peerUid] {
        const PeerVerdict verdict = LookUpPeer(lookup, addr);
        return iCore::OffThreadCheck::Answer([this, id, verdict] { OnPeerChecked(id, verdict); });
    });
}

void WsTranspSrv::OnPeerChecked(std::uint64_t id, const PeerVerdict& verdict) {
    const auto it = std::find_if(m_incoming.begin(), m_incoming.end(), [id](const Incoming& in) { return in.m_id == id; });
    if (it == m_incoming.end()) return;  // ended, or closed for a newer one, meanwhile
    Incoming checked = std::move(*it);
    m_incoming.erase(it);
    const auto addr = checked.m_socket->GetAddrInfo();
    if (!PeerPasses(addr ? addr->m_remote.ToString() : "<unknown>", verdict)) {
        Retire(std::move(checked.m_socket));
        return;
    }
    Admit(std::move(checked));
}

bool WsTranspSrv::PeerPasses(const std::string& peer, const PeerVerdict& verdict) {
    if (verdict.m_fault) {
        m_log.Add(ObLogV2::TagWarning(), L"Connection from {} refused: {}", Utils::Utf8ToWide(peer), *verdict.m_fault);
        return false;
    }
    const std::uint32_t ownUid = m_ownUid.value_or(geteuid());
    if (PeerAllowed(verdict.m_uid, ownUid)) return true;
    if (verdict.m_uid)
        m_log.Add(ObLogV2::TagWarning(), "Connection from {} refused: it belongs to uid {}, we serve uid {}", peer,
                  *verdict.m_uid, ownUid);
    else
        m_log.Add(ObLogV2::TagWarning(), "Connection from {} refused: its owner is unknown", peer);
    return false;
}

void WsTranspSrv::Admit(Incoming incoming) {
    if (m_sock) {
        m_log.Add(ObLogV2::TagWarning(), "Overlapping connection!");
        CloseAndKeep(std::move(m_sock), c_closeNormal, "replaced by a newer connection");
        ReleaseBacklog();
        Deliver(EvState{false});
    }
    m_sock = std::move(incoming.m_socket);
    m_refusals.End();
    m_unwrittenTexts.End();
    if (m_trackPeerReads) m_sock->TrackPeerReads();
    m_sock->ReportWrites([this, socket = m_sock.get()] { SocketLetGo(*socket, 1); });
    m_sock->HoldReading(m_receiveHeld);  // it reads on once its early texts are in the queue below
    if (m_reconnect)
        PostLambda([this] { Reconnected(); });
    else
        TellConnected();
    for (ObWebSock::WsData& text : incoming.m_early) Deliver(EvData(std::move(text)));
}

}  // namespace VelorinVdi::Common
