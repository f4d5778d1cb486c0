#pragma once

// A bound that holders (accounts) share fairly: within the bound anyone takes more; past it,
// only a holder that stays within its share (the bound over the holders holding some, itself
// counted) does, so no set of other holders can refuse it its share. Holders within their
// shares may thus take the total past the bound, by at most the bound again while the same
// holders hold some.
//
// Usage:
//     if (!Utils::FairShare{256}.Admits(mine, bytes, all, holders)) refuse();

#include <cstddef>

namespace Utils {

struct FairShare {
    std::size_t m_bound = 0;

    // Whether a holder holding `holds` may take `more`, with `all` held in all by `holders`
    // holders that hold some.
    [[nodiscard]] constexpr bool Admits(std::size_t holds, std::size_t more, std::size_t all,
                                        std::size_t holders) const {
        if (more == 0 || (all <= m_bound && more <= m_bound - all)) return true;
        const std::size_t counted = holders + (holds == 0 ? 1 : 0);
        const std::size_t share = m_bound / (counted == 0 ? 1 : counted);
        return holds <= share && more <= share - holds;
    }
};

}  // namespace Utils
