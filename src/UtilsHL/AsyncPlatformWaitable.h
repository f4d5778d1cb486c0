#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Utils/CrossThreadRef.h"
#include "Utils/IBasicInterface.h"

namespace Platform {
class IBreakingWaitable;
}

namespace UtilsHL {

struct AsyncWaitableSetup {
    // Called on its owner's thread when the wait completes; dropped when the owner is gone.
    Utils::CtRefImpl::CrossThreadRef<std::function<void()>> callback{false};
    // Destruction then waits until the waitable completes by itself instead of ending the wait.
    bool waitForCompletion = false;
    // Length of each wait for a waitable that cannot be broken; more than 0.
    std::int32_t pollIntervalMs = 300;
    // Empty: "AsyncWaitable".
    std::string threadName;
};

// Waits for the waitable on a thread of its own and posts the callback when the wait
// completes. Destroying the result ends the wait (or waits for it, see the set-up) and
// posts nothing more.
std::unique_ptr<Utils::IBasicInterface> CreateAsyncPlatformWaitable(std::unique_ptr<Platform::IBreakingWaitable> waitable,
                                                                    const AsyncWaitableSetup& setup);

}  // namespace UtilsHL
