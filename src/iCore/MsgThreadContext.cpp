#include "ESS/Assert.h"
#include "Utils/ThreadContext.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadFn.h"

namespace iCore {

std::unique_ptr<Utils::ThreadContext> MsgThread::CreateContext() {
    auto run = [this](const boost::function<void()>& fn, std::int32_t delayMs) {
        ESS_ASSERT(fn);
        if (delayMs > 0) {
            // The delayed runner is made on its own thread: it is one of the thread's objects.
            MsgThreadFn(*this, [this, fn, delayMs] { MsgThreadFnDelayed(*this, fn, delayMs); });
        } else {
            MsgThreadFn(*this, fn);
        }
    };
    return std::make_unique<Utils::ThreadContext>(run, InCurrentThreadContext(), getID());
}

}  // namespace iCore
