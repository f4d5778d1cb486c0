#include "ObMeta/ObjectBase.h"

#include <map>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "ESS/Assert.h"
#include "ObMeta/ObMetaInfo.h"
#include "Platform/Mutex.h"

namespace ObMeta {

namespace {

struct CacheState {
    Platform::Mutex m_mutex;
    std::map<std::string, std::shared_ptr<const Info>, std::less<>> m_map;
};

// Built on first use, so a record described by another file's static initialiser finds
// it ready whatever the order of initialisation.
CacheState& State() {
    static CacheState state;
    return state;
}

// Created before the program entry runs, as the cache is expected to be.
[[maybe_unused]] const CacheState& g_stateAtStart = State();

}  // namespace

std::shared_ptr<const Info> ObjectBase::MetaInfo() {
    // Each thread remembers the descriptions it has had: the shared cache costs a text, a
    // lock and a lookup, and a record's fields are walked for every packet. The types are
    // the program's record classes, so the memory stays small.
    thread_local std::unordered_map<std::type_index, std::shared_ptr<const Info>> t_known;
    const std::type_index type(typeid(*this));
    if (const auto it = t_known.find(type); it != t_known.end()) return it->second;

    std::shared_ptr<const Info> info = FindCachedInfo(type.name());
    if (!info) {
        // Built outside the cache's lock: two threads may both build; the first Put wins
        // and each caller uses what it built (equal in content).
        std::shared_ptr<const Info> p = CreateInfo();
        ESS_ASSERT(p != 0);
        CacheInfo(p);
        info = std::move(p);
    }
    t_known.emplace(type, info);
    return info;
}

std::shared_ptr<const Info> DefaultMetaCache::Get(const std::string& typeKey) {
    CacheState& state = State();
    std::lock_guard lock(state.m_mutex);
    const auto it = state.m_map.find(typeKey);
    return it == state.m_map.end() ? nullptr : it->second;
}

void DefaultMetaCache::Put(std::shared_ptr<const Info> info) {
    CacheState& state = State();
    std::lock_guard lock(state.m_mutex);
    ESS_ASSERT(info);
    state.m_map.try_emplace(info->m_typeKey, std::move(info));
}

}  // namespace ObMeta
