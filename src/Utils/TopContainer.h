#pragma once

#include <algorithm>
#include <deque>
#include <functional>

#include "ESS/Assert.h"

namespace Utils {

inline constexpr int c_topContainerNoLimit = -1;

// Keeps, out of a stream of items, the first m_topLimit in a given order (all of them
// with c_topContainerNoLimit), always sorted. Among equal items the earlier ones stay.
template <class T>
class TopContainer {
public:
    // cmp(a, b): true when a goes before b; ascending false keeps the reverse order.
    template <class Cmp>
    TopContainer(const Cmp& cmp, int topLimit, bool ascending) : m_topLimit(topLimit), m_ascending(ascending) {
        ESS_ASSERT((m_topLimit == c_topContainerNoLimit) || (m_topLimit > 0));
        if (ascending) {
            m_order = [cmp](const T& a, const T& b) { return static_cast<bool>(cmp(a, b)); };
        } else {
            m_order = [cmp](const T& a, const T& b) { return static_cast<bool>(cmp(b, a)); };
        }
    }

    // Offers one item: true when it was kept, false when a full container refused it.
    bool Add(const T& item) {
        if (m_topLimit != c_topContainerNoLimit && static_cast<int>(m_items.size()) >= m_topLimit) {
            if (!m_order(item, m_items.back())) return false;
            // Find the place before changing anything: a throwing comparison leaves us as we were.
            const auto index = std::upper_bound(m_items.begin(), m_items.end() - 1, item, m_order) - m_items.begin();
            m_items.pop_back();
            m_items.insert(m_items.begin() + index, item);
            return true;
        }
        m_items.insert(std::upper_bound(m_items.begin(), m_items.end(), item, m_order), item);
        return true;
    }

    bool Insert(const T& item) { return Add(item); }

    const std::deque<T>& Items() const { return m_items; }
    std::size_t size() const { return m_items.size(); }
    const T& operator[](std::size_t index) const { return m_items[index]; }
    int TopLimit() const { return m_topLimit; }
    bool Ascending() const { return m_ascending; }

private:
    int m_topLimit;
    bool m_ascending;
    std::function<bool(const T&, const T&)> m_order;
    std::deque<T> m_items;
};

}  // namespace Utils
