#pragma once

// Running figures of a series of values (last, min, max, sum, count) that never fail:
// a wrapped count or sum sets the overflow flag instead.
//
// Usage:
//     Utils::StatisticElement<std::uint64_t, std::uint64_t, std::uint32_t> sent;
//     sent.Add(bytes);
//     Log(sent.ToString("SendText"));  // "SendText:  count 1, total 100, avg 100, min 100, max 100"

#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "ESS/Assert.h"
#include "Utils/StringUtils.h"

namespace Utils {

template <class TValue, class TSum, class TCount>
class StatisticElement {
public:
    void Add(TValue value) {
        if (m_count == 0) {
            m_overflow = false;
            m_min = m_max = value;
            m_count = 1;
            m_sum = 0;
        } else {
            if (m_count == std::numeric_limits<TCount>::max()) {
                m_overflow = true;
                m_sum = 0;
            }
            ++m_count;  // wraps to 0 after the flag was set
        }
        if (value != 0) {
            const TSum before = m_sum;
            m_sum += static_cast<TSum>(value);
            if (m_sum < before) m_overflow = true;
        }
        if (value > m_max) m_max = value;
        if (value < m_min) m_min = value;
        m_last = value;
    }

    bool Empty() const { return m_count == 0; }
    TCount Count() const { return m_count; }
    TSum Sum() const {
        ESS_ASSERT(!Empty());
        return m_sum;
    }
    TValue Min() const { return m_min; }
    TValue Max() const { return m_max; }
    TValue Last() const { return m_last; }
    bool Overflow() const { return m_overflow; }

    // "<label>: n/a" while empty, else "<label>:  count C, total T, avg A, min m, max M" with
    // the total as a size text (1536 -> "1.5K") and the average by integer division.
    std::string ToString(const std::string& label) const {
        const std::string prefix = fmt::format("{}: ", label);
        if (Empty()) return prefix + "n/a";
        const std::string total = FormatSize(static_cast<std::int64_t>(m_sum), 1024, 1, "%1%%2%");
        return fmt::format("{} count {}, total {}, avg {}, min {}, max {}", prefix, m_count, total,
                           m_sum / static_cast<TSum>(m_count), m_min, m_max);
    }

private:
    TValue m_last{};
    TValue m_min{};
    TValue m_max{};
    TSum m_sum{};
    TCount m_count{};
    bool m_overflow = false;
};

}  // namespace Utils
