/*
 * Drives a transport from its events and turns each connection into a session. A connect event
 * creates the session and posts the first SendNext, which reposts itself until the window shuts; a
 * received packet that leaves the window open starts it again. A disconnect files the session's
 * figures and may schedule a new transport. State is shared without locks, as everything is meant
 * to run on the peer's message thread.
 */
#include "Tests/TranspTests/TranspTestPeer.h"

#include <utility>

#include <fmt/xchar.h>

#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"
#include "Utils/TimeFormat.h"

namespace TranspTests {

using MediaBridgeControl::TranspState;

Peer::Peer(const PeerSettings& settings, TranspFactory factory, RunState& state)
    : m_settings(settings),
      m_log(ObLog::Root(), "Test", ObLogV2::CtorMode::Generator, ObLogV2::ChildrenDetach::Forbid),
      m_createFn(std::move(factory)),
      m_state(state) {
    CreateTransp();
}

Peer::~Peer() {
    // Files the session still open, so that it appears in the final report too.
    CloseSession();
    if (m_sessions.empty()) return;
    std::wstring text;
    for (std::size_t i = 0; i < m_sessions.size(); ++i) {
        if (i > 0) text += L"\n";
        text += fmt::format(L"{}: {}", i, m_sessions[i].ToString());
    }
    Print(text);
}

std::optional<Session> Peer::OpenSession() const {
    if (!m_curr) return std::nullopt;
    return m_curr->m_exchange.GetSession();
}

void Peer::CreateTransp() {
    // The exchange holds a reference to the transport, so the session goes first. The old
    // transport is then destroyed before the factory runs; assignment alone would keep both alive
    // during that call.
    m_curr.reset();
    m_transp.reset();
    m_transp = m_createFn(m_log, *this);
    if (!m_transp) Fail(L"the transport factory made no transport");
}

void Peer::OnStateChanged() {
    // An event raised while the factory is still running finds no transport to ask and is ignored.
    if (!m_transp) return;
    const MediaBridgeControl::TranspStateInfo info = m_transp->GetTranspInfo();
    if (info.m_state == TranspState::Connected) {
        // A second connect without a disconnect between them still files the earlier session.
        CloseSession();
        Print(L"connected");
        // Posting only queues the step, so m_curr is set by the time SendNext runs.
        PostLambda([this] { SendNext(); });
        m_curr = std::make_unique<Current>(*m_transp, m_settings, m_log, getMsgThread());
        m_curr->m_timer.Start([this] { PrintSession(); }, c_reportMs, true);
        return;
    }
    Print(L"disconnected; state: " + info.ToString());
    CloseSession();
    if (!m_settings.m_recreate) return;
    // Never inside the transport's own event.
    if (info.m_state == TranspState::FatalError) {
        RunDelayed([this] { CreateTransp(); }, c_recreateAfterFatalMs, false);
    } else {
        PostLambda([this] { CreateTransp(); });
    }
}

void Peer::OnRecvData(const Utils::ByteArray& data) {
    if (!m_curr) {
        m_log.Add(ObLogV2::TagWarning(), "recv in bad state");
        return;
    }
    if (!m_settings.m_stream) return OnPacket(data);
    for (const Utils::ByteArray& packet : m_curr->m_stream.Feed(data)) {
        // Fail destroys the session and its stream, but the vector returned by Feed lives until
        // the loop ends.
        if (!m_curr) return;  // the run failed meanwhile
        OnPacket(packet);
    }
}

void Peer::OnPacket(const Utils::ByteArray& packet) {
    switch (m_curr->m_exchange.OnPacket(packet)) {
        case Exchange::Recv::Short:
            Fail(fmt::format(L"a packet of {} bytes is shorter than its {}-byte header", packet.Size(), c_headerSize));
            break;
        case Exchange::Recv::WindowOpen:
            PostLambda([this] { SendNext(); });
            break;
        case Exchange::Recv::WindowShut:
            break;
    }
}

// One packet per message, so received packets and timers are served between two sends.
void Peer::SendNext() {
    // Each WindowOpen posts another step, so several may be queued. Each checks session and window
    // afresh, and a surplus one ends without sending.
    if (m_curr && m_curr->m_exchange.SendNext()) PostLambda([this] { SendNext(); });
}

// Sessions that sent nothing are dropped. The end time is set on a copy, since the exchange gives
// only const access. A repeated call finds m_curr empty and does nothing, so Fail and the
// destructor can both call it.
void Peer::CloseSession() {
    if (m_curr && !m_curr->m_exchange.GetSession().m_send.Empty()) {
        Session session = m_curr->m_exchange.GetSession();
        session.m_end = Utils::LocalTimeMicroseconds();
        m_sessions.push_back(session);
    }
    m_curr.reset();
}

void Peer::PrintSession() {
    if (m_curr) Print(m_curr->m_exchange.GetSession().ToString());
}

void Peer::Print(const std::wstring& text) {
    Utils::FmtCout::Instance().Write(fmt::format(L"{}: {}", Utils::AnsiToWide(m_settings.m_name), text));
}

// Sets the flag before stopping the thread, because RunPeersUntilKey reads it once the thread is
// gone.
void Peer::Fail(const std::wstring& text) {
    Print(L"test failed: " + text);
    m_log.Add(ObLogV2::TagError(), L"test failed: {}", text);
    CloseSession();
    m_state.m_failed = true;
    getMsgThread().Stop();
}

}  // namespace TranspTests
