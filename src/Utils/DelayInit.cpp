/*
 * Collects start-up functions during static initialisation and runs them later in one sorted pass.
 * Constructing a Functor stores its item in the shared host; DoInit then sorts, runs and clears
 * the list, and a second call fails an assertion.
 */
#include "Utils/DelayInit.h"

#include <algorithm>

#include "ESS/Assert.h"
#include "Utils/EarlyAssert.h"

namespace Utils::DelayInit {

namespace details {

void DelayInitHost::Register(const std::function<void()>& f, const char* pDesc, int order) {
    UTILS_EARLY_ASSERT(f);
    UTILS_EARLY_ASSERT(m_count < m_arr.size());
    m_arr[m_count++] = Item{f, order, pDesc};
}

std::vector<std::string> DelayInitHost::DoInit() {
    ESS_ASSERT(!m_initDone);
    // Only the filled slots are sorted: an empty one has order 0, would land before an item of
    // order 5 and fail the check below.
    std::sort(m_arr.begin(), m_arr.begin() + static_cast<std::ptrdiff_t>(m_count),
              [](const Item& a, const Item& b) { return a.order < b.order; });
    std::vector<std::string> ran;
    ran.reserve(m_count);
    for (std::size_t i = 0; i < m_count; ++i) {
        const Item& curr = m_arr[i];
        ESS_ASSERT(!curr.IsEmpty());
        curr.fn();
        ran.emplace_back(curr.desc);  // recorded only once the item returned
    }
    m_arr.fill(Item{});
    m_initDone = true;
    m_count = 0;
    return ran;
}

}  // namespace details

namespace {

details::DelayInitHost& Host() {
    // Built on first use, so registration works in whatever order static initialisers run.
    static details::DelayInitHost host;
    return host;
}

}  // namespace

Functor::Functor(const std::function<void()>& fn, const char* pDesc, int order) {
    UTILS_EARLY_ASSERT(pDesc != nullptr);
    Host().Register(fn, pDesc, order);
}

std::vector<std::string> DoInit() { return Host().DoInit(); }

}  // namespace Utils::DelayInit
