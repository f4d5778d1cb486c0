/*
 * Carries a function to an I/O context's thread and blocks the caller until it has run.
 */
#include "ObWebSock/details/IoCall.h"

#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "Platform/WaitForever.h"
#include "Utils/ThreadSyncEvent.h"

namespace ObWebSock::details {

bool OnIoThread(AsioUtils::IoContextRef& io) { return io.OnItsThread(); }

void RunOnIoAndWait(AsioUtils::IoContextRef& io, const std::function<void()>& fn, bool allowInline) {
    if (OnIoThread(io)) {
        ESS_ASSERT(allowInline || !io.IsShared());
        fn();
        return;
    }
    // Shared with the posted lambda, so the event outlives Ready() even if the waiter returns
    // first.
    auto done = boost::make_shared<Utils::ThreadSyncEvent>();
    if (!io.Post([fn, done] {
            fn();
            done->Ready();
        })) {
        fn();
        return;
    }
    // Callers' lambdas capture locals by reference, so returning before fn ends would leave them
    // dangling.
    static_cast<void>(done->Wait(Platform::c_waitForever));  // without limit: true on return
}

}  // namespace ObWebSock::details
