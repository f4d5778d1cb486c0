#include "VelorinVdi/Common/VdiLeg.h"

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
    if (m_transp) m_proto = std::make_unique<VirtChTunnel::VirtChProto>(*this, m_isServer, m_log);
}

// The endpoint first (it may hold a partly received packet), then the link under it.
VdiLeg::~VdiLeg() {
    m_proto.reset();
    m_transp.reset();
}

std::string VdiLeg::CheckTransp() {
    if (!m_transp) return "no transp";
    if (m_transp->GetTranspInfo().m_state != TranspState::Connected) return "transp is not connected";
    return {};
}

TranspStateInfo VdiLeg::GetTranspInfo() {
    if (!m_transp) return {TranspState::FatalError, L"transport is not created", {}};
    return m_transp->GetTranspInfo();
}

void VdiLeg::HoldReceive(bool hold) {
    if (m_transp) m_transp->HoldReceive(hold);
}

std::uint32_t VdiLeg::ContextToDispatch(bool isStatus) {
    if (!isStatus || !m_isServer || m_magicSent) return 0;
    m_magicSent = true;
    return m_debugMarker() ? c_contextMagic | c_contextMagicDebug : c_contextMagic;
}

void VdiLeg::SendRaw(const Utils::ByteArray& packet) {
    const std::string reason = CheckTransp();
    if (!reason.empty()) {
        m_refusals.Add("Can't send", "Can't send: " + reason);
        return;
    }
    m_refusals.End();
    m_transp->SendData(packet);
}

void VdiLeg::OnPacket(const MbProtocol::Packet& packet) {
    const std::uint32_t context = packet.Header().contextToDispatch.Value();
    if (!m_isServer && (context & c_contextMagicMask) == c_contextMagic &&
        packet.As<VirtChTunnel::RemoteSideStatus>() != nullptr) {
        OnContextMagic(context);
    }
    m_badPackets.End();
    m_events.VchPack(packet);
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
    if (PutData(data)) return;
    // Packets behind a bad one are still buffered: empty chunks take them, each bad one
    // consuming its bytes, until a call ends without a failure.
    while (!PutData(Utils::ByteArray())) {
    }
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
    } else {
        m_refusals.End();
    }
    m_events.VchState(info);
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
