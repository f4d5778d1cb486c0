#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include <boost/optional.hpp>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Utils/LockGuard.h"

namespace Utils {

// A small thread-safe registry: pointers to values stored under generated opaque keys.
// A value is reached only while the map's lock is held (ValueLocker); every key must be
// removed before the map goes.
template <class T>
class SyncMap {
public:
    static constexpr std::size_t c_keyCount = std::size_t{1} << 24;

    explicit SyncMap(boost::optional<std::size_t> maxSize = boost::none) : m_maxSize(maxSize) {}

    ~SyncMap() {
        LockGuard guard(m_mutex);
        ESS_ASSERT(m_map.empty());
    }

    SyncMap(const SyncMap&) = delete;
    SyncMap& operator=(const SyncMap&) = delete;

    // Keys come in counter order; a key still in use is skipped after the counter wraps.
    void* AddValue(T* p) {
        LockGuard guard(m_mutex);
        if (m_maxSize) ESS_ASSERT(m_map.size() < *m_maxSize);
        for (std::size_t tried = 0;; ++tried) {
            ESS_ASSERT(tried < c_keyCount && "SyncMap: no free key");
            ++m_counter;
            void* key = MakeKey(m_counter);
            if (m_map.find(key) != m_map.end()) continue;
            m_map.emplace(key, p);
            return key;
        }
    }

    // The caller holds the lock (ValueLocker).
    T* GetValue(void* key) const {
        ESS_ASSERT(KeyIsValid(key));
        auto i = m_map.find(key);
        return i == m_map.end() ? nullptr : i->second;
    }

    void RemoveKeyValue(void* key) {
        LockGuard guard(m_mutex);
        ESS_ASSERT(KeyIsValid(key));
        auto i = m_map.find(key);
        ESS_ASSERT(i != m_map.end());
        m_map.erase(i);
    }

    static bool KeyIsValid(void* key) {
        return (reinterpret_cast<std::uintptr_t>(key) & 0xFF000000u) == 0xA3000000u;
    }

    // Holds the map's lock while it lives and gives the value found for the key, if any.
    class ValueLocker {
    public:
        ValueLocker(SyncMap& map, void* key) : m_map(map) {
            std::unique_lock<Platform::details::ILockable> lock(m_map.m_mutex);
            m_pValue = m_map.GetValue(key);
            lock.release();  // a refused key (an assertion that throws) leaves the lock free
        }
        ~ValueLocker() { m_map.m_mutex.Unlock(); }
        ValueLocker(const ValueLocker&) = delete;
        ValueLocker& operator=(const ValueLocker&) = delete;

        bool Empty() const { return m_pValue == nullptr; }
        explicit operator bool() const { return !Empty(); }
        T& operator*() const {
            ESS_ASSERT(!Empty());
            return *m_pValue;
        }

    private:
        SyncMap& m_map;
        T* m_pValue = nullptr;
    };

private:
    static void* MakeKey(std::size_t counter) {
        const std::uint64_t key = 0xFFFFFFFFA3000000ull | (static_cast<std::uint64_t>(counter) & 0xFFFFFFull);
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(key));
    }

    mutable Platform::Mutex m_mutex;
    std::map<void*, T*> m_map;
    std::size_t m_counter = 0;
    boost::optional<std::size_t> m_maxSize;
};

}  // namespace Utils
