#pragma once

// The outside events an object on a message thread can wait for with iCoreWaitLoop, and
// the usual way to make them.

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Waitable.h"

namespace iCoreHL {

enum class WaitEventType : std::int32_t { Keyboard = 0, Parent = 1, RequestExit = 2 };

// What to wait for.
struct WaitItems {
    bool parent = false;    // the end of the process that started this one
    bool keyboard = false;  // a key on standard input (its end is no key)
};

struct WaitItem {
    WaitEventType m_type = WaitEventType::RequestExit;
    std::unique_ptr<Platform::IBreakingWaitable> m_wait;
};

using WaitItemList = std::vector<WaitItem>;

// The parent item first, then the keyboard's. Throws ESS::Exception with the platform's
// text when the parent process cannot be watched ("Unable to get parent PID").
WaitItemList GetWaitItems(const WaitItems& items);

}  // namespace iCoreHL
