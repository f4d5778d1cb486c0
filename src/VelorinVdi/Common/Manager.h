#pragma once

// The hub of the bridge: joins the WebSocket leg (the local peer's JSON messages) and the
// channel leg (tunnel records to the far side). It relays "send" payloads to the far side
// and far-side data back as "recv", answers "request_info", stops its thread on
// "request_exit", keeps the peer told of the channel with "transport_state" (and, on the
// virtual-desktop side, "status"), tells the far side whether its own peer is connected,
// drops outgoing payloads that match the configured filter, answers a payload too large for
// the far side's packet reader with an error instead of sending it, and serves the external
// command "vchSendData". Nothing is dropped for want of room: while one leg's sends back
// up, the hub stops reading from the other leg, so the sender there slows down. A loss of
// the channel shorter than VelVdiDiscDelayMs is shown to the peer as "resuming". Far-side
// data for a peer that is not connected waits, on the endpoint side, in a bounded queue for
// the media process to connect, and goes out first, in order, when it does; data that
// cannot wait, be carried or be delivered is refused back to the far side, which answers
// the "send" it came from with an error (a far side that does not know refusals hears
// nothing: it is only logged). Received data counts as taken only once it is handed to the
// peer's socket or refused; what still waits when the link ends, from a far side that
// answers what it did not hear counted, is dropped, never delivered after that answer.
// A "send" whose data is above the end-to-end limit
// or cannot be carried exactly is answered with an error at once. The hub's own answers never
// pass the mark of the peer's queue: beyond it they wait in the hub (an id each), with the
// hub's other messages behind them, and go as the peer drains; meanwhile the peer's reading
// is held, as while the channel's sends back up, and so is the channel's, as for its data. A
// link's end answers every send the far side had not counted so, tens of thousands at a
// time, at the pace the peer takes them.
// A message object: made, used and destroyed on one thread.
//
//     Manager hub(ManagerEnv{true, log, &wsSrv, transpFactory, printStatus, {}, 10125});
//     // ... the thread runs until "request_exit" stops it

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/regex_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "MbProtocol/MbPacket.h"
#include "MediaBridgeControl/MbcTransport.h"
#include "ObLogV2/FailureRun.h"
#include "ObLogV2/ObLogTagV2.h"
#include "VdiCommon/VdiInfo.h"
#include "VelorinVdi/Common/DataWaitQueue.h"
#include "VelorinVdi/Common/HeldAnswers.h"
#include "VelorinVdi/Common/IVdiLegEvents.h"
#include "VelorinVdi/Common/IWsLegEvents.h"
#include "VelorinVdi/Common/ManagerEnv.h"
#include "VelorinVdi/Common/RefusalRun.h"
#include "VelorinVdi/Common/Timing.h"
#include "VelorinVdi/Ws2VirtCh/Messages.h"
#include "iCore/MsgObject.h"

namespace VelorinVdi::ExtCmd {
class ExtCmdHandler;
}

namespace VelorinVdi::Common {

class VdiLeg;
class WsLeg;

class Manager : public iCore::MsgObject, public IWsLegEvents, public IVdiLegEvents {
public:
    // On the thread that will own the hub; makes both legs (calling the factory at once).
    explicit Manager(const ManagerEnv& env);
    // With the clock and timers of the hub and its WebSocket leg (the resuming delay, pacing).
    Manager(const ManagerEnv& env, const Timing& timing);
    ~Manager() override;

    // IWsLegEvents
    void WsState(const IWsLegEvents::StateInfo& info) override;
    void WsOnData(const Ws2VirtCh::Message& msg) override;
    void WsBacklog(bool full) override;
    void WsDataRefused(const std::vector<std::int64_t>& originIds, const std::wstring& reason) override;
    // IVdiLegEvents
    void VchState(const MediaBridgeControl::TranspStateInfo& info) override;
    void VchPack(const MbProtocol::Packet& packet) override;
    void VchBacklog(bool full) override;
    void VchDataLost(const std::vector<std::int64_t>& ids, const std::wstring& reason) override;
    void VchUncountedAnswered(std::uint64_t connection) override;

    // "vchSendData <data> [repeatCount]": the data as that many "send" messages; a count
    // below 1 or above VelVdiVchSendDataMaxRepeat throws.
    std::wstring ExtCmdVchSendData(const std::vector<std::wstring>& args);

    // The local peer will not connect (the media process cannot start, or its relaunches
    // gave up): the data waiting for it, and any that comes before a peer connects, is
    // refused with this reason.
    void LocalPeerLost(const std::wstring& reason);
    // The bridge ends by a failure: the desktop application gets an "error" (generic) with info.
    // False when no application's connection is there to take it.
    bool TellFailure(const std::wstring& info);
    // The peer's "request_exit" ends the bridge this way, with the reason for the peer's close
    // frame (the run mode then answers what it has read before it closes); unset: the hub
    // closes the peer's connection and stops its thread at once.
    void SetExitFn(const boost::function<void(const std::string&)>& fn) { m_exitFn = fn; }
    // Nothing of the bridge's is in flight at this hub: every Data record written to the link
    // counted or refused by the far side, no refusal waiting for the far side's word, no
    // received record waiting for the peer or for its text to be written. An end waits for it.
    bool Settled() const;
    // When the local peer's last message came (the hub's start before the first).
    std::chrono::steady_clock::time_point LastPeerMessage() const { return m_lastPeerMessage; }

    // The longest the channel's backlog holds the peer's reading: well below the time a
    // keep-alive client waits for its ping's answer (20 s for Python's websockets).
    static constexpr int c_peerHoldMaxMs = 10000;
    // What the peer's sends may add to the channel's queue while it is read on: half the bound
    // at which a TCP link's queue fails its connection (ObNet::TcpSocket::c_maxQueuedBytes).
    static constexpr std::size_t c_readOnMaxBytes = 32 * 1024 * 1024;

private:
    void ProcessSend(const Ws2VirtCh::MsgSend& msg);
    void SendRequestInfo();
    template <class T>
    void SendToPeer(const T& msg);
    void SendVdiStatus(const boost::optional<VdiCommon::VdiInfo>& info);
    void SendTranspState(bool onlyIfConnected);
    void UpdateTranspState(bool prevRemoteConnected);
    void EndResuming(unsigned generation);
    bool IsVchConnected();
    void SendRemoteSideStatus();
    void OnWsConnected();
    void MarkLink();
    void DataWithoutPeer(const VirtChTunnel::Data& data, const ReceivedData& received);
    void Deliver(const VirtChTunnel::Data& data, const ReceivedData& received);
    void DeliverWaiting();
    // Data handed to the peer's transport counts as done once its text has left this process.
    void DataWritten();
    // received: the record refused, when it is one the channel leg still counts; runReason:
    // the reason its run of refusals goes by, when reason holds figures that change (empty:
    // reason).
    void RefuseData(std::int64_t id, const std::wstring& reason, const ReceivedData& received = {},
                    const std::wstring& runReason = {});
    // Why there is no peer, with the error that ended the last one (a peer cut for not
    // reading, say) when there was one.
    std::wstring NoPeerReason(const std::wstring& text) const;
    void RefuseSend(std::int64_t id, const std::wstring& reason);
    // Answers the sends with an error each, in order, as the peer's queue has room.
    void AnswerSends(const std::vector<std::int64_t>& ids, const std::wstring& reason);
    void WriteRefusal(std::int64_t id, const std::wstring& reason);
    // A message of the hub's own: at once, or behind the answers that wait.
    void SendHubMessage(const boost::function<void()>& write);
    // Writes what waits until the peer's queue is at its mark.
    void SendHeldAnswers();
    void DropHeldAnswers(std::string_view why);
    // The peer's reading, held while the channel's sends back up or answers wait.
    void UpdatePeerHold();
    // The WebSocket's texts for the peer reached their mark (full) or drained: the channel
    // leg's receiving and the hub's answers wait meanwhile; line: the hold's own (the first of
    // a run is written).
    void PeerBacklog(bool full, std::string_view line);
    // Asked after each text handed to the peer's transport.
    void PeerAtMark();
    void HoldChannel(bool hold, std::string_view line);
    // The channel's backlog numbered so has held the peer for c_peerHoldMaxMs.
    void ReadPeerOn(unsigned backlog);
    // Once the channel has gone c_holdRunQuietMs without a hold, the run of holds is over:
    // its count and its end are written.
    void CheckHoldRunAfter(int delayMs);
    void NoteRefusal();
    void CheckRefusalRunsAfter(int delayMs);
    // Runs fn on this thread after delayMs (by the timing's timers when it has them).
    void RunAfter(int delayMs, const boost::function<void()>& fn);
    std::chrono::steady_clock::time_point Now() const;
    // The hub's clock for the runs of the log (the steady clock's when the timing has none).
    ObLogV2::FailureRun::Clock RunClock() const;

    // A run of holds ends once the channel has gone this long without one.
    static constexpr int c_holdRunQuietMs = 10000;
    // While a run goes on, its count is written at most this often.
    static constexpr std::chrono::seconds c_holdRunPeriod{60};
    // The runs of refused sends and data end once none has come for this long.
    static constexpr int c_refusalRunQuietMs = 10000;


    const ManagerEnv m_env;
    const bool m_isServer;
    ObLogV2::Log* const m_log;
    std::unique_ptr<WsLeg> m_wsLeg;
    std::unique_ptr<VdiLeg> m_vdiLeg;
    bool m_remoteConnected = false;
    bool m_channelHeld = false;  // as last told to the channel leg
    bool m_peerFull = false;     // the peer's queue is at its mark: no drain told since
    bool m_vchBacklog = false;   // the channel's sends back up
    unsigned m_vchBacklogGeneration = 0;  // numbers the backlogs: a later one's hold is its own
    // The channel's backlog has held the peer for c_peerHoldMaxMs: it is read on, its sends
    // queued for the channel up to c_readOnMaxBytes (m_readOnBytes so far) and refused past them
    // until the backlog drains.
    bool m_readingOn = false;
    std::size_t m_readOnBytes = 0;
    // The hub's texts for the peer that wait for room in its queue.
    HeldAnswers m_heldAnswers;
    int m_zipSizeThreshold;
    boost::shared_ptr<const boost::wregex> m_txFilter;  // null: no filter
    std::unique_ptr<ExtCmd::ExtCmdHandler> m_extCmdHandler;
    int m_discDelayMs;
    const Timing m_timing;
    bool m_resuming = false;
    bool m_savedRemoteConnected = false;
    // Numbers the resuming periods: the delay of an ended period leaves a later one alone.
    unsigned m_resumingGeneration = 0;
    DataWaitQueue m_waiting;
    std::deque<ReceivedData> m_waitingReceived;  // beside m_waiting, one for each record
    // Handed to the peer's transport as its text numbered so, not written yet: a crash now
    // would lose it, so the far side may not count it taken.
    struct UnwrittenData {
        std::uint64_t m_text = 0;
        ReceivedData m_received;
    };
    std::deque<UnwrittenData> m_unwrittenData;
    bool m_dataWrittenPosted = false;
    // Set while no local peer is to come: data is refused, not held.
    std::optional<std::wstring> m_peerLost;
    // The error that ended the last peer's connection, until a peer connects.
    std::optional<std::wstring> m_peerError;
    // The leg reported its peer gone: the transport may still count itself connected until it
    // tells its loss, and the leg reports each end once.
    bool m_wsDown = false;
    // What a peer or the far side sends decides how often these happen: one line per run.
    ObLogV2::FailureRun m_filterDrops{*m_log, ObLogV2::TagWarning()};
    // A run of refusals for one reason is one line however many sends or data pass between.
    RefusalRun m_refusedSends{*m_log, "Send is refused", RunClock()};
    RefusalRun m_refusedData{*m_log, "Data is refused", RunClock()};
    ObLogV2::FailureRun m_peerErrors{*m_log, ObLogV2::TagWarning()};  // bad texts, sends without a protocol
    ObLogV2::FailureRun m_unknown{*m_log, ObLogV2::TagWarning()};     // messages and packets of no known kind
    // Holds of the channel for the peer's backlog: one line per run of them.
    ObLogV2::FailureRun m_channelHolds{*m_log, ObLogV2::TagInfo(), RunClock(), c_holdRunPeriod};
    std::chrono::steady_clock::time_point m_lastDrain;
    bool m_holdRunCheckArmed = false;
    std::chrono::steady_clock::time_point m_lastRefusal;
    std::chrono::steady_clock::time_point m_lastPeerMessage = Now();
    boost::function<void(const std::string&)> m_exitFn;
    bool m_refusalCheckArmed = false;
};

}  // namespace VelorinVdi::Common
