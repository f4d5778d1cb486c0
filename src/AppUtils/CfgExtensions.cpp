#include "AppUtils/CfgExtensions.h"

#include "ESS/Assert.h"

namespace AppUtils {

CfgExtensions& CfgExtensions::Instance() {
    static CfgExtensions registry;
    return registry;
}

void CfgExtensions::Register(const Provider& fn) {
    ESS_ASSERT(fn);
    m_providers.push_back(fn);
}

void CfgExtensions::Init(const RawValueFn& fn) {
    ESS_ASSERT(fn && !m_rawValueFn);
    m_rawValueFn = fn;
}

std::optional<std::string> CfgExtensions::GetRawValue(const std::string& key) const {
    ESS_ASSERT(m_rawValueFn);
    return m_rawValueFn(key);
}

std::vector<AppConfigItem> CfgExtensions::GetItems() {
    if (!m_allItems) {
        std::vector<AppConfigItem> all;
        for (const Provider& provider : m_providers) {
            SectInfo info = provider();
            for (AppConfigItem& item : info.m_items) all.push_back(std::move(item));
        }
        m_allItems = std::move(all);
    }
    return *m_allItems;
}

}  // namespace AppUtils
