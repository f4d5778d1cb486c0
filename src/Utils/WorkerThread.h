#pragma once

// A named thread that runs handed functions one at a time, in order: for work that must
// leave the caller's thread. Never destroy it on its own thread.
//
// Usage:
//     std::unique_ptr<Utils::IWorkerThread> disk = Utils::CreateBackgroundThread("Disk");
//     disk->Exec([file] { file->Flush(); });
//     bool done = disk->ExecSync([&] { size = file->Size(); }, 1000);  // waits up to 1 s

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/WaitForever.h"
#include "Utils/IBasicInterface.h"

namespace Utils {

// A named thread that runs handed-over functions one by one, in the order given.
class IWorkerThread : public IVirtualDestroy {
public:
    // Queues fn and returns at once.
    virtual void Exec(const std::function<void()>& fn) = 0;
    // Runs fn on the worker and waits for it; false when timeoutMs (Platform::c_waitForever: no
    // limit) passed first; fn then still runs later. Runs fn inline on the worker itself.
    [[nodiscard]] virtual bool ExecSync(const std::function<void()>& fn, std::uint32_t timeoutMs) = 0;
};

// The worker runs when this returns. Destroying it runs what was queued before, then
// joins the thread; never destroy it on its own thread.
std::unique_ptr<IWorkerThread> CreateBackgroundThread(const std::string& name);

}  // namespace Utils
