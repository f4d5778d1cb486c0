#pragma once

// The hub's side of the link to the far side of the remote desktop connection. It owns the
// media-bridge-control transport, which the run mode's factory makes, and the tunnel's
// endpoint over it; it refuses to send while the transport is not connected and hands every
// received packet and every state change to its owner. Each connection starts reading at a
// packet's start: what an ended one left of an unfinished packet is dropped (and logged).
// The virtual-desktop side marks the first status of each connection with a context magic,
// with which it can switch on the endpoint side's debug logging. Each side tells the other
// how many Data records it has taken from the connection (DataTaken, after each received
// chunk that completed any); the Data written that the far side has not counted when the
// connection ends are handed to the owner (VchDataLost), so that their "send"s are answered
// and never written again. No message object: it runs
// on the hub's thread, called by the hub and by the transport, which the factory makes on
// that thread.
//
//     VdiLeg leg(isServer, log, hub, [](ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& ev) {...});
//     if (!leg.Send(VirtChTunnel::RemoteSideStatus{...})) ...  // refused: logged with the reason

#include <cstddef>
#include <cstdint>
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
#include "VelorinVdi/Common/TranspResult.h"
#include "VelorinVdi/VirtChTunnel/VirtChProto.h"

namespace VelorinVdi::Common {

// The context magic: a RemoteSideStatus whose contextToDispatch has this top byte asks the
// endpoint side for debug logging (bit 0) and the extended-version notice (bit 1).
inline constexpr std::uint32_t c_contextMagic = 0xA2000000;
inline constexpr std::uint32_t c_contextMagicMask = 0xFF000000;
inline constexpr std::uint32_t c_contextMagicDebug = 1;
inline constexpr std::uint32_t c_contextMagicExtVersion = 2;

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
        const std::string reason = CheckTransp();
        if (!reason.empty()) {
            m_refusals.Add("Can't send", "Can't send '" + Platform::TypeNameOf<T>() + "': " + reason);
            return false;
        }
        m_refusals.End();
        const MbProtocol::ContextId context(ContextToDispatch(std::is_same_v<T, VirtChTunnel::RemoteSideStatus>));
        ESS_ASSERT(m_proto);
        m_lastWritten = 0;
        m_proto->Endpoint().Send(context, MbProtocol::ContextId(0), object);
        if (m_lastWritten == 0) return false;  // refused by SendRaw, logged there
        if constexpr (std::is_same_v<T, VirtChTunnel::Data>) m_sentData.Written(object.m_id, m_lastWritten);
        return true;
    }

    // Why nothing can be sent now ("no transp", "transp is not connected"), or empty.
    std::string CheckTransp();
    // The transport's record; without one {FatalError, "transport is not created"}.
    MediaBridgeControl::TranspStateInfo GetTranspInfo();
    // Stops (true) or resumes (false) taking packets from the far side: the link then
    // stops reading, and the far side's sends back up.
    void HoldReceive(bool hold);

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
    void ConnectionEnded(const MediaBridgeControl::TranspStateInfo& info);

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
    SentDataTrack m_sentData;         // Data written to this connection, not counted taken yet
    std::uint64_t m_dataTaken = 0;    // Data received on this connection and handed to the owner
    std::uint64_t m_dataTakenTold = 0;
};

}  // namespace VelorinVdi::Common
