#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Win32 {

// A security identifier: an authority (six bytes) and up to 8 sub-authorities. Linux
// accounts take the identifiers of the "Unix User" and "Unix Group" authority (S-1-22-1-uid,
// S-1-22-2-gid); uid 0 is the local system account (S-1-5-18).
class Sid {
public:
    using Authority = std::array<std::uint8_t, 6>;

    static constexpr Authority c_worldAuthority{0, 0, 0, 0, 0, 1};
    static constexpr Authority c_creatorAuthority{0, 0, 0, 0, 0, 3};
    static constexpr Authority c_ntAuthority{0, 0, 0, 0, 0, 5};
    static constexpr Authority c_unixAuthority{0, 0, 0, 0, 0, 22};

    Sid(const Authority& authority, std::initializer_list<std::uint32_t> subAuth);

    static Sid Everyone();      // S-1-1-0
    static Sid CreatorOwner();  // S-1-3-0
    static Sid LocalSystem();   // S-1-5-18
    static Sid ForUser(std::uint32_t uid);
    static Sid ForGroup(std::uint32_t gid);

    const Authority& GetAuthority() const { return m_authority; }
    const std::vector<std::uint32_t>& SubAuthorities() const { return m_subAuth; }

    // The standard string form, "S-1-5-18".
    std::wstring ToString() const;

    bool operator==(const Sid&) const = default;

private:
    Authority m_authority;
    std::vector<std::uint32_t> m_subAuth;
};

}  // namespace Win32
