#pragma once

// Remoting-mode detection: whether this process runs in a remote desktop session that the
// channel server can serve, and of which kind, as a VdiCommon::VdiInfo (mode VMware in
// both cases; a Remote Desktop session carries the Microsoft-RDP flag).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/optional.hpp>

#include "VdiApi/Server/RemotingProbe.h"
#include "VdiApi/Server/ServerSettings.h"
#include "VdiCommon/VdiInfo.h"

namespace VdiApi::Server {

enum class RdpState : std::uint32_t { NonActive = 0, Active = 1, ActiveRemoteFx = 2 };
enum class VmwareState : std::uint32_t { Undef = 0, Active = 1, NonActive = 2 };

struct InitResult {
    bool m_vmwareDll = false;
    RdpState m_rdp = RdpState::NonActive;
    VmwareState m_vmware = VmwareState::Undef;

    // "VmwareDll {}; RDP {}; VMware {}"
    std::string ToString() const;
};

// The RemotingMode key: "auto" (or empty) asks the system, "rdp" takes the session as a
// Remote Desktop session, "none" serves no session at all. Absent for any other text.
enum class RemotingMode { Auto, Rdp, None };
std::optional<RemotingMode> ParseRemotingMode(const std::string& text);

// The client protocol of the session, from its number.
enum class ProtocolType { Unknown = 0, Console = 1, RDP = 2, PCoIP = 3, Blast = 4 };
ProtocolType ProtocolFromNumber(std::optional<std::uint16_t> number);
const char* ProtocolName(ProtocolType type);

// The classification from the bridge's state and the probe.
InitResult ClassifySession(bool bridgeLoaded, int viewResult, IRemotingProbe& probe, RemotingMode mode);
// The environment that a classified session is served as; empty when it is not served.
boost::optional<VdiCommon::VdiInfo> DescribeSession(const InitResult& init, IRemotingProbe& probe,
                                                    const ServerSettings& settings, RemotingMode mode);

// The first user of the bridge shim in the process (asserted): loads the bridge and
// classifies the session.
InitResult VdpModeDetectionInit(IRemotingProbe& probe, RemotingMode mode);

// Runs the detection: empty when no session can be served.
boost::optional<VdiCommon::VdiInfo> DetectVdiInfo(IRemotingProbe& probe, const ServerSettings& settings);

// The probe GetVdiInfo uses (the Linux probe unless set first).
void SetRemotingProbe(std::unique_ptr<IRemotingProbe> probe);
// DetectVdiInfo with the process's probe and settings, run on the first call only.
boost::optional<VdiCommon::VdiInfo> GetVdiInfo();

}  // namespace VdiApi::Server
