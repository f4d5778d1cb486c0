/*
 * Collects the built-in self-checks in a fixed table and produces filtered, ordered listings from
 * it. Registering only copies the record; names are built and verified when a listing is
 * requested, so a malformed one halts there. The table has no lock, so registrations must not
 * overlap each other or a listing.
 */
#include "TestFw2/TestFwStorage.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "ESS/Assert.h"
#include "Utils/EarlyAssert.h"

namespace TestFw2 {

namespace details {

namespace {

// Constant-initialised: ready before any dynamic initialiser registers into it.
constinit Storage g_storage{};

// A record that broke the naming rules may hold null pointers, from which a std::string must not
// be built.
std::string DiagnosticText(const Test::Data& d) {
    const auto text = [](const char* p) { return p != nullptr ? std::string(p) : std::string("(null)"); };
    return "fullName " + text(d.m_pFullName) + "; path " + text(d.m_pPath) + "; name " + text(d.m_pName);
}

}  // namespace

bool MakeFullName(const Test::Data& data, std::string& fullName) {
    if (data.m_pFullName != nullptr) {
        if (data.m_pPath != nullptr || data.m_pName != nullptr) return false;
        fullName = data.m_pFullName;
    } else {
        if (data.m_pPath == nullptr || data.m_pName == nullptr) return false;
        // No slash is inserted, so the path must bring its own: "/Utils/" and "ByteArray" give
        // "/Utils/ByteArray".
        fullName = std::string(data.m_pPath) + data.m_pName;
    }
    return !fullName.empty() && fullName.front() == '/' && fullName.back() != '/' &&
           fullName.find("//") == std::string::npos;
}

void Storage::Add(const Test::Data& data) {
    UTILS_EARLY_ASSERT(m_count < m_tests.size());
    m_tests[m_count++] = data;
}

std::vector<Item> Storage::List(const std::string& prefix) const {
    std::vector<Item> items;
    for (std::size_t i = 0; i < m_count; ++i) {
        const Test::Data& curr = m_tests[i];
        ESS_ASSERT(curr.m_pFn);
        std::string fullName;
        if (!MakeFullName(curr, fullName)) ESS_HALT("can't make a full-name for a test: " + DiagnosticText(curr));
        // Items holds only names that matched the prefix, so a filtered listing compares just
        // those with each other.
        const bool duplicate = std::any_of(items.begin(), items.end(), [&](const Item& it) { return it.m_fullName == fullName; });
        if (duplicate) ESS_HALT("duplicate test with a name: " + fullName);
        if (!prefix.empty() && fullName.compare(0, prefix.size(), prefix) != 0) continue;

        const std::size_t slash = fullName.rfind('/');
        Item item;
        item.m_fullName = fullName;
        item.m_pFn = curr.m_pFn;
        item.m_group = fullName.substr(0, slash + 1);
        item.m_name = fullName.substr(slash + 1);
        item.m_groupOrder = curr.m_order;
        item.m_order = curr.m_order;
        item.m_index = static_cast<std::int32_t>(i);
        items.push_back(std::move(item));
    }

    // A group ranks by the smallest order among its listed checks: orders 5 and 2 give both items
    // group order 2.
    std::map<std::string, std::int32_t> groupOrders;
    for (const Item& item : items) {
        auto [it, inserted] = groupOrders.emplace(item.m_group, item.m_order);
        if (!inserted) it->second = std::min(it->second, item.m_order);
    }
    for (Item& item : items) item.m_groupOrder = groupOrders[item.m_group];

    // Order outranks group name, so groups of equal rank interleave: /A/ and /B/, each with orders
    // 0 and 1, run as A0, B0, A1, B1. The unique index settles remaining ties, so the unstable
    // sort still gives one fixed result.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return std::tie(a.m_groupOrder, a.m_order, a.m_group, a.m_index, a.m_name) <
               std::tie(b.m_groupOrder, b.m_order, b.m_group, b.m_index, b.m_name);
    });
    return items;
}

}  // namespace details

void Test::Register(const Data& data) { details::g_storage.Add(data); }

std::vector<Item> ListTests(const std::string& prefix) { return details::g_storage.List(prefix); }

}  // namespace TestFw2
