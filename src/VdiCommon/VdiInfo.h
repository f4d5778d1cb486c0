#pragma once

// The detected virtual-desktop environment. An empty boost::optional<VdiInfo> means that
// no session was detected: no channel transport may be made then.

#include <cstdint>
#include <string>

namespace VdiCommon {

enum VdiMode : std::int32_t { NonActive = 0, Citrix = 1, VMware = 2 };

// "NonActive", "Citrix", "VMware"; the number as text for any other value.
std::wstring VdiModeText(VdiMode mode);

struct VdiInfo {
    VdiMode m_mode = NonActive;
    std::wstring m_version;      // version of the environment's channel SDK; may be empty
    std::wstring m_description;  // free text about the session; may be empty or span lines
    bool m_isMsRdp = false;      // a Microsoft Remote Desktop session (reported as VMware)

    // "N/A" without a session; else the kind ("Citrix", "VMware", or "MS-RDP" for a Remote
    // Desktop session), " ver. <version>" and " '<description>'" where they are not empty.
    std::wstring ToString() const;
};

}  // namespace VdiCommon
