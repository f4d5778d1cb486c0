#pragma once

// Lets an object on a message thread wait for outside events (the end of its parent
// process, a key) without blocking its thread: each event source is waited for on a
// background thread "AsyncWaitable" of its own, and a source that fires comes back to the
// loop's thread as a break. A break logs its reason, tells the optional callback and, when
// so set up, stops the loop's message thread. The owner may break it too (RequestExit).
// Breaks are not remembered: each one is logged and asks for the stop again. Destroying
// the loop ends every background wait at once.
// A message object: made, used and destroyed on its thread.
//
// Usage (on a message thread):
//     iCoreHL::iCoreWaitLoop loop({[](const std::string& text) { ... }, true, {}});
//     loop.Wait(iCoreHL::GetWaitItems({.parent = true}));
//     ...
//     loop.Break(iCoreHL::WaitEventType::RequestExit);

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Utils/CrossThreadRef.h"
#include "Utils/IBasicInterface.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgObjectPostProvider.h"
#include "iCoreHL/WaitItems.h"

namespace iCoreHL {

struct iCoreWaitLoopParams {
    std::function<void(const std::string&)> log;  // where the loop writes its lines
    bool breakThread = false;                      // a break stops the loop's message thread
    std::function<void(WaitEventType)> onBreak;     // told about each break; may be empty
};

class iCoreWaitLoop : public iCore::MsgObject {
public:
    explicit iCoreWaitLoop(const iCoreWaitLoopParams& params);
    ~iCoreWaitLoop() override;

    iCoreWaitLoop(const iCoreWaitLoop&) = delete;
    iCoreWaitLoop& operator=(const iCoreWaitLoop&) = delete;

    // Starts one background wait per item (the waitables are taken) and returns at once.
    void Wait(WaitItemList items);
    void Break(WaitEventType type);

private:
    void Log(const std::string& text) const;

    std::vector<std::unique_ptr<Utils::IBasicInterface>> m_waiters;
    std::function<void(const std::string&)> m_log;
    bool m_breakThread;
    std::function<void(WaitEventType)> m_onBreak;
    Utils::CtRefImpl::CrossThreadRefHostEx<1> m_host;
};

}  // namespace iCoreHL
