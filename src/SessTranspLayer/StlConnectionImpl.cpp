/*
 * Runs one end of a session as a state machine fed by received packets, timers, the transport and
 * the user. Received bytes go from OnTransportData through the parser and CheckRxPacket to
 * DispatchRxPacket, which turns a packet into an event; the table filled for client or server
 * picks the action. Actions send through SendCmd, which numbers the packet from m_currSession and
 * times the awaited answer. Errors arrive as EvErr and end the session in CloseSession. Transport
 * notices and client restarts are posted, so they run after the current event is finished.
 */
#include "SessTranspLayer/StlConnectionImpl.h"

#include <algorithm>

#include "ESS/Raise.h"
#include "SessTranspLayer/StlIds.h"

namespace SessTranspLayer {

namespace {

using namespace Events;

const ObLogV2::StandardTags& Std() { return ObLogV2::StandardTags::Instance(); }

std::string CmdName(int cmd) {
    StlCmd c;
    return c.FromInt(ObMeta::EnumValue(cmd), false) ? c.ToString() : std::to_string(cmd);
}

// Called from the initialiser list, so a refused config throws before the constructor body hands
// this object to the transport through SetUser.
const StlConfig& Checked(const StlConfig& config) {
    // A chunk size of 0 would never get a packet out.
    if (config.m_maxPacketSize == 0) ESS_THROW(ESS::Exception, "StlConfig: m_maxPacketSize must be at least 1");
    return config;
}

}  // namespace

StlConnectionImpl::SessionEnv::SessionEnv(iCore::MsgThread& thread, const StlConfig& config)
    : m_pingTimer(thread), m_serializer(config.m_maxPayloadSize) {
    // Maps a request to the command that answers it. The timers are keyed by the answer, so
    // ProcessRxPacket can look one up directly by the command of the received packet.
    const std::pair<int, int> pairs[] = {{StlCmd::cmdConnect, StlCmd::cmdConnected},
                                         {StlCmd::cmdPing, StlCmd::cmdPong},
                                         {StlCmd::cmdDisc, StlCmd::cmdDisconnected}};
    for (const auto& [request, answer] : pairs) {
        m_answerOf[request] = answer;
        if (m_answerTimers.count(answer) == 0) m_answerTimers[answer] = std::make_unique<iCore::MsgTimerEx>(thread);
    }
}

StlConnectionImpl::StlConnectionImpl(const StlConfig& config, ObLogV2::Log& parentLog, IStl2Owner& owner,
                                     IStlTransport& transport)
    : iCore::MsgObject(NotOwned),
      m_config(Checked(config)),
      m_srcId(GenerateSrcId()),
      m_owner(owner),
      m_transport(transport),
      m_log(parentLog, config.m_mode == 1 ? "StlClient" : "StlServer", ObLogV2::CtorMode::Unique,
            ObLogV2::ChildrenDetach::Forbid),
      m_fsm(config.m_mode == 1 ? St::stInitialCli : St::stInitialSrv, false,
            [this](const EvBase& ev) { OnNoTransition(ev); },
            [this](St::Value prev, St::Value next) { OnStateChanged(prev, next); }),
      m_env(std::make_unique<SessionEnv>(getMsgThread(), config)),
      m_fragTimer(getMsgThread()),
      m_keepaliveTimer(getMsgThread()) {
    m_stats.m_maxPacketSize = m_config.m_maxPacketSize;
    m_transport.SetUser(*this);
    if (IsClientMode()) {
        FillClientTable();
    } else {
        FillServerTable();
    }
    m_log.Add(Std().info, "SrcId = {}", m_srcId);
    // A client starts by itself, but only by posting: the event runs after the constructor has
    // returned. A server posts nothing and waits for cmdConnect in stInitialSrv.
    if (IsClientMode()) {
        if (m_transport.IsConnected()) {
            PostEvent(std::make_shared<EvConnectCmd>());
        } else {
            PostEvent(std::make_shared<EvWaitTranspCmd>());
        }
    }
}

StlConnectionImpl::~StlConnectionImpl() = default;

// After an orderly disconnect the client rests in stInitialCli until Connect or
// OnTransportConnected brings EvConnectCmd. Events without an entry, such as EvRxData in
// stWaitDisc, end in OnNoTransition and are only logged.
void StlConnectionImpl::FillClientTable() {
    using S = St;
    using Spec = Utils::FsmSpecState;
    m_fsm.Add<EvConnectCmd>(S::stInitialCli, S::stWaitConnected, [this](const EvConnectCmd&) { StartCliSession(); });
    m_fsm.Add<EvWaitTranspCmd>(S::stInitialCli, S::stWaitTranspCli, [](const EvWaitTranspCmd&) {});
    m_fsm.Add<EvConnectCmd>(S::stWaitTranspCli, S::stWaitConnected,
                            [this](const EvConnectCmd&) { StartCliSession(); });
    m_fsm.Add<EvConnected>(S::stWaitConnected, S::stConnected, [this](const EvConnected&) { CliOnConnected(); });
    m_fsm.Add<EvPong>(S::stConnected, Spec::_SameState_, [](const EvPong&) {});
    m_fsm.Add<EvDiscUserCmd>(S::stConnected, S::stWaitDisc, [this](const EvDiscUserCmd&) { StartDiscFlow(); });
    m_fsm.Add<EvDiscPackCmd>(S::stConnected, S::stInitialCli, [this](const EvDiscPackCmd&) { OnDiscPack(); });
    m_fsm.Add<EvRxData>(S::stConnected, Spec::_SameState_, [this](const EvRxData& ev) { OnRxData(ev); });
    m_fsm.Add<EvDisconected>(S::stWaitDisc, S::stInitialCli, [this](const EvDisconected&) { OnDisconnected(); });
    // _DynamicState_ leaves the next state to the action: CliRestartOrRetrySession either stays in
    // stWaitConnected to retry or sets stInitialCli itself.
    m_fsm.Add<EvErr>(Spec::_AnyState_, Spec::_DynamicState_,
                     [this](const EvErr& ev) { CliRestartOrRetrySession(ev); });
}

// The server opens no session by itself: EvConnectCmd has no entry, so Connect or a transport that
// comes up is only logged. An error in whatever state leads back to stInitialSrv, to wait for the
// next cmdConnect.
void StlConnectionImpl::FillServerTable() {
    using S = St;
    using Spec = Utils::FsmSpecState;
    m_fsm.Add<EvConnectPackCmd>(S::stInitialSrv, S::stConnected, [this](const EvConnectPackCmd&) { SrvOnConnect(); });
    m_fsm.Add<EvDiscPackCmd>(S::stConnected, S::stInitialSrv, [this](const EvDiscPackCmd&) { OnDiscPack(); });
    m_fsm.Add<EvDiscUserCmd>(S::stConnected, S::stWaitDisc, [this](const EvDiscUserCmd&) { StartDiscFlow(); });
    m_fsm.Add<EvPing>(S::stConnected, Spec::_SameState_, [this](const EvPing&) { SrvOnPing(); });
    m_fsm.Add<EvRxData>(S::stConnected, Spec::_SameState_, [this](const EvRxData& ev) { OnRxData(ev); });
    m_fsm.Add<EvDisconected>(S::stWaitDisc, S::stInitialSrv, [this](const EvDisconected&) { OnDisconnected(); });
    m_fsm.Add<EvErr>(Spec::_AnyState_, S::stInitialSrv, [this](const EvErr& ev) { SrvOnErr(ev); });
}

// ---- public operations

void StlConnectionImpl::Connect() { RunEvent(EvConnectCmd()); }

void StlConnectionImpl::Disconnect() { RunEvent(EvDiscUserCmd()); }

void StlConnectionImpl::SendData(const Utils::ByteArray& data) {
    if (!IsConnected()) {
        m_log.Add(Std().warning, "User try Send data in state {}. Ignore.", StateName());
        return;
    }
    // Refused, not framed with a cut size: the peer would drop it anyway.
    if (data.Size() > m_config.m_maxPayloadSize) {
        m_log.Add(Std().warning, "User SendData size {} above the limit {}. Ignore.", data.Size(),
                  m_config.m_maxPayloadSize);
        return;
    }
    m_log.Add(m_tagFsmEv, "User SendData size {}", data.Size());
    SendCmd(StlCmd::cmdData, data);
}

void StlConnectionImpl::OnTransportConnected() {
    m_log.Add(m_tagFsmEv, "Transport connected.");
    PostEvent(std::make_shared<EvConnectCmd>());
}

void StlConnectionImpl::OnTransportError(const std::wstring& reason) {
    m_log.Add(m_tagFsmEv, L"Transport OnError with cause {}", reason);
    // Posted, so a transport that reports an error from inside Send does not re-enter the state
    // machine while it is still running an action.
    PostEvent(std::make_shared<EvErr>(DiscCause::dcTranspErr));
}

// ---- events

void StlConnectionImpl::LogEvent(const EvBase& ev) {
    m_log.Add(m_tagFsmEv, "{} in state {}", ev.ToString(), StateName());
}

// Runs at once, on the caller's stack: a received packet has changed the state before the next
// packet of the same chunk is checked.
void StlConnectionImpl::RunEvent(const EvBase& ev) {
    LogEvent(ev);
    m_fsm.DoEvent(ev);
}

void StlConnectionImpl::PostEvent(std::shared_ptr<EvBase> ev) {
    PostLambda([this, ev] { RunEvent(*ev); });
}

void StlConnectionImpl::OnStateChanged(St::Value prev, St::Value next) {
    m_fragTimer.Stop();
    m_log.Add(m_tagState, "Change state: {}->{}", St(prev).ToString(), St(next).ToString());
}

void StlConnectionImpl::OnNoTransition(const EvBase& ev) {
    m_log.Add(m_tagFsmWarning, "No transition for {} in state {}", ev.ToString(), StateName());
}

// ---- sending

Utils::ByteArray StlConnectionImpl::GetRawPacketToSend(const Utils::ByteArray& data, StlCmd::Value cmd, bool logIt) {
    ESS_ASSERT(m_currSession);
    // A packet built here uses up a number, sent or not. CheckRxPacket at the peer accepts only
    // the number it expects next, so a packet left out or sent out of order makes it close the
    // session with dcWrongHeader.
    const std::uint16_t num = m_currSession->m_txNum++;
    const StlPacket packet(m_srcId, m_currSession->m_sessionId, num, cmd, data);
    if (logIt && m_log.Active(m_tagPacket.Level())) m_log.Add(m_tagPacket, "Tx: {}", packet.ToString());
    return StlPacketSerializer::Serialize(packet);
}

void StlConnectionImpl::SendCmd(StlCmd::Value cmd, const Utils::ByteArray& data) {
    TransmitRaw(GetRawPacketToSend(data, cmd, true));
    const auto answer = m_env->m_answerOf.find(cmd);
    if (answer == m_env->m_answerOf.end()) return;
    // Noted even while reading is held, so that HoldReceiving finds the answer on release and
    // starts its timer.
    m_awaitedAnswers.insert(answer->second);
    // An answer cannot be read while reading is held: it is timed from the release.
    if (!m_receivingHeld) StartAnswerTimer(answer->second);
}

void StlConnectionImpl::StartAnswerTimer(int answer) {
    m_env->m_answerTimers.at(answer)->Start([this] { OnRespTimeout(); }, m_config.m_respTimeoutMs, false);
}

void StlConnectionImpl::TransmitRaw(const Utils::ByteArray& raw) {
    m_stats.m_send.Add(raw.Size());
    const std::size_t chunk = m_config.m_maxPacketSize;
    if (raw.Size() <= chunk) {
        m_transport.Send(raw);
        return;
    }
    // With the default chunk of 1560, a packet of 4000 bytes goes out as 1560, 1560 and 880; the
    // min keeps the last piece from reading past the end.
    for (std::size_t offset = 0; offset < raw.Size(); offset += chunk) {
        const std::size_t len = std::min(chunk, raw.Size() - offset);
        m_transport.Send(Utils::ByteArray(raw.Data() + offset, len, 0));
    }
}

// ---- receiving

void StlConnectionImpl::OnTransportData(const Utils::ByteArray& data) {
    m_stats.m_recv.Add(data.Size());
    StlPacketSerializer& reader = m_env->m_serializer;
    // One chunk may end a packet begun earlier and hold several more. ProcessData takes the new
    // bytes once, and ProcessBuffered then works through what is left until no packet is complete
    // or the session has closed.
    for (auto result = reader.ProcessData(data); HandleParseResult(result); result = reader.ProcessBuffered()) {
    }
    TimeHalfReadPacket();
}

// A packet left half-read while connected must be completed in time, unless the rest cannot
// come because our transport holds its reading.
void StlConnectionImpl::TimeHalfReadPacket() {
    if (!m_config.m_fragTimeoutEnabled) return;
    if (!m_receivingHeld && m_fsm.GetState() == St::stConnected && m_env->m_serializer.BufferedSize() > 0) {
        m_fragTimer.Start([this] { OnFragmentTimeout(); }, m_config.m_fragTimeoutMs, false);
    } else {
        m_fragTimer.Stop();
    }
}

// While reading is held, nothing the peer sent can be read: no answer is timed (each has
// the whole time again from the release), and neither are the client's pings at a server,
// which answers them ahead instead (KeepAliveWhileHeld). A client goes on pinging, so the
// server learns it is alive. So a hold, however long, costs the session nothing.
void StlConnectionImpl::HoldReceiving(bool held) {
    if (held == m_receivingHeld) return;
    m_receivingHeld = held;
    m_log.Add(m_tagFsmEv, "Receiving {} in state {}", held ? "held" : "released", StateName());
    TimeHalfReadPacket();
    for (const int answer : m_awaitedAnswers) {
        if (held) {
            m_env->m_answerTimers.at(answer)->Stop();
        } else {
            StartAnswerTimer(answer);
        }
    }
    // A session that has closed (its owner may hold or release from the Disconnected notice,
    // while the state machine still says connected) takes no keep-alive and no timer.
    if (!IsClientMode() && IsConnected()) RestartRxPingTimer();
}

bool StlConnectionImpl::HandleParseResult(StlPacketSerializer::ParseResult& result) {
    if (m_fsm.GetState() == St::stConnected && result.m_bytesDiscarded > 0) {
        // A packet completed by the same call is dropped unseen.
        BeginDiscFlow(DiscCause::dcBadPacket);
        return false;
    }
    if (!result.m_packet) return false;
    // The pointer is only compared, never followed, since the session may be gone by then. With no
    // session before, as for a server taking its first cmdConnect, reading goes on.
    const Session* before = m_currSession.get();
    ProcessRxPacket(*result.m_packet);
    // A session that closed takes its unread bytes with it.
    return before == nullptr || m_currSession.get() == before;
}

// cmdDisc goes first because building it needs m_currSession, which EvErr removes. The
// cmdDisconnected is not waited for: closing stops the timer that SendCmd has just started.
void StlConnectionImpl::BeginDiscFlow(DiscCause cause) {
    m_log.Add(m_tagFsmEv, "Begin Disc flow");
    SendCmd(StlCmd::cmdDisc);
    RunEvent(EvErr(cause));
}

void StlConnectionImpl::ProcessRxPacket(const StlPacket& packet) {
    if (m_log.Active(m_tagPacket.Level())) m_log.Add(m_tagPacket, "Rx: {}", packet.ToString());
    if (!CheckRxPacket(packet)) return;
    // Counted before dispatch, because the action may close the session and leave m_currSession
    // null.
    ++m_currSession->m_rxNum;
    const auto timer = m_env->m_answerTimers.find(packet.m_cmd);
    if (timer != m_env->m_answerTimers.end()) {
        timer->second->Stop();
        m_awaitedAnswers.erase(packet.m_cmd);
    }
    DispatchRxPacket(packet);
}

// False means the packet is dropped without being counted. The handshake states take the peer's
// ids over; the others compare session id, source id and number in this order, so a late data
// packet of an older session is ignored by its session id before its other fields can end the live
// session.
bool StlConnectionImpl::CheckRxPacket(const StlPacket& packet) {
    switch (m_fsm.GetState()) {
    case St::stInitialSrv:
        if (packet.m_cmd != StlCmd::cmdConnect) return false;
        NewSession();
        return SrvPrcInitialPacket(packet);
    case St::stWaitConnected:
        if (packet.m_cmd == StlCmd::cmdConnected) return CliPrcInitialPacket(packet);
        m_log.Add(m_tagFsmWarning, "Wrong type of initial packet {}", CmdName(packet.m_cmd));
        return false;
    default:
        break;
    }
    if (!m_currSession) {
        m_log.Add(Std().warning, "Unexpected packet without curr session. Packet ignored. Rx: {} State: {}",
                  packet.ToString(), StateName());
        return false;
    }
    if (packet.m_sessionId != m_currSession->m_sessionId) {
        m_log.Add(m_tagFsmErr, "Unexpected session id {}", packet.m_sessionId);
        // A client that has begun anew sends cmdConnect with a fresh id. The server gives up the
        // old session but drops this packet too; the client's retry, 8000 ms later by default,
        // finds it in stInitialSrv and opens the new one.
        if (packet.m_cmd == StlCmd::cmdConnect && !IsClientMode()) RunEvent(EvErr(DiscCause::dcWrongHeader));
        return false;
    }
    if (packet.m_srcId != m_currSession->m_dstId) {
        m_log.Add(m_tagFsmErr, "Unexpected source id {}", packet.m_srcId);
        RunEvent(EvErr(DiscCause::dcWrongHeader));
        return false;
    }
    // If 5 is expected and 6 arrives, a packet is missing; as nothing is resent, the session ends
    // here.
    if (packet.m_num != m_currSession->m_rxNum) {
        m_log.Add(m_tagFsmErr, "Wrong packet num {}", packet.m_num);
        RunEvent(EvErr(DiscCause::dcWrongHeader));
        return false;
    }
    return true;
}

bool StlConnectionImpl::SrvPrcInitialPacket(const StlPacket& packet) {
    if (packet.m_srcId == 0) {
        RunEvent(EvErr(DiscCause::dcWrongHeader));
        return false;
    }
    m_log.Add(m_tagFsmEv, "Setup session: {} with dst {}", packet.m_sessionId, packet.m_srcId);
    m_currSession->m_sessionId = packet.m_sessionId;
    m_currSession->m_dstId = packet.m_srcId;
    // The first number is taken from the packet, not assumed to be 0: a client whose first
    // cmdConnect went unanswered sends the second as number 1 of the same session. ProcessRxPacket
    // then moves on to expect 2.
    m_currSession->m_rxNum = packet.m_num;
    return true;
}

bool StlConnectionImpl::CliPrcInitialPacket(const StlPacket& packet) {
    if (packet.m_num != 0 || packet.m_sessionId == 0 || packet.m_srcId == 0) {
        RunEvent(EvErr(DiscCause::dcWrongHeader));
        return false;
    }
    ESS_ASSERT(m_currSession);
    m_log.Add(m_tagFsmEv, "Setup session: {} with dst {}", packet.m_sessionId, packet.m_srcId);
    m_currSession->m_sessionId = packet.m_sessionId;
    m_currSession->m_dstId = packet.m_srcId;
    return true;
}

void StlConnectionImpl::DispatchRxPacket(const StlPacket& packet) {
    switch (packet.m_cmd) {
    case StlCmd::cmdConnect: RunEvent(EvConnectPackCmd()); break;
    case StlCmd::cmdConnected: RunEvent(EvConnected()); break;
    case StlCmd::cmdDisc: RunEvent(EvDiscPackCmd()); break;
    case StlCmd::cmdDisconnected: RunEvent(EvDisconected()); break;
    case StlCmd::cmdPing: RunEvent(EvPing()); break;
    case StlCmd::cmdPong: RunEvent(EvPong()); break;
    case StlCmd::cmdData: RunEvent(EvRxData(packet.m_data)); break;
    default: break;
    }
}

// ---- sessions and timers

void StlConnectionImpl::NewSession() {
    ++m_stats.m_sessions;
    m_currSession = std::make_unique<Session>();
}

// Timers, unread bytes and the session itself are cleared before the owner is told, so IsConnected
// is already false inside Disconnected and no timer of the old session can fire into the next one.
void StlConnectionImpl::CloseSession(DiscCause cause) {
    m_log.Add(Std().info, "Close session: {}", cause.ToString());
    m_env->m_pingTimer.Stop();
    StopAnswerTimers();
    StopKeepalive();
    m_env->m_serializer.Reset();
    m_currSession.reset();
    if (m_queuedNotices != 0) {
        QueueNotice([this, cause] { m_owner.Disconnected(cause, m_srcId); });
        return;
    }
    m_owner.Disconnected(cause, m_srcId);
}

// The Connected notice is posted, so data or a close that comes in the same turn (the peer
// sends right after its cmdConnected) would reach the owner first and be dropped as data of
// no session. While a notice is queued, later ones queue behind it.
void StlConnectionImpl::NotifyConnected() {
    QueueNotice([this] {
        m_log.Add(Std().info, "Session Connected");
        m_owner.Connected(m_srcId);
    });
}

void StlConnectionImpl::QueueNotice(std::function<void()> notice) {
    ++m_queuedNotices;
    PostLambda([this, notice = std::move(notice)] {
        --m_queuedNotices;
        notice();
    });
}

void StlConnectionImpl::StartPingTimer() {
    m_log.Add(m_tagFsmEv, "Start ping {}ms", m_config.m_pingPeriodMs);
    // By default a ping goes out every 12000 ms and its pong must come within 8000 ms. A server
    // uses the same m_pingTimer the other way round, to miss the client's pings.
    m_env->m_pingTimer.Start([this] { OnPingTick(); }, m_config.m_pingPeriodMs, true);
}

// The server's watch on the client, set anew on connect, on a ping and on a release. The next ping
// must arrive within one period plus the response time, by default 12000 + 8000 = 20000 ms.
void StlConnectionImpl::RestartRxPingTimer() {
    if (m_receivingHeld) {
        m_env->m_pingTimer.Stop();
        KeepAliveWhileHeld();
        return;
    }
    m_env->m_pingTimer.Start([this] { OnRxPingTimeout(); }, m_config.m_pingPeriodMs + m_config.m_respTimeoutMs,
                             false);
}

// A cmdPong now and every half response time while reading is held, and for one period
// after: whenever the client pings, a pong follows within its response time, also for a
// ping that waits unread behind the held bytes or in the backlog read after the release.
// A client takes a pong it did not ask for as any other (it only ends a wait).
void StlConnectionImpl::KeepAliveWhileHeld() {
    m_heldSinceKeepalive = true;
    if (m_keepaliveRunning) return;
    m_keepaliveRunning = true;
    SendCmd(StlCmd::cmdPong);
    m_keepaliveTimer.Start([this] { OnHeldKeepalive(); }, std::max(m_config.m_respTimeoutMs / 2, 1), true);
}

// With a response time of 8000 ms the tick comes every 4000. A hold at 0 that is released at 9000
// gives pongs at 0, 4000, 8000 and 12000; the tick at 12000 clears m_heldSinceKeepalive, so the
// one at 16000 stops the timer.
void StlConnectionImpl::OnHeldKeepalive() {
    if (!IsConnected() || (!m_receivingHeld && !m_heldSinceKeepalive)) {
        StopKeepalive();
        return;
    }
    m_heldSinceKeepalive = m_receivingHeld;
    SendCmd(StlCmd::cmdPong);
}

void StlConnectionImpl::StopKeepalive() {
    m_keepaliveTimer.Stop();
    m_keepaliveRunning = false;
    m_heldSinceKeepalive = false;
}

void StlConnectionImpl::StopAnswerTimers() {
    for (auto& [answer, timer] : m_env->m_answerTimers) timer->Stop();
    // Cleared as well, or a release after the close would start timers for answers of a session
    // that is gone.
    m_awaitedAnswers.clear();
}

void StlConnectionImpl::OnRespTimeout() { RunEvent(EvErr(DiscCause::dcRspTimeout)); }

void StlConnectionImpl::OnPingTick() { SendCmd(StlCmd::cmdPing); }

void StlConnectionImpl::OnRxPingTimeout() {
    m_log.Add(m_tagFsmWarning, "RxPing timeout");
    RunEvent(EvErr(DiscCause::dcRspTimeout));
}

void StlConnectionImpl::OnFragmentTimeout() { BeginDiscFlow(DiscCause::dcPacketRecvTimeout); }

// ---- actions

void StlConnectionImpl::StartCliSession() {
    ESS_ASSERT(!m_currSession);
    NewSession();
    m_currSession->m_sessionId = GenerateSessionId();
    m_log.Add(Std().info, "Start new session with id={}", m_currSession->m_sessionId);
    SendCmd(StlCmd::cmdConnect);
}

void StlConnectionImpl::CliOnConnected() {
    StartPingTimer();
    NotifyConnected();
}

// The session stays open in stWaitDisc until cmdDisconnected or the answer's time-out closes it;
// data that arrives meanwhile is counted but not delivered.
void StlConnectionImpl::StartDiscFlow() {
    m_log.Add(m_tagFsmEv, "Begin Disc flow");
    SendCmd(StlCmd::cmdDisc);
}

void StlConnectionImpl::OnDiscPack() {
    // The answer must go out before CloseSession removes the session that numbers it.
    SendCmd(StlCmd::cmdDisconnected);
    CloseSession(DiscCause::dcDiscRemote);
}

void StlConnectionImpl::OnRxData(const EvRxData& ev) {
    if (m_queuedNotices != 0) {
        QueueNotice([this, data = ev.m_data] { m_owner.ReceiveData(data, m_srcId); });
        return;
    }
    m_owner.ReceiveData(ev.m_data, m_srcId);
}

void StlConnectionImpl::OnDisconnected() { CloseSession(DiscCause::dcDiscByUser); }

void StlConnectionImpl::CliRestartOrRetrySession(const EvErr& ev) {
    ESS_ASSERT(IsClientMode());
    // The handshake got no answer: cmdConnect is sent again in the same session and state, with no
    // limit on the attempts.
    if (ev.m_cause == DiscCause::dcRspTimeout && m_fsm.GetState() == St::stWaitConnected) {
        m_log.Add(m_tagFsmEv, "Connection timeout. Try connect again.");
        SendCmd(StlCmd::cmdConnect);
        return;
    }
    // Posted, so it runs once stInitialCli is set below. After a transport error the client waits
    // for OnTransportConnected; after other errors it connects again at once.
    if (ev.m_cause == DiscCause::dcTranspErr) {
        PostEvent(std::make_shared<EvWaitTranspCmd>());
    } else {
        PostEvent(std::make_shared<EvConnectCmd>());
    }
    m_log.Add(m_tagFsmEv, "Restart new session. Try connect again.");
    CloseSession(ev.m_cause);
    m_fsm.SetState(St::stInitialCli);
}

void StlConnectionImpl::SrvOnConnect() {
    // cmdConnected must be the server's packet number 0, which the client requires.
    // RestartRxPingTimer may send a cmdPong at once when reading is held, so it comes second.
    SendCmd(StlCmd::cmdConnected);
    RestartRxPingTimer();
    NotifyConnected();
}

void StlConnectionImpl::SrvOnPing() {
    SendCmd(StlCmd::cmdPong);
    RestartRxPingTimer();
}

// The close itself sends nothing. In stInitialSrv a later ping goes unanswered, so the client's
// wait for cmdPong runs out and it starts a new session.
void StlConnectionImpl::SrvOnErr(const EvErr& ev) { CloseSession(ev.m_cause); }

}  // namespace SessTranspLayer
