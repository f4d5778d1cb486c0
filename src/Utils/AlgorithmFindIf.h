#pragma once

#include <iterator>
#include <memory>
#include <utility>

#include "ESS/Assert.h"

namespace Utils {

// The result of a search: knows whether anything was found and refuses element access
// when nothing was.
template <class It>
class [[nodiscard]] FindIfResult {
public:
    FindIfResult(It it, bool eof) : m_it(it), m_eof(eof) {}

    explicit operator bool() const { return !m_eof; }
    It Iter() const { return m_it; }

    auto* GetPtr() const {
        ESS_ASSERT(!m_eof);
        return std::addressof(*m_it);
    }
    auto& operator*() const { return *GetPtr(); }
    auto* operator->() const { return GetPtr(); }

private:
    It m_it;
    bool m_eof;
};

// The first element of the range for which pred holds.
template <class Range, class Pred>
auto FindIf(Range& range, Pred pred) {
    using It = decltype(std::begin(range));
    auto it = std::begin(range);
    const auto end = std::end(range);
    for (; it != end; ++it) {
        if (pred(*it)) return FindIfResult<It>(it, false);
    }
    return FindIfResult<It>(it, true);
}

// The first element whose projection satisfies pred.
template <class Range, class Pred, class Proj>
auto FindIf(Range& range, Pred pred, Proj proj) {
    return FindIf(range, [&pred, &proj](const auto& element) { return pred(proj(element)); });
}

}  // namespace Utils
