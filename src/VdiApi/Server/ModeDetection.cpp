/*
 * Decides once per process whether there is a session to serve a channel in, and describes it.
 * Detection parses the configured mode, makes the first shim call, classifies the session from the
 * bridge, the mode and the probe, and then turns that result into a description or none. A loaded
 * bridge rules out the Remote Desktop checks, while an active Remote Desktop state skips the
 * protocol and view queries. The SDK versions and the final answer are cached, so later changes in
 * the session do not show.
 */
#include "VdiApi/Server/ModeDetection.h"

#include <fmt/format.h>

#include <mutex>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/DebugLogFile.h"
#include "Utils/StringUtils.h"
#include "VdpShim/VdpShim.h"

namespace VdiApi::Server {

namespace {

const char* RdpName(RdpState state) {
    switch (state) {
        case RdpState::NonActive:
            return "NonActive";
        case RdpState::Active:
            return "Active";
        case RdpState::ActiveRemoteFx:
            return "ActiveRemoteFx";
    }
    return "?";
}

const char* VmwareName(VmwareState state) {
    switch (state) {
        case VmwareState::Undef:
            return "Undef";
        case VmwareState::Active:
            return "Active";
        case VmwareState::NonActive:
            return "NonActive";
    }
    return "?";
}

// Allocated once and never deleted, so it can still be used while static objects are being
// destroyed at exit.
ObLogV2::Log& ServerLog() {
    static ObLogV2::Log* const log =
        new ObLogV2::Log(ObLog::Root(), "VMwareServer", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Allow);
    return *log;
}

struct VdpSdkVersions {
    std::wstring m_localText;
    std::uint32_t m_localVersion = 0;
    std::wstring m_remoteText;
    std::uint32_t m_remoteVersion = 0;
};

// On failure it returns empty texts and zero versions, and SdkVersions keeps that result for the
// rest of the process.
VdpSdkVersions QuerySdkVersions() {
    VdpSdkVersions versions;
    char local[1024] = {};
    char remote[1024] = {};
    std::uint32_t localExtra = 0;
    std::uint32_t remoteExtra = 0;
    if (VdpShim::GetSDKVersion(VdpShim::c_currentSession, local, sizeof local, &localExtra, &versions.m_localVersion,
                               remote, sizeof remote, &remoteExtra, &versions.m_remoteVersion) == 0) {
        ServerLog().Add(ObLogV2::TagWarning(), "VDP_GetSDKVersion() failed");
        return {};
    }
    // Forces an end on both texts, so the conversions below stop inside the buffers even if a text
    // filled its buffer.
    local[sizeof local - 1] = '\0';
    remote[sizeof remote - 1] = '\0';
    versions.m_localText = Utils::AnsiToWide(local);
    versions.m_remoteText = Utils::AnsiToWide(remote);
    ServerLog().Add(ObLogV2::TagInfo(), L"Local SDK version: v{}: {}", versions.m_localVersion, versions.m_localText);
    // Version 0 stands for no remote version; SessionDescription leaves its line out by the same
    // test.
    if (versions.m_remoteVersion != 0) {
        ServerLog().Add(ObLogV2::TagInfo(), L"Remote SDK version: v{}: {}", versions.m_remoteVersion,
                        versions.m_remoteText);
    }
    return versions;
}

const VdpSdkVersions& SdkVersions() {
    static const VdpSdkVersions versions = QuerySdkVersions();
    return versions;
}

bool InViewSession() { return VdpShim::IsViewSession(VdpShim::c_currentSession) == 1; }

// The shim's query when a side offers one, else the probe's answer.
std::optional<std::uint16_t> ClientProtocolNumber(IRemotingProbe& probe) {
    // Once the shim's query succeeds its answer is final: fewer than two bytes gives no number,
    // and the probe is not asked. The number is copied out before the buffer is freed.
    void* buffer = nullptr;
    std::uint32_t bytes = 0;
    if (VdpShim::QuerySessionInformationW(nullptr, VdpShim::c_currentSession, VdpShim::c_wtsClientProtocolType, &buffer,
                                          &bytes) != 0) {
        std::optional<std::uint16_t> number;
        if (buffer != nullptr && bytes > 1) number = *static_cast<const std::uint16_t*>(buffer);
        if (buffer != nullptr) VdpShim::FreeMemory(buffer);
        return number;
    }
    if (buffer != nullptr) VdpShim::FreeMemory(buffer);
    return probe.ClientProtocol();
}

std::wstring SessionDescription(ProtocolType protocol) {
    const VdpSdkVersions& versions = SdkVersions();
    std::wstring text = L"Name: VMware\nSDK local version: " + versions.m_localText;
    if (versions.m_remoteVersion != 0) text += L"\nSDK remote version: " + versions.m_remoteText;
    text += std::wstring(L"\nIs in view session: ") + (InViewSession() ? L"Yes" : L"No");
    text += L"\nCurrent protocol: " + Utils::AnsiToWide(ProtocolName(protocol));
    // Stays 0 when the query fails, which the text then shows as "No".
    int nested = 0;
    static_cast<void>(VdpShim::IsNestedSession(VdpShim::c_currentSession, &nested));
    text += std::wstring(L"\nRemote side is in nested session: ") + (nested == 1 ? L"Yes" : L"No");
    return text;
}

std::mutex g_probeMutex;
// Holds the probe set for the process until GetVdiInfo takes it; access needs g_probeMutex. The
// holder is never deleted, so exit order does not matter.
std::unique_ptr<IRemotingProbe>& ProcessProbe() {
    static auto* const probe = new std::unique_ptr<IRemotingProbe>;
    return *probe;
}

}  // namespace

std::string InitResult::ToString() const {
    return fmt::format("VmwareDll {}; RDP {}; VMware {}", m_vmwareDll, RdpName(m_rdp), VmwareName(m_vmware));
}

// The match is exact and in lower case: "rdp" is a mode, while "RDP" gives nullopt, which
// DetectVdiInfo reports and replaces with auto.
std::optional<RemotingMode> ParseRemotingMode(const std::string& text) {
    if (text.empty() || text == "auto") return RemotingMode::Auto;
    if (text == "rdp") return RemotingMode::Rdp;
    if (text == "none") return RemotingMode::None;
    return std::nullopt;
}

// A missing number and one not listed both end as Unknown: 8 gives PCoIP, 5 gives Unknown.
ProtocolType ProtocolFromNumber(std::optional<std::uint16_t> number) {
    if (!number) return ProtocolType::Unknown;
    switch (*number) {
        case 0:
            return ProtocolType::Console;
        case 2:
            return ProtocolType::RDP;
        case 8:
            return ProtocolType::PCoIP;
        case 9:
            return ProtocolType::Blast;
        default:
            return ProtocolType::Unknown;
    }
}

const char* ProtocolName(ProtocolType type) {
    switch (type) {
        case ProtocolType::Unknown:
            return "Unknown";
        case ProtocolType::Console:
            return "Console";
        case ProtocolType::RDP:
            return "RDP";
        case ProtocolType::PCoIP:
            return "PCoIP";
        case ProtocolType::Blast:
            return "Blast";
    }
    return "Unknown";
}

// Works on its arguments alone, so it can be run with any probe and without the shim. With mode
// None and no bridge, the result stays NonActive and Undef.
InitResult ClassifySession(bool bridgeLoaded, int viewResult, IRemotingProbe& probe, RemotingMode mode) {
    InitResult result{bridgeLoaded, RdpState::NonActive, VmwareState::Undef};
    if (result.m_vmwareDll) {
        // The bridge's answer alone: the Remote Desktop checks are not made.
        result.m_vmware = viewResult != 0 ? VmwareState::Active : VmwareState::NonActive;
        return result;
    }
    if (mode == RemotingMode::Rdp) {
        result.m_rdp = RdpState::Active;
    } else if (mode == RemotingMode::Auto) {
        if (probe.IsRemoteSession()) {
            result.m_rdp = RdpState::Active;
        } else {
            // Only reached when the probe sees no remote session. Both ids must be known and
            // differ: glass 1 and own 3 give ActiveRemoteFx, while a missing id leaves NonActive.
            const std::optional<std::uint32_t> glass = probe.GlassSessionId();
            const std::optional<std::uint32_t> own = probe.OwnSessionId();
            if (glass && own && *glass != *own) result.m_rdp = RdpState::ActiveRemoteFx;
        }
    }
    return result;
}

// Has to run before any other shim call has set up the bridge control, and only once per process:
// the first assertion fails otherwise. IsViewSession is the call that triggers the setup, which is
// why it comes before IsBridgeLoaded.
InitResult VdpModeDetectionInit(IRemotingProbe& probe, RemotingMode mode) {
    using VdpShim::g_rdpvcbridgeControl;
    ESS_ASSERT(!g_rdpvcbridgeControl.m_contructed);
    const int view = VdpShim::IsViewSession(VdpShim::c_currentSession);
    ESS_ASSERT(g_rdpvcbridgeControl.m_contructed);
    return ClassifySession(VdpShim::IsBridgeLoaded(), view, probe, mode);
}

// The order of checks matters. An active Remote Desktop state wins first, then mode None ends
// detection even with a bridge loaded, and only then are protocol and view queried.
boost::optional<VdiCommon::VdiInfo> DescribeSession(const InitResult& init, IRemotingProbe& probe,
                                                    const ServerSettings& settings, RemotingMode mode) {
    if (init.m_rdp != RdpState::NonActive) {
        Utils::DebugLogFile::Write(std::string("MS RDP mode is enabled"), true);
        // Fixed texts, so the SDK versions are not queried on this path.
        return VdiCommon::VdiInfo{VdiCommon::VMware, L"1.0", L"MS RDP", true};
    }
    if (mode == RemotingMode::None) return boost::none;
    const std::optional<std::uint16_t> number = ClientProtocolNumber(probe);
    const bool inView = InViewSession();
    Utils::DebugLogFile::Write(fmt::format("VMware detection: manufacturer '{}', bInView {}, proto '{}'",
                                           probe.Manufacturer(), inView, number ? std::to_string(*number) : ""),
                               true);
    const ProtocolType protocol = ProtocolFromNumber(number);
    // Outside a view session only RDP with m_enableRDPinVMware set gets through; inside one, any
    // protocol does, Unknown included.
    if (!inView && !(settings.m_enableRDPinVMware && protocol == ProtocolType::RDP)) return boost::none;
    return VdiCommon::VdiInfo{VdiCommon::VMware, SdkVersions().m_localText, SessionDescription(protocol), false};
}

// An unreadable mode is no error: it is logged and detection goes on as auto.
boost::optional<VdiCommon::VdiInfo> DetectVdiInfo(IRemotingProbe& probe, const ServerSettings& settings) {
    const std::optional<RemotingMode> parsed = ParseRemotingMode(settings.m_remotingMode);
    if (!parsed) {
        ServerLog().Add(ObLogV2::TagWarning(), "RemotingMode '{}' is none of auto, rdp, none: auto is used",
                        settings.m_remotingMode);
    }
    const RemotingMode mode = parsed.value_or(RemotingMode::Auto);
    return DescribeSession(VdpModeDetectionInit(probe, mode), probe, settings, mode);
}

// Takes effect only if called before the first GetVdiInfo; a probe set later is stored but no
// longer asked.
void SetRemotingProbe(std::unique_ptr<IRemotingProbe> probe) {
    const std::lock_guard<std::mutex> lock(g_probeMutex);
    ProcessProbe() = std::move(probe);
}

// The static initializer runs detection once, even with several threads calling; the others wait
// for it. An answer of no session is kept too.
boost::optional<VdiCommon::VdiInfo> GetVdiInfo() {
    static const boost::optional<VdiCommon::VdiInfo> info = [] {
        std::unique_ptr<IRemotingProbe> probe;
        {
            // The lock covers only the move out of the holder, so it is not held while the slower
            // detection runs.
            const std::lock_guard<std::mutex> lock(g_probeMutex);
            probe = std::move(ProcessProbe());
        }
        if (!probe) probe = MakeLinuxProbe();
        return DetectVdiInfo(*probe, GetServerSettings());
    }();
    return info;
}

}  // namespace VdiApi::Server
