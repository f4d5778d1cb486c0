#include "Utils/SafeRef.h"

#include <typeinfo>

#include "ESS/Raise.h"
#include "Platform/TypeName.h"

namespace Utils {

// Never instantiated: debug mode is off, so no server keeps a list.
class SafeRefServerDebug {
public:
    std::string GetItemsInfo() const { return {}; }
};

bool SafeRefDebugModeEnabled() { return false; }

SafeRefServer::SafeRefServer(bool* pNoLeak) : m_pNoLeak(pNoLeak) {
    if (m_pNoLeak != nullptr) *m_pNoLeak = true;
}

SafeRefServer::~SafeRefServer() {
    const std::int32_t count = m_counter.load();
    if (count == 0) return;

    std::string report = "~SafeRefServer " + std::to_string(count);
    if (!m_type.empty()) report += " TYPE {" + m_type + "}";
    if (!m_name.empty()) report += " NAME " + m_name;
    if (m_debug) {
        const std::string extra = m_debug->GetItemsInfo();
        if (!extra.empty()) report += " EXTRA " + extra;
    }

    if (m_pNoLeak != nullptr) {
        *m_pNoLeak = false;
        return;
    }
    if (m_notify) m_notify(Event(report));
    // A destructor lets nothing pass: a hook that rethrows still ends in the fatal stop.
    try {
        ESS::DoAssert(report, ESS_LOCATION, true);
    } catch (...) {
    }
    ESS::DoAssert(report, ESS_LOCATION, false);
    ESS::AbortAfterAssert();
}

void SafeRefServer::IncSafeRef(const BaseSafeRef* pRef) const {
    m_counter.fetch_add(1);
    // The complete object's type, recorded once with the first reference ever taken.
    std::call_once(m_typeOnce, [this] { m_type = Platform::FormatTypeidName(typeid(*this).name()); });
    if (m_debug && m_notify) m_notify(Event(std::make_pair(pRef, true)));
}

void SafeRefServer::DecSafeRef(const BaseSafeRef* pRef) const {
    const std::int32_t prevVal = m_counter.fetch_sub(1);
    ESS_ASSERT(prevVal > 0);
    if (m_debug && m_notify) m_notify(Event(std::make_pair(pRef, false)));
}

}  // namespace Utils
