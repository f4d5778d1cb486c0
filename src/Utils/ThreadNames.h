#pragma once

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

private:
    ThreadNames();

    std::vector<std::pair<Platform::ThreadId, std::string>> m_entries;
    std::unique_ptr<Platform::details::ILockable> m_lock;
};

}  // namespace Utils
