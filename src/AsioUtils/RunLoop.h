#pragma once

#include <chrono>

namespace boost::asio {
class io_context;
}

namespace AsioUtils {

// How long an I/O thread keeps looking for work before it sleeps in the reactor.
constexpr std::chrono::microseconds c_ioSpinBeforeSleep{50};

// Runs the context until it is stopped, like io_context::run(), but after a burst of work
// the thread keeps polling for a short while before it blocks. A request usually brings its
// answer, or the owner's next message, within microseconds: polling that long costs less
// than sleeping in epoll_wait and being woken by a system call from the posting thread
// (tens of microseconds per wake-up on a virtual machine). Exceptions from handlers pass
// through, as with run().
void RunSpinningBeforeSleep(boost::asio::io_context& context,
                            std::chrono::microseconds spin = c_ioSpinBeforeSleep);

}  // namespace AsioUtils
