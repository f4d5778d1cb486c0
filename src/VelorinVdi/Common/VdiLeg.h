#pragma once

// The hub's side of the link to the far side of the remote desktop connection. It owns the
// media-bridge-control transport, which the run mode's factory makes, and the tunnel's
// endpoint over it; it refuses to send while the transport is not connected and hands every
// received packet and every state change to its owner. Each connection starts reading at a
// packet's start: what an ended one left of an unfinished packet is dropped (and logged).
// The virtual-desktop side marks the first status of each connection with a context magic,
// with which it can switch on the endpoint side's debug logging. Both sides mark it too with
// c_contextMagicCounts: "this side knows DataTaken and DataRefused". Only towards a far side
// that marked its status so (or sent such a record) do those records go: each side then
// tells the other how many Data records it has taken from the connection (DataTaken, after
// each received chunk that completed any, and as the owner finishes held ones), and the Data
// written that such a far side has not counted when the connection ends are handed to the
// owner (VchDataLost), so that their "send"s are answered and never written again. A far
// side whose first status of a connection lacks the mark (one built before these records)
// is written to as before: no such record, nothing kept of the Data written to it, and
// nothing answered at the end for want of a count. One rule for a far side that changes its
// word: should it later mark a status or send either record after all, it counts from then
// on, both ways; what was written to it and refused before stays as towards a far side that
// does not count. Until the far side has said either, a record the owner refuses is neither
// answered nor counted taken: its refusal waits for the far side's first status (or the
// connection's end, which the far side answers itself); and the Data written to it are kept
// up to a bound (c_unsaidKeptMax records, SentDataTrack::c_keptBytesMax of their packets),
// past which Send refuses a Data record until the far side has said which it is, so that no
// record is forgotten while its answer may still be owed.
// No message object: it runs on the hub's thread, called by the hub and by the transport,
// which the factory makes on that thread.
//
//     VdiLeg leg(isServer, log, hub, [](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& ev) {...});
//     if (!leg.Send(VirtChTunnel::RemoteSideStatus{...})) ...  // refused: logged with the reason

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>

#include <boost/core/noncopyable.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "ESS/Assert.h"
#include "MbProtocol/MbIds.h"
#include "MediaBridgeControl/MbcTransport.h"
#include "ObLogV2/FailureRun.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Platform/TypeName.h"
#include "VdiCommon/VdiInfo.h"
#include "VelorinVdi/Common/IVdiLegEvents.h"
#include "VelorinVdi/Common/SentDataTrack.h"
#include "VelorinVdi/Common/TakenDataCount.h"
#include "VelorinVdi/Common/TranspResult.h"
#include "VelorinVdi/VirtChTunnel/VirtChProto.h"

namespace VelorinVdi::Common {

// The context magic: a RemoteSideStatus whose contextToDispatch has this top byte asks the
// endpoint side for debug logging (bit 0) and the extended-version notice (bit 1).
inline constexpr std::uint32_t c_contextMagic = 0xA2000000;
inline constexpr std::uint32_t c_contextMagicMask = 0xFF000000;
inline constexpr std::uint32_t c_contextMagicDebug = 1;
inline constexpr std::uint32_t c_contextMagicExtVersion = 2;
// Set by both sides: the sender knows DataTaken and DataRefused. A receiver built before them
// ignores the bit, as it ignores every bit but the two above.
inline constexpr std::uint32_t c_contextMagicCounts = 4;

class VdiLeg : public MediaBridgeControl::IMbcTranspEvents, public VirtChTunnel::IOwner, boost::noncopyable {
public:
    using TranspFn = boost::function<TranspResult(ObLogV2::Log&, MediaBridgeControl::IMbcTranspEvents&)>;

    // Whether this machine holds a debug marker (the context magic asks for debug logging
    // then, and a received one may write a plain log file).
    using DebugMarkerFn = boost::function<bool()>;

    // Calls transpFn at once (an empty one is a fatal assertion). Without debugMarker the
    // markers of the process count: "debug.mode" beside the executable, the module-debug
    // marker beside the application's data folder.
    VdiLeg(bool isServer, ObLogV2::Log& parent, IVdiLegEvents& events, const TranspFn& transpFn,
           const DebugMarkerFn& debugMarker = {});
    ~VdiLeg() override;

    // False, logged with the reason, when nothing can be sent; nothing is queued. An object
    // too large for the far side's reader throws MbProtocol::PayloadTooLarge, nothing sent.
    template <class T>
    [[nodiscard]] bool Send(const T& object) {
        m_lastRefusal.clear();
        if constexpr (std::is_same_v<T, VirtChTunnel::DataRefused> || std::is_same_v<T, VirtChTunnel::DataTaken>) {
            if (m_farSide != FarCounting::Counts) {
                m_lastRefusal = "the far side has not said that it counts";  // it would take it for a bad packet
                return false;
            }
        }
        const std::string reason = CheckTransp();
        if (!reason.empty()) {
            m_refusals.Add("Can't send", "Can't send '" + Platform::TypeNameOf<T>() + "': " + reason);
            m_lastRefusal = reason;
            return false;
        }
        // A run of refusals ends where a packet is written (SendRaw): one past the bound of
        // what waits for the far side's word is refused there.
        const MbProtocol::ContextId context(ContextToDispatch(std::is_same_v<T, VirtChTunnel::RemoteSideStatus>));
        ESS_ASSERT(m_proto);
        m_lastWritten = 0;
        m_writingData = std::is_same_v<T, VirtChTunnel::Data>;
        m_proto->Endpoint().Send(context, MbProtocol::ContextId(0), object);
        m_writingData = false;
        if (m_lastWritten == 0) return false;  // refused by SendRaw, logged there
        if constexpr (std::is_same_v<T, VirtChTunnel::Data>) m_sentData.Written(object.m_id, m_lastWritten);
        return true;
    }

    // Why nothing can be sent now ("no transp", "transp is not connected", with ": " and the
    // transport's WhyNoLink when it says one), or empty.
    std::string CheckTransp();
    // Why the last Send that returned false refused its object.
    const std::string& LastRefusal() const { return m_lastRefusal; }
    // The transport's record; without one {FatalError, "transport is not created"}.
    MediaBridgeControl::TranspStateInfo GetTranspInfo();
    // Stops (true) or resumes (false) taking packets from the far side: the link then
    // stops reading, and the far side's sends back up.
    void HoldReceive(bool hold);

    // The Data record the owner is being handed (inside VchPack; none elsewhere).
    ReceivedData CurrentData() const { return m_currentData; }
    // The owner is done with a received Data record: handed to its peer's socket, or refused
    // back. Only then does the far side hear it counted as taken: at the end of the received
    // chunk, or outside one at TellTaken. One of an ended connection changes nothing.
    void DataDone(const ReceivedData& data);
    // The owner refuses a received Data record (or one of its peer's transport, without a
    // number): towards a far side that counts the refusal goes to it, and the record is done
    // with; towards one that does not, it is only done with. While the far side has not said
    // which it is, both wait for its word: done with unanswered, the record would be counted
    // taken by the next count, and its "send" never answered.
    void RefuseData(const VirtChTunnel::DataRefused& refused, const ReceivedData& data);
    // Tells the far side the count now, unless a received chunk is being taken apart (its end
    // tells it): after the owner finished records outside one, once for all of them.
    void TellTaken();
    // The first status of the current connection has gone out (with the context magic).
    bool StatusSent() const { return m_magicSent; }
    // The Data records written to this connection kept until the far side counts them.
    std::size_t TrackedData() const { return m_sentData.Kept(); }
    // Refusals waiting for the far side to say whether it counts.
    std::size_t HeldRefusals() const { return m_heldRefusals.size(); }

    // The most refusals that wait for the far side's word; past it the oldest is done with
    // unanswered. A far side of ours says it with its first status, before its first Data.
    static constexpr std::size_t c_heldRefusalsMax = 4096;
    // The most Data records kept for a far side that has not said whether it counts (about
    // 200 KiB); past it Send refuses Data until it has. Should it then say it counts, their
    // answers at the link's end go to the peer as it takes them, as every such answer does.
    // A far side of ours says it as the link comes up, far below it; one built before the
    // counts sends no status while its application is absent, and drops what it gets
    // meanwhile.
    static constexpr std::size_t c_unsaidKeptMax = 8192;

private:
    // MediaBridgeControl::IMbcTranspEvents
    void OnStateChanged() override;
    void OnRecvData(const Utils::ByteArray& data) override;
    void OnSendBacklog(bool full) override { m_events.VchBacklog(full); }
    // VirtChTunnel::IOwner
    void OnPacket(const MbProtocol::Packet& packet) override;
    void SendRaw(const Utils::ByteArray& packet) override;

    std::uint32_t ContextToDispatch(bool isStatus);
    void OnContextMagic(std::uint32_t magic);
    // Feeds the endpoint; false when it threw (logged).
    bool PutData(const Utils::ByteArray& data);
    void DropPartialPacket();
    void TellDataTaken();
    void OnFarStatus(std::uint32_t context);
    // Why a Data packet this long cannot be written to a far side that has not said whether
    // it counts, or empty.
    std::string CheckUnsaidRoom(std::size_t packetBytes) const;
    void FarSideCounts();
    void FarSideDoesNotCount();
    void ConnectionEnded(const MediaBridgeControl::TranspStateInfo& info);

    // What the far side of the current connection said of DataTaken and DataRefused.
    enum class FarCounting { Unknown, Counts, DoesNotCount };
    struct HeldRefusal {
        VirtChTunnel::DataRefused m_refused;
        ReceivedData m_data;
    };

    const bool m_isServer;
    const DebugMarkerFn m_debugMarker;
    ObLogV2::Log m_log;
    // A peer's garbage or a long cut is one warning per run, not one per packet.
    ObLogV2::FailureRun m_badPackets{m_log, ObLogV2::TagWarning()};
    ObLogV2::FailureRun m_refusals{m_log, ObLogV2::TagWarning()};
    IVdiLegEvents& m_events;

public:
    // What the factory detected; read by the hub.
    boost::optional<VdiCommon::VdiInfo> m_vdiInfo;

private:
    boost::shared_ptr<MediaBridgeControl::IMbcTransp> m_transp;
    std::unique_ptr<VirtChTunnel::VirtChProto> m_proto;
    bool m_magicSent = false;
    bool m_extNoticeLogged = false;
    bool m_debugModeSet = false;
    bool m_connected = false;         // the transport's last state was Connected
    std::size_t m_lastWritten = 0;    // bytes of the packet SendRaw handed on last (0: refused)
    bool m_writingData = false;       // Send is handing SendRaw a Data record
    std::string m_lastRefusal;        // why Send last returned false
    SentDataTrack m_sentData;         // Data written to this connection, not counted taken yet
    FarCounting m_farSide = FarCounting::Unknown;
    bool m_farStatusSeen = false;     // a status has come on this connection
    std::deque<HeldRefusal> m_heldRefusals;  // while m_farSide is Unknown
    bool m_heldOverflowLogged = false;       // on this connection
    std::uint64_t m_connection = 1;   // numbers the connections, for ReceivedData
    TakenDataCount m_taken;           // Data received on this connection, and those done with
    std::uint64_t m_dataTakenTold = 0;
    ReceivedData m_currentData;
    bool m_inReceive = false;         // a received chunk is being taken apart: one count after it
};

}  // namespace VelorinVdi::Common
