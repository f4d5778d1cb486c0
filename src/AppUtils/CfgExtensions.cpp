/*
 * Gathers section providers and raw keys and serves them to the configuration. The first GetItems
 * runs the providers and keeps their items, so a provider registered later is not asked;
 * GetRawValue needs Init before it.
 */
#include "AppUtils/CfgExtensions.h"

#include <algorithm>

#include "ESS/Assert.h"

namespace AppUtils {

CfgExtensions& CfgExtensions::Instance() {
    // A function-local static is built on first use, so registrations from other files' static
    // initialisation find it ready in whatever order they run.
    static CfgExtensions registry;
    return registry;
}

void CfgExtensions::Register(const Provider& fn, CfgSectOrder order) {
    ESS_ASSERT(fn);
    m_providers.emplace_back(order, fn);
}

void CfgExtensions::Init(const RawValueFn& fn) {
    ESS_ASSERT(fn && !m_rawValueFn);
    m_rawValueFn = fn;
}

std::optional<std::string> CfgExtensions::GetRawValue(const std::string& key) const {
    ESS_ASSERT(m_rawValueFn);
    return m_rawValueFn(key);
}

void CfgExtensions::RegisterRawKey(const std::string& key) { m_rawKeys.insert(key); }

bool CfgExtensions::IsRawKey(const std::string& key) const { return m_rawKeys.count(key) != 0; }

std::vector<AppConfigItem> CfgExtensions::GetItems() {
    if (!m_allItems) {
        // Must be stable: providers of equal rank keep their registration order.
        std::stable_sort(m_providers.begin(), m_providers.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<AppConfigItem> all;
        for (const auto& [order, provider] : m_providers) {
            SectInfo info = provider();
            for (AppConfigItem& item : info.m_items) all.push_back(std::move(item));
        }
        // Stored after the whole loop, so a provider that throws leaves nothing half-filled
        // behind.
        m_allItems = std::move(all);
    }
    return *m_allItems;
}

}  // namespace AppUtils
