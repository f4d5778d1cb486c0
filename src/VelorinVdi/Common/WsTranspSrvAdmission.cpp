// WsTranspSrv: how a new connection becomes the client. Its peer's owner is looked up on the
// check thread, so a slow look-up holds up neither the client already in nor the listener;
// the connection reads nothing more meanwhile, and what it had sent already waits for the
// verdict with it.

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/CloseReasonText.h"
#include "VelorinVdi/Common/WsTranspSrv.h"

namespace VelorinVdi::Common {

namespace {

// Close code of a client replaced by a newer one: a normal end.
constexpr std::uint16_t c_closeNormal = 1000;
// Close code of a connection whose peer may not be our client (a policy violation).
constexpr std::uint16_t c_closeRefused = 1008;
// Close code of a newcomer while the bridge ends (going away).
constexpr std::uint16_t c_closeEnding = 1001;

// A close frame's reason holds 123 bytes: a longer text is cut at a character's start.
std::string CloseReasonOf(const std::wstring& text) { return CloseReasonText(Utils::WideToUtf8(text)); }

}  // namespace

void WsTranspSrv::WsOnNewConnection(ObWebSock::WebSocketSrv&, ObWebSock::WebSockHandle& handle) {
    m_otherAccounts.Flush();
    m_untoldAccounts.Flush();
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
    if (const std::optional<std::string> refusal = PeerRefusal(addr ? addr->m_remote.ToString() : "<unknown>", verdict)) {
        // The peer hears why (its log may be all its user reads), not a dropped connection;
        // what it sends on is read only to see its close's answer, and dropped.
        checked.m_socket->HoldReading(false);
        CloseAndKeep(std::move(checked.m_socket), c_closeRefused, *refusal, true);
        return;
    }
    Admit(std::move(checked));
}

std::optional<std::string> WsTranspSrv::PeerRefusal(const std::string& peer, const PeerVerdict& verdict) {
    // Any account on the host may connect in a loop: the first refusal of a run of its kind is
    // the line, the others are counted.
    if (verdict.m_fault) {
        if (m_untoldAccounts.Refused(std::nullopt)) {
            m_log.Add(ObLogV2::TagWarning(), L"Connection from {} refused: {}; further ones are only counted",
                      Utils::Utf8ToWide(peer), *verdict.m_fault);
        }
        return CloseReasonOf(L"refused: its account cannot be told: " + *verdict.m_fault);
    }
    const std::uint32_t ownUid = m_ownUid.value_or(geteuid());
    if (PeerAllowed(verdict.m_uid, ownUid)) return std::nullopt;
    if (verdict.m_uid) {
        if (m_otherAccounts.Refused(*verdict.m_uid)) {
            m_log.Add(ObLogV2::TagWarning(),
                      "Connection from {} refused: it belongs to uid {}, we serve uid {}; further ones are only counted",
                      peer, *verdict.m_uid, ownUid);
        }
        return "refused: the application runs as uid " + std::to_string(*verdict.m_uid) +
               ", this program serves uid " + std::to_string(ownUid) + " only";
    }
    if (m_untoldAccounts.Refused(std::nullopt)) {
        m_log.Add(ObLogV2::TagWarning(), "Connection from {} refused: its owner is unknown; further ones are only counted",
                  peer);
    }
    return std::string("refused: its account cannot be told");
}

// A peer that names the texts it answers may read ahead of what it handles: from now on its
// answers tell of the last texts it read, not the kernel's counts.
void WsTranspSrv::PeerShowedNamedAnswers() {
    if (m_answersNameTexts && m_trackPeerReads && m_sock) m_sock->TrackPeerReads(ObWebSock::HandledProof::OwnerTells);
}

void WsTranspSrv::Admit(Incoming incoming) {
    if (m_receiveStopped) {
        // The bridge is ending: a newcomer is told so, its texts are not read.
        CloseAndKeep(std::move(incoming.m_socket), c_closeEnding, CloseReasonText(*m_receiveStopped));
        return;
    }
    if (m_sock) {
        m_log.Add(ObLogV2::TagWarning(), "Overlapping connection!");
        CloseAndKeep(std::move(m_sock), c_closeNormal, "replaced by a newer connection");
        ReleaseBacklog();
        Deliver(EvState{false});
    }
    m_sock = std::move(incoming.m_socket);
    m_refusals.End();
    m_unwrittenTexts.End();
    // The kernel's counts until the peer shows that its answers name the texts it answers
    // (PeerShowedNamedAnswers).
    if (m_trackPeerReads) m_sock->TrackPeerReads(ObWebSock::HandledProof::ReadThenWrote);
    m_sock->ReportWrites([this, socket = m_sock.get()] { SocketLetGo(*socket, 1); });
    m_sock->HoldReading(m_receiveHeld);  // it reads on once its early texts are in the queue below
    if (m_reconnect)
        PostLambda([this] { Reconnected(); });
    else
        TellConnected();
    for (ObWebSock::WsData& text : incoming.m_early) Deliver(EvData(std::move(text)));
}

}  // namespace VelorinVdi::Common
