/*
 * Reduces a Windows-style access list to Unix permission bits. Each entry's rights become one
 * octal digit, its trustee picks the classes that receive the digit, and the constructor gathers
 * grants and denials separately before combining them.
 */
#include "Platform/LinuxImpl/SecurityDescriptor.h"

#include <sys/stat.h>
#include <unistd.h>

#include "ESS/Assert.h"

namespace Win32 {

namespace {

// c_eventAllAccess holds the synchronize and modify bits, so it yields 06.
mode_t RightsBits(std::uint32_t mask) {
    mode_t bits = 0;
    if ((mask & (c_genericRead | c_genericAll | c_synchronize | c_eventQueryState)) != 0) bits |= 04;
    if ((mask & (c_genericWrite | c_genericAll | c_eventModifyState)) != 0) bits |= 02;
    return bits;
}

// Which classes of the file mode a trustee stands for: 0100 owner, 010 group, 01 others.
mode_t Classes(const Trustee& trustee) {
    const Sid& sid = trustee.m_sid;
    if (sid == Sid::Everyone()) return 0111;
    // Run as root, this also matches the local system identifier, which ForUser gives for uid 0.
    if (sid == Sid::CreatorOwner() || sid == Sid::ForUser(::geteuid())) return 0100;
    if (sid.GetAuthority() == Sid::c_unixAuthority && sid.SubAuthorities().size() == 2 && sid.SubAuthorities()[0] == 2) {
        return 010;
    }
    return 0;
}

}  // namespace

AccessControlList::AccessControlList(std::initializer_list<ExplicitAccess> lx) {
    ESS_ASSERT(lx.size() > 0);
    m_entries.assign(lx.begin(), lx.end());
}

SecurityDescriptor::SecurityDescriptor(const AccessControlList& acl) {
    mode_t granted = 0;
    mode_t denied = 0;
    for (const ExplicitAccess& entry : acl.Entries()) {
        // The product copies the digit into each chosen class: 06 * 0111 = 0666.
        const mode_t bits = RightsBits(entry.m_accessMask) * Classes(entry.m_trustee);
        if (entry.m_accessMode == c_grantAccess || entry.m_accessMode == c_setAccess) granted |= bits;
        if (entry.m_accessMode == c_denyAccess) denied |= bits;
    }
    // Denials win whatever the entry order: 0666 less 0222 leaves 0444.
    m_mode = granted & ~denied;
}

}  // namespace Win32
