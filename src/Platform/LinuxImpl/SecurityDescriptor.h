#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Platform/LinuxImpl/Sid.h"

namespace Win32 {

// Access rights of an event.
constexpr std::uint32_t c_eventQueryState = 0x1;
constexpr std::uint32_t c_eventModifyState = 0x2;
constexpr std::uint32_t c_eventAllAccess = 0x1F0003;
constexpr std::uint32_t c_synchronize = 0x100000;
constexpr std::uint32_t c_genericAll = 0x10000000;
constexpr std::uint32_t c_genericWrite = 0x40000000;
constexpr std::uint32_t c_genericRead = 0x80000000;

// Access modes of an entry.
constexpr std::uint32_t c_grantAccess = 1;
constexpr std::uint32_t c_setAccess = 2;
constexpr std::uint32_t c_denyAccess = 3;
constexpr std::uint32_t c_revokeAccess = 4;

// Trustee forms and types.
constexpr std::uint32_t c_trusteeIsSid = 0;
constexpr std::uint32_t c_trusteeIsUser = 1;
constexpr std::uint32_t c_trusteeIsGroup = 2;
constexpr std::uint32_t c_trusteeIsWellKnownGroup = 5;

struct Trustee {
    std::uint32_t m_form = c_trusteeIsSid;
    std::uint32_t m_type = c_trusteeIsWellKnownGroup;
    Sid m_sid = Sid::Everyone();
};

// One access-control entry.
struct ExplicitAccess {
    std::uint32_t m_accessMask = 0;
    std::uint32_t m_accessMode = c_setAccess;
    std::uint32_t m_inheritance = 0;
    Trustee m_trustee;
};

class AccessControlList {
public:
    explicit AccessControlList(std::initializer_list<ExplicitAccess> lx);
    const std::vector<ExplicitAccess>& Entries() const { return m_entries; }

private:
    std::vector<ExplicitAccess> m_entries;
};

// An access list as the permission bits of the files an object is made of: the owner
// (creator owner, or the account's own identifier), the group (a Unix group identifier)
// and everyone get read for rights that read the state or wait, write for rights that
// change it. Deny entries take their rights away again.
class SecurityDescriptor {
public:
    explicit SecurityDescriptor(const AccessControlList& acl);
    mode_t FileMode() const { return m_mode; }

private:
    mode_t m_mode = 0;
};

}  // namespace Win32
