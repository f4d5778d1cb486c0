#include "AsioUtils/RunLoop.h"

#include <boost/asio/io_context.hpp>

namespace AsioUtils {

void RunSpinningBeforeSleep(boost::asio::io_context& context, std::chrono::microseconds spin) {
    using Clock = std::chrono::steady_clock;
    while (!context.stopped()) {
        // poll() also asks the reactor for ready sockets, without waiting.
        if (context.poll() > 0) continue;
        const Clock::time_point deadline = Clock::now() + spin;
        bool found = false;
        while (!found && !context.stopped() && Clock::now() < deadline) {
            found = context.poll() > 0;
        }
        if (found || context.stopped()) continue;
        static_cast<void>(context.run_one());  // sleeps until one handler has run or stop()
    }
}

}  // namespace AsioUtils
