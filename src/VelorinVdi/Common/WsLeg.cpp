#include "VelorinVdi/Common/WsLeg.h"

#include <algorithm>
#include <optional>
#include <typeinfo>

#include "ESS/Assert.h"
#include "Platform/TypeName.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Ws2VirtCh/RecvOrigin.h"

namespace VelorinVdi::Common {

namespace {

using State = IWsLegEvents::State;
using Clock = std::chrono::steady_clock;

// A UTF-8 frame of n bytes holds at most n characters.
Utils::JsonReader::Limits TextLimits(const IWsTransp& transp) {
    Utils::JsonReader::Limits limits = Ws2VirtCh::Protocol::DefaultLimits();
    limits.maxTextLength = transp.ReadMessageMax();
    return limits;
}

}  // namespace

WsLeg::Pacing WsLeg::ConfiguredPacing() {
    return {g_cfgParams->m_VelVdiWsRxDelayMs, g_cfgParams->m_velVdiWsTxDelayMs};
}

WsLeg::WsLeg(const ObLogV2::Log& parent, IWsLegEvents& events, IWsTransp* transp)
    : WsLeg(parent, events, transp, ConfiguredPacing()) {}

WsLeg::WsLeg(const ObLogV2::Log& parent, IWsLegEvents& events, IWsTransp* transp, const Pacing& pacing)
    : WsLeg(parent, events, transp, pacing, Timing()) {}

WsLeg::WsLeg(const ObLogV2::Log& parent, IWsLegEvents& events, IWsTransp* transp, const Pacing& pacing,
             const Timing& timing)
    : iCore::MsgObject(NotOwned),
      m_log(parent, "WsLeg", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_events(&events),
      m_transp(transp),
      m_pacing(pacing),
      m_timing(timing),
      m_lastRx(Now()) {
    ESS_ASSERT(m_transp);
    m_handle = m_transp->Subscribe([this](IWsTransp::Event ev) { OnTranspEvent(ev); });
    // A transport that connected before the leg existed is a fresh connection to it.
    PostLambda([this] {
        if (m_transp->IsConnected()) OnTranspEvent(IWsTransp::EvState{true});
    });
}

WsLeg::~WsLeg() {
    if (m_receiveHeld) m_transp->HoldReceive(false);  // the transport outlives the leg
}

void WsLeg::OnTranspEvent(const IWsTransp::Event& ev) {
    if (const auto* state = boost::get<IWsTransp::EvState>(&ev)) {
        if (state->connected) {
            m_protoErrSent = false;
            SetState(State::Connected, {});
        } else if (!m_disconnected) {
            SetState(State::Disconnected, {});
        }
    } else if (const auto* data = boost::get<IWsTransp::EvData>(&ev)) {
        OnText(*data);
    } else if (const auto* error = boost::get<IWsTransp::EvError>(&ev)) {
        // One Disconnected per end: the state that follows the error says it again. A
        // polite close by the peer is an end, not an error.
        if (!m_disconnected) {
            SetState(State::Disconnected, (error->peerClosed ? L"closed by the peer: " : L"WebSocket error: ") + error->text);
        } else {
            m_log.Add(ObLogV2::TagInfo(), L"{}", (error->peerClosed ? L"closed by the peer: " : L"WebSocket error: ") + error->text);
        }
    } else if (const auto* resumed = boost::get<IWsTransp::EvResumed>(&ev)) {
        OnResumed(*resumed);
    } else if (const auto* backlog = boost::get<IWsTransp::EvBacklog>(&ev)) {
        m_events->WsBacklog(backlog->full);
    } else if (const auto* refused = boost::get<IWsTransp::EvRefused>(&ev)) {
        OnRefused(*refused);
    } else {
        const std::string type = boost::apply_visitor(
            [](const auto& e) { return Platform::FormatTypeidName(typeid(e).name()); }, ev);
        m_log.Add(ObLogV2::TagInfo(), "Unhandled WS transp event: {}", type);
    }
}

void WsLeg::HoldReceive(bool hold) {
    m_ownerHolds = hold;
    UpdateReceiveHold();
}

void WsLeg::UpdateReceiveHold() {
    const bool hold = m_ownerHolds || m_rxQueueHolds;
    if (hold == m_receiveHeld) return;
    m_receiveHeld = hold;
    m_transp->HoldReceive(hold);
}

void WsLeg::SetState(IWsLegEvents::State state, const std::wstring& reason) {
    m_badTexts.End();
    m_refusals.End();
    if (state == State::Connected) {
        m_textsWithoutProto.End();
        ForgetAnswers();
        // The old protocol goes first: the new one takes its log node's name.
        m_proto.reset();
        // The texts stay UTF-8 from the writer to the frame.
        m_proto = Ws2VirtCh::Protocol::Utf8(
            m_log,
            [this](std::string text) {
                if (!m_answersShown) NoteWritten(text);
                if (m_pacing.m_txDelayMs <= 0) {
                    m_transp->SendUtf8(std::move(text));
                    return;
                }
                DoDelayed([this, text = std::move(text)] { m_transp->SendUtf8(text); }, m_pacing.m_txDelayMs);
            },
            TextLimits(*m_transp));
    }
    // Only Connected starts a connection; a protocol error leaves it as it is.
    if (state == State::Connected) m_disconnected = false;
    if (state == State::Disconnected) m_disconnected = true;
    const IWsLegEvents::StateInfo info{state, reason};
    m_log.Add(ObLogV2::TagInfo(), L"State changed: {}", info.ToString());
    m_events->WsState(info);
}

void WsLeg::OnResumed(const IWsTransp::EvResumed& resumed) {
    // The same conversation (its protocol and ids go on), but a new connection: it gets
    // its own first parse error.
    m_protoErrSent = false;
    m_refusals.End();
    ForgetAnswers();
    m_log.Add(ObLogV2::TagInfo(), "Resumed on a new connection, {} texts refused meanwhile", resumed.refused);
    if (resumed.refused == 0 || !m_proto) return;
    m_proto->Send(Ws2VirtCh::MsgError(Ws2VirtCh::ErrKind::generic,
                                      std::to_wstring(resumed.refused) +
                                          L" messages to this application were refused while it reconnected: "
                                          L"the reconnect buffer was full",
                                      std::nullopt));
}

void WsLeg::OnRefused(const IWsTransp::EvRefused& refused) {
    const std::size_t answered = refused.written ? AnsweredBefore(refused.texts) : 0;
    if (answered > 0) {
        m_log.Add(ObLogV2::TagInfo(), "{} of {} texts refused as written were answered by the peer: not refused",
                  answered, refused.texts.size());
    }
    if (answered == refused.texts.size()) return;
    const auto first = refused.texts.begin() + static_cast<std::ptrdiff_t>(answered);
    const std::vector<ObWebSock::WsData> texts(first, refused.texts.end());
    std::vector<std::int64_t> originIds;
    for (const ObWebSock::WsData& text : texts) {
        if (const auto id = Ws2VirtCh::RecvOriginId(text.GetTextUtf8())) originIds.push_back(*id);
    }
    // The others are the bridge's own notices, which the next connection gets afresh.
    m_refusals.Add(texts.size(), refused.reason,
                   std::to_string(texts.size()) + " texts to the peer are refused, " +
                       std::to_string(originIds.size()) + " of them data: " + Utils::WideToUtf8(refused.reason));
    if (!originIds.empty()) m_events->WsDataRefused(originIds, refused.reason);
}

// The peer handles the texts in order: one it answered was handled with all before it.
std::size_t WsLeg::AnsweredBefore(const std::vector<ObWebSock::WsData>& texts) const {
    if (m_answers.empty()) return 0;
    for (std::size_t i = texts.size(); i-- > 0;) {
        const auto id = Ws2VirtCh::RecvOriginId(texts[i].GetTextUtf8());
        if (id && m_answers.count(*id) > 0) return i + 1;
    }
    return 0;
}

void WsLeg::ForgetAnswers() {
    m_answers.clear();
    m_answerOrder.clear();
    m_answersShown = false;
    m_written.clear();
    m_writtenOrder.clear();
}

void WsLeg::NoteWritten(std::string_view utf8) {
    if (!m_transp->PeerAnswersNameTheirTexts()) return;
    const std::optional<std::int64_t> origin = Ws2VirtCh::RecvOriginId(utf8);
    if (!origin) return;
    m_writtenOrder.push_back(*origin);
    m_written.insert(*origin);
    if (m_writtenOrder.size() <= c_writtenKept) return;
    m_written.erase(m_written.find(m_writtenOrder.front()));
    m_writtenOrder.pop_front();
}

void WsLeg::NoteAnswer(const Ws2VirtCh::Message& msg) {
    if (!m_transp->PeerAnswersNameTheirTexts()) return;
    const auto send = msg.As<Ws2VirtCh::MsgSend>();
    // Only the text it names as answered: its own "id" numbers its own sends, which meet the
    // far side's numbers by chance.
    if (!send || !send->m_originId) return;
    const std::int64_t answered = *send->m_originId;
    if (!m_answersShown) {
        // A peer configured as naming its texts that does not (a media process whose "send"s
        // carry its own numbers only) is read by the kernel's counts alone: its word would
        // leave texts it handled refused as unhandled at its end.
        if (m_written.count(answered) == 0) return;
        m_answersShown = true;
        m_written.clear();
        m_writtenOrder.clear();
        m_log.Add(ObLogV2::TagInfo(), "The peer's answers name the texts they answer (the first: {})", answered);
        m_transp->PeerShowedNamedAnswers();
    }
    m_answerOrder.push_back(answered);
    m_answers.insert(answered);
    if (m_answerOrder.size() <= c_answersKept) return;
    m_answers.erase(m_answers.find(m_answerOrder.front()));
    m_answerOrder.pop_front();
}

void WsLeg::OnText(const IWsTransp::EvData& data) {
    if (!m_proto) {
        m_textsWithoutProto.Add("proto is empty", "proto is empty");
        return;
    }
    std::optional<Ws2VirtCh::Message> msg;
    // Only the parse: what the owner throws is not the peer's fault. The frame's UTF-8 is
    // read as it came; its wide text is made for a refusal only.
    try {
        msg.emplace(m_proto->ParseMessage(data.Utf8()));
    } catch (const std::exception& e) {
        OnBadText(data.Text(), e);
        return;
    }
    m_badTexts.End();
    NoteAnswer(*msg);
    if (m_pacing.m_rxDelayMs > 0) {
        Queue(*msg);
    } else {
        m_events->WsOnData(*msg);
    }
}

void WsLeg::OnBadText(const std::wstring& text, const std::exception& e) {
    const std::wstring what = Utils::ExceptionInfo(e).m_messageText;
    // The peer gets its own text back; the log above debug level and the owner get its length.
    const std::wstring full = L"Failed to parse msg:\n'" + text + L"'\nException: " + what;
    const std::wstring brief =
        L"Failed to parse msg of " + std::to_wstring(Utils::Utf16Length(text)) + L" chars\nException: " + what;
    m_badTexts.Add("Failed to parse msg", Utils::WideToUtf8(brief));
    m_log.Add(m_tagBadMsg, full.c_str());
    if (!m_protoErrSent) {
        m_proto->Send(Ws2VirtCh::MsgError(Ws2VirtCh::ErrKind::bad_msg_format, full, std::nullopt));
        m_protoErrSent = true;
    }
    m_events->WsState({State::ProtoErr, brief});
}

void WsLeg::Queue(const Ws2VirtCh::Message& msg) {
    if (m_rxQueue.size() >= c_rxQueueMax) {
        const std::int64_t id = msg.m_msg->m_id;
        m_rxDrops.Add("receive queue is full", "receive queue is full (" + std::to_string(c_rxQueueMax) +
                                                   " messages): message " + std::to_string(id) + " dropped");
        m_proto->Send(Ws2VirtCh::MsgError(Ws2VirtCh::ErrKind::generic, L"receive queue is full", id));
        return;
    }
    m_rxDrops.End();
    m_rxQueue.push_back(msg);
    if (m_rxQueue.size() >= c_rxQueueHighWater && !m_rxQueueHolds) {
        m_rxQueueHolds = true;
        UpdateReceiveHold();
    }
    ProcessRxQueue();
}

void WsLeg::ProcessRxQueue() {
    ESS_ASSERT(m_pacing.m_rxDelayMs > 0);
    if (m_rxQueue.empty() || m_rxRunPending) return;
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - m_lastRx).count();
    if (elapsedMs < m_pacing.m_rxDelayMs) {
        ScheduleRxQueue(m_pacing.m_rxDelayMs - static_cast<int>(elapsedMs));
        return;
    }
    const Ws2VirtCh::Message msg = m_rxQueue.front();
    m_rxQueue.pop_front();
    if (m_rxQueue.size() <= c_rxQueueLowWater && m_rxQueueHolds) {
        m_rxQueueHolds = false;
        UpdateReceiveHold();
    }
    m_events->WsOnData(msg);
    m_lastRx = Now();
    if (!m_rxQueue.empty()) ScheduleRxQueue(m_pacing.m_rxDelayMs);
}

void WsLeg::ScheduleRxQueue(int delayMs) {
    m_rxRunPending = true;
    After(delayMs, [this] {
        m_rxRunPending = false;
        ProcessRxQueue();
    });
}

void WsLeg::DoDelayed(const boost::function<void()>& fn, int delayMs) {
    // Only sends under a transmit delay wait here; without one they leave at once.
    ESS_ASSERT(fn && delayMs > 0);
    // Timers due in the same millisecond fire in no set order: one queue keeps the order,
    // and every call waits the same delay, so the queue stays sorted by due time.
    m_delayed.push_back({Now() + std::chrono::milliseconds(delayMs), fn});
    if (!m_delayedRunPending) ScheduleDelayed(delayMs);
}

void WsLeg::RunDueDelayed() {
    m_delayedRunPending = false;
    const Clock::time_point now = Now();
    while (!m_delayed.empty() && m_delayed.front().m_due <= now) {
        const boost::function<void()> fn = std::move(m_delayed.front().m_fn);
        m_delayed.pop_front();
        fn();
    }
    if (m_delayed.empty()) return;
    // A timer may fire a little early: wait out the rest, rounded up.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_delayed.front().m_due - now).count();
    ScheduleDelayed(static_cast<int>(std::max<std::int64_t>(left, 1)));
}

void WsLeg::ScheduleDelayed(int delayMs) {
    m_delayedRunPending = true;
    After(delayMs, [this] { RunDueDelayed(); });
}

Clock::time_point WsLeg::Now() const { return m_timing.m_clock ? m_timing.m_clock() : Clock::now(); }

void WsLeg::After(int delayMs, const boost::function<void()>& fn) {
    if (m_timing.m_runDelayed) {
        m_timing.m_runDelayed(delayMs, fn);
    } else {
        RunDelayed(fn, delayMs, false);
    }
}

}  // namespace VelorinVdi::Common
