#pragma once

// The hub's side of the local WebSocket. It turns the events of a WebSocket transport into
// connection states and parsed messages for its owner, and gives the owner the protocol of
// the current connection to send with (Proto(): null until the first connection; a new one,
// numbering its own messages from 0, with every connection). A text that cannot be parsed is
// reported to the owner as ProtoErr each time and answered with one "bad_msg_format" error
// per connection (a client back inside the transport's reconnect window keeps its protocol
// but is a new connection; it is also told how many texts the window refused). Relayed data
// ("recv") the transport refuses is reported to the owner by its far-side ids. Both
// directions can be paced: received messages reach the owner at least the receive delay
// apart, in order; every sent message leaves the transmit delay after it was written. Lives
// on the owner's message thread; the transport must outlive it.
//
//     WsLeg leg(log, hub, &transport);              // pacing from the configuration
//     if (leg.Proto() != nullptr) leg.Proto()->Send(Ws2VirtCh::MsgTranspState(true, true, false));

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/function.hpp>

#include "ObLogV2/FailureRun.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/NotificationHandle.h"
#include "VelorinVdi/Common/IWsLegEvents.h"
#include "VelorinVdi/Common/IWsTransp.h"
#include "VelorinVdi/Common/RefusalRun.h"
#include "VelorinVdi/Common/Timing.h"
#include "VelorinVdi/Ws2VirtCh/Protocol.h"
#include "iCore/MsgObject.h"

namespace VelorinVdi::Common {

class WsLeg : public iCore::MsgObject {
public:
    struct Pacing {
        int m_rxDelayMs = 0;  // > 0: at most one received message per this many ms
        int m_txDelayMs = 0;  // > 0: every sent message waits this many ms
    };

    // Received messages that may wait for their turn while receiving is paced; one more is
    // answered with a "generic" error naming its id and dropped. Long before, at the
    // high-water mark, the leg stops reading from the peer until the low-water mark.
    static constexpr std::size_t c_rxQueueMax = 1000;
    static constexpr std::size_t c_rxQueueHighWater = 64;
    static constexpr std::size_t c_rxQueueLowWater = 16;

    // VelVdiWsRxDelayMs and VelVdiWsTxDelayMs of the bridge's configuration.
    static Pacing ConfiguredPacing();

    // Texts are read within the protocol's bounds, a text no longer than the largest message
    // the transport takes.
    WsLeg(const ObLogV2::Log& parent, IWsLegEvents& events, IWsTransp* transp);
    WsLeg(const ObLogV2::Log& parent, IWsLegEvents& events, IWsTransp* transp, const Pacing& pacing);
    // With the clock and timers that pace it.
    WsLeg(const ObLogV2::Log& parent, IWsLegEvents& events, IWsTransp* transp, const Pacing& pacing,
          const Timing& timing);
    ~WsLeg() override;

    IWsTransp& Transp() const { return *m_transp; }
    // The owner stops (true) or resumes (false) taking the peer's messages; the transport
    // stops reading while the owner or the leg's own receive queue holds it.
    void HoldReceive(bool hold);
    Ws2VirtCh::Protocol* Proto() const { return m_proto.get(); }

private:
    void OnTranspEvent(const IWsTransp::Event& ev);
    void SetState(IWsLegEvents::State state, const std::wstring& reason);
    void OnResumed(const IWsTransp::EvResumed& resumed);
    void OnRefused(const IWsTransp::EvRefused& refused);
    // Of texts refused as written to a connection that failed, the first ones up to the last
    // that the peer answered by its "id_orig" were handled: they are left out.
    std::size_t AnsweredBefore(const std::vector<ObWebSock::WsData>& texts) const;
    // A "send" from a peer that names the texts it answers: the "id_orig" it carries, if any.
    void NoteAnswer(const Ws2VirtCh::Message& msg);
    // A text written to the peer, while its answers have not shown that they name texts.
    void NoteWritten(std::string_view utf8);
    void ForgetAnswers();
    void OnText(const IWsTransp::EvData& data);
    void OnBadText(const std::wstring& text, const std::exception& e);
    void Queue(const Ws2VirtCh::Message& msg);
    void ProcessRxQueue();
    void ScheduleRxQueue(int delayMs);
    void UpdateReceiveHold();
    void DoDelayed(const boost::function<void()>& fn, int delayMs);
    void RunDueDelayed();
    void ScheduleDelayed(int delayMs);
    std::chrono::steady_clock::time_point Now() const;
    void After(int delayMs, const boost::function<void()>& fn);

    ObLogV2::Log m_log;
    IWsLegEvents* m_events;
    IWsTransp* m_transp;
    std::unique_ptr<Ws2VirtCh::Protocol> m_proto;
    Utils::NotificationHandle m_handle;
    bool m_protoErrSent = false;
    bool m_disconnected = false;  // reported Disconnected since the last Connected
    const Pacing m_pacing;
    const Timing m_timing;
    std::chrono::steady_clock::time_point m_lastRx;
    std::deque<Ws2VirtCh::Message> m_rxQueue;
    // One delayed run at a time takes the queue on, however many messages wait.
    bool m_rxRunPending = false;
    bool m_ownerHolds = false;
    bool m_rxQueueHolds = false;
    bool m_receiveHeld = false;  // as last told to the transport
    struct Delayed {
        std::chrono::steady_clock::time_point m_due;
        boost::function<void()> m_fn;
    };
    // Sends held by the transmit delay, in the order written.
    std::deque<Delayed> m_delayed;
    bool m_delayedRunPending = false;
    // A text the peer sent is payload: whole texts go to this debug-level tag only.
    ObLogV2::Tag m_tagBadMsg{"BadMsg", 16};
    // The peer decides how often these happen: one line per run (a run of bad texts ends
    // with a good one or with the connection).
    ObLogV2::FailureRun m_badTexts{m_log, ObLogV2::TagWarning()};
    ObLogV2::FailureRun m_rxDrops{m_log, ObLogV2::TagWarning()};
    ObLogV2::FailureRun m_textsWithoutProto{m_log, ObLogV2::TagWarning()};
    // The "id_orig"s of the peer's latest answers, for a peer that names by them the texts it
    // answers (IWsTransp::PeerAnswersNameTheirTexts): the connection's last c_answersKept.
    static constexpr std::size_t c_answersKept = 65536;
    std::deque<std::int64_t> m_answerOrder;
    std::unordered_multiset<std::int64_t> m_answers;
    // Such a peer's answers count only once the connection has shown them: one named the
    // "id_orig" of a text written to it. Until then the origin ids of its latest texts
    // (c_writtenKept) are kept to tell.
    static constexpr std::size_t c_writtenKept = 4096;
    bool m_answersShown = false;
    std::deque<std::int64_t> m_writtenOrder;
    std::unordered_multiset<std::int64_t> m_written;
    // A run of refusals ends with the connection it met.
    RefusalRun m_refusals{m_log, "Texts to the peer are refused"};
};

}  // namespace VelorinVdi::Common
