#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "ESS/Assert.h"

namespace Utils {

// Gives T its comparison operators from one three-way comparison, which T provides as
// `int Compare(const T& other) const` (negative, 0 or positive). T names itself:
// class X : public ComparableT<X>.
template <class T>
class ComparableT {
public:
    // Friends on T itself, not members of the base: a member would take its left side as the
    // base and its right side as T, and C++20's reversed candidates would then make every
    // comparison of two T ambiguous.
    friend bool operator==(const T& a, const T& b) { return a.Cmp(b) == 0; }
    friend bool operator!=(const T& a, const T& b) { return a.Cmp(b) != 0; }
    friend bool operator<(const T& a, const T& b) { return a.Cmp(b) < 0; }
    friend bool operator<=(const T& a, const T& b) { return a.Cmp(b) <= 0; }
    friend bool operator>(const T& a, const T& b) { return a.Cmp(b) > 0; }
    friend bool operator>=(const T& a, const T& b) { return a.Cmp(b) >= 0; }

    // 1 when *this is greater, 0 when equal, -1 when smaller.
    int Cmp(const T& other) const {
        const int r = static_cast<const T&>(*this).Compare(other);
        return r > 0 ? 1 : (r < 0 ? -1 : 0);
    }

protected:
    ComparableT() = default;
    ~ComparableT() = default;
};

// A three-way comparison built on < alone: 1 when b < a, -1 when a < b, else 0.
template <class T>
int CompareToInt(const T& a, const T& b) {
    if (b < a) return 1;
    if (a < b) return -1;
    return 0;
}

// Compares two sequences element by element: the first non-zero cmp result, else 1 when
// c1 is longer, -1 when it is shorter, 0 when both have the same length.
template <class C1, class C2, class Cmp>
int CompareContToInt(const C1& c1, const C2& c2, Cmp cmp) {
    const std::size_t n = std::min<std::size_t>(std::size(c1), std::size(c2));
    auto i1 = std::begin(c1);
    auto i2 = std::begin(c2);
    for (std::size_t step = 0; step < n; ++step, ++i1, ++i2) {
        ESS_ASSERT(i1 != c1.end());
        ESS_ASSERT(i2 != c2.end());
        const int r = cmp(*i1, *i2);
        if (r != 0) return r;
    }
    if (std::size(c1) > std::size(c2)) return 1;
    if (std::size(c1) < std::size(c2)) return -1;
    return 0;
}

// The same with the elements' own < (CompareToInt).
template <class C1, class C2>
int CompareContToInt(const C1& c1, const C2& c2) {
    using E = typename C1::value_type;
    return CompareContToInt(c1, c2, [](const E& a, const E& b) { return CompareToInt<E>(a, b); });
}

}  // namespace Utils
