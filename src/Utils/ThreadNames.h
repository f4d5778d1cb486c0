#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/ThreadId.h"

namespace Utils {

// The process-wide table from thread id to thread name. The first thread that touches
// it is registered as "main"; it is never destroyed, so late threads can still unregister.
class ThreadNames {
public:
    static ThreadNames& Instance();
    static ThreadNames* GetGlobal();

    void Register(Platform::ThreadId id, const std::string& name);
    void Unregister(Platform::ThreadId id);
    std::string GetName(Platform::ThreadId id) const;
    // Grows with every registration and removal: a name asked for before is still valid
    // while this stays the same (so a thread without a name need not ask on every record).
    std::uint64_t Changes() const { return m_changes.load(std::memory_order_acquire); }

private:
    ThreadNames();

    std::vector<std::pair<Platform::ThreadId, std::string>> m_entries;
    std::unique_ptr<Platform::details::ILockable> m_lock;
    std::atomic<std::uint64_t> m_changes{0};
};

}  // namespace Utils
