#pragma once

#include <atomic>
#include <string>

#include "Platform/Mutex.h"

namespace ObLogV2 {

// Valid tag levels are 1 .. c_logLevelCount - 1; a node's mask has one bit per level.
constexpr int c_logLevelCount = 32;

// A named class of messages with a level. Tags are not bound to nodes; a record copies
// the level and the name, so a tag only has to outlive the calls that write under it.
class Tag {
public:
    Tag(const char* name, short level, bool noTrim = false);
    Tag(const std::string& name, short level, bool noTrim = false);
    virtual ~Tag() = default;
    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;

    // The level may change at any time; the next record uses the new one.
    void SetLevel(short level);
    short Level() const { return m_level.load(std::memory_order_relaxed); }
    bool NoTrim() const { return m_noTrim; }

    // The name; a name derived from the tag's class is filled on first use under mutex.
    const char* Name(Platform::details::ILockable& mutex) const;

    // Fills the name once: the string wins over the text; the text is not copied.
    void FillName(const std::string* pName, const char* pChName) const;

    // The name a tag class gets: the class name without namespaces and without a
    // leading "Tag" (before an upper-case letter) or else a trailing "Tag".
    static std::string NameFromClassName(const std::string& typeName);

protected:
    // A tag whose name is derived from its class when it is first needed.
    Tag(short level, bool noTrim);

    void Init(short level, const std::string* pName, const char* pChName, bool noTrim);

private:
    std::atomic<short> m_level{0};
    mutable std::atomic<bool> m_nameFilled{false};
    mutable const char* m_pName = nullptr;
    mutable std::string m_name;
    bool m_noTrim = false;
};

// The base of a component's tag classes: level 16 ("User"), named after the class
// (a class TagPacket writes records with the tag "Packet").
class UserTag : public Tag {
public:
    UserTag() : Tag(16, false) {}
};

// The eight standard tags, one per standard level; created once, never freed.
struct StandardTags {
    Tag important{"Important", 1};
    Tag error{"Error", 2};
    Tag logError{"LogError", 3};
    Tag logTraceOnce{"LogTraceOnce", 4};
    Tag warning{"Warning", 5};
    Tag logInfo{"LogInfo", 6};
    Tag info{"Info", 7};
    Tag logTrace{"LogTrace", 8};

    static const StandardTags& Instance() {
        const StandardTags* p = s_pInstance.load(std::memory_order_acquire);
        return p != nullptr ? *p : Create();
    }

private:
    static const StandardTags& Create();
    static std::atomic<const StandardTags*> s_pInstance;
};

// Usable from any code, static initialisers included.
inline const Tag& TagImportant() { return StandardTags::Instance().important; }
inline const Tag& TagError() { return StandardTags::Instance().error; }
inline const Tag& TagLogError() { return StandardTags::Instance().logError; }
inline const Tag& TagLogTraceOnce() { return StandardTags::Instance().logTraceOnce; }
inline const Tag& TagWarning() { return StandardTags::Instance().warning; }
inline const Tag& TagLogInfo() { return StandardTags::Instance().logInfo; }
inline const Tag& TagInfo() { return StandardTags::Instance().info; }
inline const Tag& TagLogTrace() { return StandardTags::Instance().logTrace; }

}  // namespace ObLogV2
