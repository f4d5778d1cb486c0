#include "VelorinVdi/Common/VdiLeg.h"

#include <utility>

#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/DebugMode.h"
#include "AppUtils/LogSetup.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/PlatformInfo.h"

namespace VelorinVdi::Common {

namespace {

using MediaBridgeControl::TranspState;
using MediaBridgeControl::TranspStateInfo;

// A marker on this machine: the debug marker beside the executable, or the module-debug
// marker beside the application's data folder.
bool LocalDebugMarker() {
    return AppUtils::IsDebugMode() || AppUtils::HasModuleDebugMarker(AppUtils::AppSetupInstance()->m_paths.m_appFolder);
}

}  // namespace

VdiLeg::VdiLeg(bool isServer, ObLogV2::Log& parent, IVdiLegEvents& events, const TranspFn& transpFn,
               const DebugMarkerFn& debugMarker)
    : m_isServer(isServer),
      m_debugMarker(debugMarker ? debugMarker : DebugMarkerFn(&LocalDebugMarker)),
      m_log(parent, "VdiLeg", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_events(events) {
    ESS_ASSERT(transpFn);
    TranspResult result = transpFn(m_log, *this);
    m_vdiInfo = result.m_vdiInfo;
    m_transp = result.m_transp;
    if (m_vdiInfo) {
        m_log.Add(ObLogV2::TagInfo(), L"VDI info: {}", m_vdiInfo->ToString());
    } else {
        // A link of its own (TCP, as the shipped main job has) needs no virtual desktop; only
        // a leg left without any link is a fault.
        m_log.Add(m_transp ? ObLogV2::TagInfo() : ObLogV2::TagWarning(), "VDI is not detected, transp {}",
                  static_cast<const void*>(m_transp.get()));
    }
    if (m_transp) {
        m_proto = std::make_unique<VirtChTunnel::VirtChProto>(*this, m_isServer, m_log);
        m_connected = m_transp->GetTranspInfo().m_state == TranspState::Connected;
    }
}

// The endpoint first (it may hold a partly received packet), then the link under it.
VdiLeg::~VdiLeg() {
    m_proto.reset();
    m_transp.reset();
}

std::string VdiLeg::CheckTransp() {
    if (!m_transp) return "no transp";
    if (m_transp->GetTranspInfo().m_state == TranspState::Connected) return {};
    // Why the link may not come for a while, when the transport knows, goes to the sender too.
    const std::wstring why = m_transp->WhyNoLink();
    if (why.empty()) return "transp is not connected";
    return "transp is not connected: " + Utils::WideToUtf8(why);
}

TranspStateInfo VdiLeg::GetTranspInfo() {
    if (!m_transp) return {TranspState::FatalError, L"transport is not created", {}};
    return m_transp->GetTranspInfo();
}

void VdiLeg::HoldReceive(bool hold) {
    if (m_transp) m_transp->HoldReceive(hold);
}

std::uint32_t VdiLeg::ContextToDispatch(bool isStatus) {
    if (!isStatus || m_magicSent) return 0;
    m_magicSent = true;
    const bool debug = m_isServer && m_debugMarker();
    return c_contextMagic | c_contextMagicCounts | (debug ? c_contextMagicDebug : 0);
}

void VdiLeg::SendRaw(const Utils::ByteArray& packet) {
    std::string reason = CheckTransp();
    if (reason.empty() && m_writingData) reason = CheckUnsaidRoom(packet.Size());
    if (!reason.empty()) {
        m_refusals.Add("Can't send", "Can't send: " + reason);
        m_lastRefusal = reason;
        return;
    }
    m_refusals.End();
    m_transp->SendData(packet);
    m_lastWritten = packet.Size();
}

void VdiLeg::OnPacket(const MbProtocol::Packet& packet) {
    if (packet.As<VirtChTunnel::RemoteSideStatus>() != nullptr) OnFarStatus(packet.Header().contextToDispatch.Value());
    m_badPackets.End();
    if (const auto taken = packet.As<VirtChTunnel::DataTaken>()) {
        FarSideCounts();
        m_sentData.Taken(taken->m_count);
        return;
    }
    if (const auto refused = packet.As<VirtChTunnel::DataRefused>()) {
        FarSideCounts();
        m_sentData.Refused(refused->m_id);  // answered by the refusal, not again at the end
    }
    if (!packet.As<VirtChTunnel::Data>()) {
        m_events.VchPack(packet);
        return;
    }
    m_currentData = ReceivedData{m_connection, m_taken.Received()};
    m_events.VchPack(packet);
    m_currentData = ReceivedData{};
}

// A far side of ours marks the first status of each connection; one built before the counts
// marks none of them, or only with the bits it knows: its first status says that it does not
// count.
void VdiLeg::OnFarStatus(std::uint32_t context) {
    const bool first = !std::exchange(m_farStatusSeen, true);
    const bool magic = (context & c_contextMagicMask) == c_contextMagic;
    if (magic && (context & c_contextMagicCounts) != 0) {
        FarSideCounts();
    } else if (first) {
        FarSideDoesNotCount();
    }
    if (magic && !m_isServer) OnContextMagic(context);
}

// Until its word, every record written to it is kept for its count or the link's end; past
// the bound one more would be forgotten (or make an older one count as taken): refused, it
// is answered at once, and never twice.
std::string VdiLeg::CheckUnsaidRoom(std::size_t packetBytes) const {
    if (m_farSide != FarCounting::Unknown) return {};
    if (m_sentData.Kept() < c_unsaidKeptMax && m_sentData.Fits(packetBytes)) return {};
    return "the far side has not said whether it counts the data records it takes: " +
           std::to_string(m_sentData.Kept()) + " written to it wait for its word";
}

// Such a far side says so at the start of each connection; one that sends the records knows
// them too. The refusals that waited for its word go first, then the count that covers them.
// One that said it does not count and now says it does counts from now on: the records
// written from now on are kept for its count; those written and refused before stay as
// towards a far side that does not count (the count now told covers those refusals too).
void VdiLeg::FarSideCounts() {
    if (m_farSide == FarCounting::Counts) return;
    if (m_farSide == FarCounting::DoesNotCount) {
        m_sentData.KeepFromNow();
        m_log.Add(ObLogV2::TagWarning(),
                  "The far side counts the data records it takes after its first status said it does not: {} written "
                  "to it before are not kept for an answer at the link's end",
                  m_sentData.Unkept());
    } else {
        m_log.Add(ObLogV2::TagInfo(), "The far side counts the data records it takes");
    }
    m_farSide = FarCounting::Counts;
    for (const HeldRefusal& held : std::exchange(m_heldRefusals, {})) {
        static_cast<void>(Send(held.m_refused));  // refused only with the link down, which ends the count
        DataDone(held.m_data);
    }
    if (!m_inReceive) TellDataTaken();
}

// It never answers what it got, nor hears our answers: nothing it was written is kept for an
// answer at the link's end, and refusals only finish their records.
void VdiLeg::FarSideDoesNotCount() {
    if (m_farSide != FarCounting::Unknown) return;
    m_farSide = FarCounting::DoesNotCount;
    m_log.Add(ObLogV2::TagInfo(), "The far side does not count the data records it takes");
    m_sentData.KeepNone();
    for (const HeldRefusal& held : std::exchange(m_heldRefusals, {})) DataDone(held.m_data);
}

void VdiLeg::DataDone(const ReceivedData& data) {
    if (data.m_connection == m_connection) m_taken.Done(data.m_number);
}

void VdiLeg::RefuseData(const VirtChTunnel::DataRefused& refused, const ReceivedData& data) {
    if (m_farSide == FarCounting::Counts) {
        static_cast<void>(Send(refused));  // not sent with the link down: the far side answers it then
    } else if (m_farSide == FarCounting::Unknown && CheckTransp().empty()) {
        m_heldRefusals.push_back({refused, data});
        if (m_heldRefusals.size() <= c_heldRefusalsMax) return;
        if (!std::exchange(m_heldOverflowLogged, true)) {
            m_log.Add(ObLogV2::TagWarning(),
                      "The far side has not said whether it counts data records: past {} refusals waiting for its "
                      "word, the oldest are counted taken unanswered",
                      c_heldRefusalsMax);
        }
        DataDone(m_heldRefusals.front().m_data);
        m_heldRefusals.pop_front();
        return;
    }
    DataDone(data);
}

void VdiLeg::TellTaken() {
    if (!m_inReceive) TellDataTaken();
}

void VdiLeg::OnContextMagic(std::uint32_t magic) {
    if ((magic & c_contextMagicExtVersion) != 0 && !m_extNoticeLogged) {
        m_extNoticeLogged = true;
        m_log.Add(ObLogV2::TagInfo(), "extended version is enabled: {}", "client recv context magic");
    }
    if ((magic & c_contextMagicDebug) == 0 || m_debugModeSet) return;
    m_log.Add(ObLogV2::TagInfo(), "EnableLogDebugMode");
    // The far side may raise the levels; payloads reach a plain file only by a marker here.
    if (m_debugMarker()) {
        AppUtils::EnableLogDebugMode();
    } else {
        AppUtils::EnableLogDebugLevels();
    }
    LogBuildInfo();
    if (m_vdiInfo) m_log.Add(ObLogV2::TagImportant(), L"VDI info: {}", m_vdiInfo->ToString());
    m_debugModeSet = true;
}

void VdiLeg::OnRecvData(const Utils::ByteArray& data) {
    ESS_ASSERT(m_proto);
    m_inReceive = true;
    // Packets behind a bad one are still buffered: empty chunks take them, each bad one
    // consuming its bytes, until a call ends without a failure.
    if (!PutData(data)) {
        while (!PutData(Utils::ByteArray())) {
        }
    }
    m_inReceive = false;
    TellDataTaken();
}

// One count per received chunk, not per record: a burst costs the way back little.
void VdiLeg::TellDataTaken() {
    const std::uint64_t done = m_taken.DoneUpTo();
    if (m_farSide != FarCounting::Counts || done == m_dataTakenTold) return;
    VirtChTunnel::DataTaken taken;
    taken.m_count = done;
    m_dataTakenTold = done;
    static_cast<void>(Send(taken));  // refused only with the link down, which ends the count
}

bool VdiLeg::PutData(const Utils::ByteArray& data) {
    try {
        m_proto->Endpoint().PutData(data);
        return true;
    } catch (const std::exception& e) {
        m_badPackets.Add("Can't parse MB proto packet", "Can't parse MB proto packet, exception: " +
                                                            Utils::WideToUtf8(Utils::ExceptionInfo(e).m_messageText));
        return false;
    }
}

void VdiLeg::OnStateChanged() {
    ESS_ASSERT(m_transp);
    const TranspStateInfo info = m_transp->GetTranspInfo();
    if (info.m_state != TranspState::Connected) {
        m_magicSent = false;
        DropPartialPacket();
        if (m_connected) ConnectionEnded(info);
    } else {
        m_refusals.End();
    }
    m_connected = info.m_state == TranspState::Connected;
    m_events.VchState(info);
}

// What the far side did not count as taken may sit unread in a socket that is gone, or in
// a process that is: its senders hear of it, and it is never written again.
// A far side that does not count cannot say what it took: its senders are not answered for
// want of a count, as before there were counts. Such a far side answers, in turn, nothing
// of ours, so what its connection brought and the owner still holds stays to be delivered.
// Refusals still waiting for the far side's word go with the link: a far side that counts
// answers their records itself, as every one it did not hear counted.
void VdiLeg::ConnectionEnded(const TranspStateInfo& info) {
    const bool farCounted = std::exchange(m_farSide, FarCounting::Unknown) == FarCounting::Counts;
    m_farStatusSeen = false;
    m_heldRefusals.clear();
    m_heldOverflowLogged = false;
    const std::uint64_t ended = m_connection++;
    m_taken.Reset();
    m_dataTakenTold = 0;
    const std::uint64_t written = m_sentData.WrittenCount();
    const std::vector<std::int64_t> lost = m_sentData.TakeAll();
    if (farCounted) m_events.VchUncountedAnswered(ended);
    if (!farCounted) {
        if (written > 0) {
            m_log.Add(ObLogV2::TagInfo(), "The link ended; the far side does not count data records: {} written to "
                                          "it are not answered",
                      written);
        }
        return;
    }
    if (lost.empty()) return;
    const std::wstring why = info.m_text.empty() ? info.ToString() : info.m_text;
    m_log.Add(ObLogV2::TagWarning(), L"The link ended before the far side took {} data records: {}", lost.size(), why);
    m_events.VchDataLost(
        lost, L"the connection to the peer failed after they were written, and the peer may not have handled them: " + why);
}

// The next connection's bytes start a packet of their own: left in the receiver, they would
// be taken as the rest of the ended one's body, and a stray client's few bytes would
// swallow a whole later connection.
void VdiLeg::DropPartialPacket() {
    m_badPackets.End();
    if (!m_proto) return;  // a state change from within the transport's making
    const std::uint64_t dropped = m_proto->Endpoint().DropPartialPacket();
    if (dropped > 0) {
        m_log.Add(ObLogV2::TagWarning(), "Connection ended inside a packet: {} received bytes of it dropped", dropped);
    }
}

}  // namespace VelorinVdi::Common
