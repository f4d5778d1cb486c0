#include "ObWebSock/details/IoCall.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "Platform/WaitForever.h"
#include "Utils/ThreadSyncEvent.h"

namespace ObWebSock::details {

bool OnIoThread(AsioUtils::IoContextRef& io) { return io.Context().get_executor().running_in_this_thread(); }

void RunOnIoAndWait(AsioUtils::IoContextRef& io, const std::function<void()>& fn, bool allowInline) {
    if (OnIoThread(io)) {
        ESS_ASSERT(allowInline);
        fn();
        return;
    }
    auto done = boost::make_shared<Utils::ThreadSyncEvent>();
    boost::asio::post(io.Context(), [fn, done] {
        fn();
        done->Ready();
    });
    static_cast<void>(done->Wait(Platform::c_waitForever));  // without limit: true on return
}

}  // namespace ObWebSock::details
