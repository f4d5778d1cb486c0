#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "ESS/Assert.h"

namespace Utils {

// A three-way comparison built from an ordered list of steps, each comparing one key of the
// two values (ascending or descending); the first step that tells them apart decides.
template <class T>
class CmpChain {
public:
    using Step = std::function<int(const T&, const T&)>;

    // accessor returns the key of a T by value; only the key's < is used.
    template <class Accessor>
    CmpChain& Add(Accessor accessor, bool descending = false) {
        m_comparators.push_back([accessor, descending](const T& a, const T& b) {
            const auto ka = accessor(a);
            const auto kb = accessor(b);
            int r = 0;
            if (kb < ka) {
                r = 1;
            } else if (ka < kb) {
                r = -1;
            }
            return descending ? -r : r;
        });
        return *this;
    }

    int Compare(const T& a, const T& b) const {
        ESS_ASSERT(!m_comparators.empty());
        for (const Step& step : m_comparators) {
            const int r = ESS_CHECKED_CALL(step, a, b);
            if (r != 0) return r;
        }
        return 0;
    }

    int operator()(const T& a, const T& b) const { return Compare(a, b); }

private:
    std::vector<Step> m_comparators;
};

}  // namespace Utils
