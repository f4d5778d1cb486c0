/*
 * Builds security identifiers for well-known parties and for Linux accounts, and writes them as
 * text. Identifiers compare by value, so the mapping from account to identifier must stay stable
 * for matches to hold.
 */
#include "Platform/LinuxImpl/Sid.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ESS/Assert.h"

namespace Win32 {

Sid::Sid(const Authority& authority, std::initializer_list<std::uint32_t> subAuth) : m_authority(authority) {
    ESS_ASSERT(subAuth.size() <= 8);
    m_subAuth.assign(subAuth.begin(), subAuth.end());
}

Sid Sid::Everyone() { return Sid(c_worldAuthority, {0}); }
Sid Sid::CreatorOwner() { return Sid(c_creatorAuthority, {0}); }
Sid Sid::LocalSystem() { return Sid(c_ntAuthority, {18}); }
// Uid 1000 becomes S-1-22-1-1000, while uid 0 equals LocalSystem(); groups have no such special
// case.
Sid Sid::ForUser(std::uint32_t uid) { return uid == 0 ? LocalSystem() : Sid(c_unixAuthority, {1, uid}); }
Sid Sid::ForGroup(std::uint32_t gid) { return Sid(c_unixAuthority, {2, gid}); }

std::wstring Sid::ToString() const {
    std::uint64_t authority = 0;
    // The first byte is the most significant: {0, 1, 0, 0, 0, 0} is 2^32 and prints as
    // S-1-0x000100000000.
    for (std::uint8_t byte : m_authority) authority = (authority << 8) | byte;
    // Authorities that need more than 32 bits are written in hexadecimal.
    std::wstring text = authority >> 32 == 0 ? fmt::format(L"S-1-{}", authority) : fmt::format(L"S-1-0x{:012X}", authority);
    for (std::uint32_t sub : m_subAuth) text += fmt::format(L"-{}", sub);
    return text;
}

}  // namespace Win32
