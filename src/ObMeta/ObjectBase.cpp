#include "ObMeta/ObjectBase.h"

#include <map>
#include <mutex>
#include <typeinfo>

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
    const std::string typeKey = typeid(*this).name();
    if (std::shared_ptr<const Info> cached = FindCachedInfo(typeKey)) return cached;

    // Built outside the cache's lock: two threads may both build; the first Put wins and
    // each caller uses what it built (equal in content).
    std::shared_ptr<const Info> p = CreateInfo();
    ESS_ASSERT(p != 0);
    CacheInfo(p);
    return p;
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
