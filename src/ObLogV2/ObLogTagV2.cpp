/*
 * Gives tags their level and name, and creates the standard tags once. A name passed in is filled
 * by the constructor; otherwise the first Name call derives it from the class name under the
 * caller's mutex. The release store of m_nameFilled comes last, so a reader that sees it set can
 * use m_pName without locking.
 */
#include "ObLogV2/ObLogTagV2.h"

#include <mutex>
#include <typeinfo>

#include "ESS/Assert.h"
#include "Platform/TypeName.h"

namespace ObLogV2 {

std::atomic<const StandardTags*> StandardTags::s_pInstance{nullptr};

const StandardTags& StandardTags::Create() {
    static std::once_flag created;
    std::call_once(created, [] { s_pInstance.store(new StandardTags(), std::memory_order_release); });
    return *s_pInstance.load(std::memory_order_acquire);
}

Tag::Tag(const char* name, short level, bool noTrim) { Init(level, nullptr, name, noTrim); }

Tag::Tag(const std::string& name, short level, bool noTrim) { Init(level, &name, nullptr, noTrim); }

// No name yet: during this constructor typeid would give Tag, not the derived class.
Tag::Tag(short level, bool noTrim) {
    SetLevel(level);
    m_noTrim = noTrim;
}

void Tag::Init(short level, const std::string* pName, const char* pChName, bool noTrim) {
    SetLevel(level);
    FillName(pName, pChName);
    m_noTrim = noTrim;
}

void Tag::SetLevel(short level) {
    ESS_ASSERT((level > 0) && (level < c_logLevelCount));
    m_level.store(level, std::memory_order_relaxed);
}

void Tag::FillName(const std::string* pName, const char* pChName) const {
    ESS_ASSERT(!m_nameFilled.load());
    ESS_ASSERT((pName != nullptr) || (pChName != nullptr));
    if (pName != nullptr) {
        ESS_ASSERT(!pName->empty());
        m_name = *pName;
        m_pName = m_name.c_str();
    } else {
        ESS_ASSERT(pChName[0] != 0);
        // Only the pointer is kept, so the characters must outlive the tag.
        m_pName = pChName;
    }
    m_nameFilled.store(true, std::memory_order_release);
}

const char* Tag::Name(Platform::details::ILockable& mutex) const {
    if (!m_nameFilled.load(std::memory_order_acquire)) {
        std::lock_guard<Platform::details::ILockable> guard(mutex);
        // Another thread may have filled the name during the wait, and FillName asserts against a
        // second fill.
        if (!m_nameFilled.load(std::memory_order_acquire)) {
            const std::string derived = NameFromClassName(Platform::FormatTypeidName(typeid(*this).name()));
            FillName(&derived, nullptr);
        }
    }
    ESS_ASSERT(m_pName != nullptr);
    return m_pName;
}

std::string Tag::NameFromClassName(const std::string& typeName) {
    const std::size_t sep = typeName.rfind("::");
    std::string name = (sep == std::string::npos) ? typeName : typeName.substr(sep + 2);
    // Cutting a bare "Tag" would leave an empty name, which FillName refuses.
    if (name.size() < 4) return name;
    // "TagWarning" gives "Warning", but "Tagged" stays whole because 'g' is no capital.
    if (name.compare(0, 3, "Tag") == 0 && name[3] >= 'A' && name[3] <= 'Z') return name.substr(3);
    if (name.compare(name.size() - 3, 3, "Tag") == 0) return name.substr(0, name.size() - 3);
    return name;
}

}  // namespace ObLogV2
