#pragma once

// A host's bound on what its accounts hold (desktop sessions, key-value logon sessions) that
// no set of other accounts can use against an account: each account's first few (its kept
// share) pass the bound. Accounts over their share fill the host up to the bound and no
// further; an account below its share, root included, is never refused by the host. The host
// then holds at most the bound plus the kept share of each account it serves (uids, which
// only the administrator makes).
//
// Usage:
//     const HostShare share{256, 4};
//     if (share.Refuses(sessionsOfAccount, sessionsOnHost)) refuse("too many on this host");

#include <cstddef>

namespace AppVdi::WinService {

struct HostShare {
    std::size_t m_bound = 0;  // over all accounts
    std::size_t m_kept = 0;   // each account's first ones, which pass m_bound

    // One more of an account holding accountHolds, on a host holding hostHolds in all.
    [[nodiscard]] constexpr bool Refuses(std::size_t accountHolds, std::size_t hostHolds) const {
        return accountHolds >= m_kept && hostHolds >= m_bound;
    }
};

}  // namespace AppVdi::WinService
