#pragma once

// Checks that may block (a look at the host's processes, say) run on a thread of their own,
// so that the message thread, which relays traffic, never waits for one. A check returns
// what to do with its answer; that runs on the owner's thread, in the order the checks were
// asked. Made, used and destroyed on the owner's thread: when it goes, checks not started
// are dropped, a check running is waited for, and no answer is delivered any more.
//
// Usage (in a class derived from iCore::MsgObject):
//     iCore::OffThreadCheck m_checks{*this, "PeerCheck"};
//     m_checks.Run([addr] {
//         const bool ok = Allowed(addr);  // blocking, on the check thread; must not throw
//         return std::function<void()>([this, ok] { OnChecked(ok); });  // on this thread
//     });

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "Utils/CrossThreadRef.h"
#include "Utils/WorkerThread.h"
#include "iCore/MsgObject.h"

namespace iCore {

class OffThreadCheck {
public:
    using Answer = std::function<void()>;
    using Check = std::function<Answer()>;

    OffThreadCheck(MsgObject& owner, std::string threadName);
    ~OffThreadCheck();
    OffThreadCheck(const OffThreadCheck&) = delete;
    OffThreadCheck& operator=(const OffThreadCheck&) = delete;

    // The thread starts with the first check.
    void Run(Check check);

private:
    std::string m_threadName;
    std::shared_ptr<std::atomic<bool>> m_stopped;
    std::unique_ptr<Utils::CtRefImpl::CrossThreadRefHost> m_host;
    std::unique_ptr<Utils::IWorkerThread> m_worker;
};

}  // namespace iCore
