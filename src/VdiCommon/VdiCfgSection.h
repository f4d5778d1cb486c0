#pragma once

// The channel server's own settings, in the default section of the configuration file.
// Read it once the configuration exists:
//     if (VdiCommon::VdiCfg()->m_vdiCrashHookEnabled) ...

#include <string>
#include <tuple>

#include "AppUtils/AppCfgExternSect.h"

namespace VdiCommon {

struct VdiCfgSection {
    static constexpr const char* c_cfgSectName = "struct VdiCommon::VdiCfgSection";
    // Its keys come first among the sections' keys.
    static constexpr AppUtils::CfgSectOrder c_cfgSectOrder = AppUtils::CfgSectOrder::VdiChannel;

    // Accepted and stored; nothing reads it.
    bool m_disableFastVMwareDetection = false;
    // A session spoken over RDP is served as a VMware session even outside a view session.
    bool m_enableRDPinVMware = false;
    bool m_vdiCrashHookEnabled = true;
    // "static" or "dynamic" (any case) restricts the channel kind; any other text allows both.
    std::string m_channelMode = "auto";
    // "auto" asks the system whether this is a remote desktop session, "rdp" takes it as
    // one, "none" serves no session.
    std::string m_remotingMode = "auto";
    // Absolute path of a remoting stack's WTS-style channel library; empty: our channel sockets.
    std::string m_channelLibrary;

    static auto CfgMembers() {
        return std::make_tuple(APP_CFG_MEMBER(VdiCfgSection, m_disableFastVMwareDetection),
                               APP_CFG_MEMBER(VdiCfgSection, m_enableRDPinVMware),
                               APP_CFG_MEMBER(VdiCfgSection, m_vdiCrashHookEnabled),
                               APP_CFG_MEMBER(VdiCfgSection, m_channelMode),
                               APP_CFG_MEMBER(VdiCfgSection, m_remotingMode),
                               APP_CFG_MEMBER(VdiCfgSection, m_channelLibrary));
    }
};

// The process's section; reading it before the configuration is built is a fatal error.
const AppUtils::CfgExtSect<VdiCfgSection>& VdiCfg();

}  // namespace VdiCommon
