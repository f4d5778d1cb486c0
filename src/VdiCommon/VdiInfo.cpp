/*
 * Builds readable text for a detected session, starting from the mode's name and adding version
 * and description.
 */
#include "VdiCommon/VdiInfo.h"

#include "ESS/Assert.h"

namespace VdiCommon {

std::wstring VdiModeText(VdiMode mode) {
    switch (mode) {
        case NonActive: return L"NonActive";
        case Citrix: return L"Citrix";
        case VMware: return L"VMware";
    }
    return std::to_wstring(static_cast<int>(mode));
}

std::wstring VdiInfo::ToString() const {
    if (m_mode == NonActive) return L"N/A";
    std::wstring text = VdiModeText(m_mode);
    // Only a known mode may get here; a value such as 7 gives "7" and fails. Checked before MS-RDP
    // replaces the name.
    ESS_ASSERT(text == L"Citrix" || text == L"VMware");
    if (m_isMsRdp) text = L"MS-RDP";
    if (!m_version.empty()) text += L" ver. " + m_version;
    if (!m_description.empty()) text += L" '" + m_description + L"'";
    return text;
}

}  // namespace VdiCommon
