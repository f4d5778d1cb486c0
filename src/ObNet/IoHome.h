#pragma once

// Where a socket's I/O runs: on the process-wide network thread, or in the own I/O context
// of the message thread that owns the socket. In the second case its completions run on
// the owner's thread between its messages, and a call of the owner reaches the I/O at once,
// with no thread to wake on either way. A thread that waits in a blocking call does not
// run its own sockets meanwhile: it must not wait for work that needs them.
//
// Usage:
//     ObNet::IoHome home(thread, ObNet::IoOn::OwnerThread);   // on that thread
//     boost::asio::ip::tcp::socket socket(home.Context());
//     HostAddr local = home.Call<HostAddr>([&] { return LocalOf(socket); });

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "ObNet/NetThread.h"
#include "Utils/SafeRef.h"

namespace AsioUtils {
class OwnIoContext;
}

namespace boost::asio {
class io_context;
}

namespace iCore {
class MsgThread;
}

namespace ObNet {

enum class IoOn { NetThread, OwnerThread };

class IoHome {
public:
    // The network thread.
    IoHome();
    // OwnerThread: the thread's own I/O context when made on that thread (else, and for
    // NetThread, the network thread).
    IoHome(iCore::MsgThread& thread, IoOn on);

    boost::asio::io_context& Context() const;
    bool IsOwnerThread() const { return m_own != nullptr; }
    // The owner's own context; empty on the network thread.
    const std::shared_ptr<AsioUtils::OwnIoContext>& Own() const { return m_own; }
    // Queues fn where the completions run, never inline; dropped once an owner's thread has
    // ended (nothing runs its context any more).
    void Post(std::function<void()> fn) const;

    // Runs fn where the completions run and waits for its result, without a time limit; an
    // exception of fn comes back here. On the owner's thread (and once it has ended) fn runs
    // at once; never call it on the network thread for the network thread.
    template <class R>
    R Call(const std::function<R()>& fn) const {
        if constexpr (std::is_void_v<R>) {
            Run(fn);
        } else {
            std::optional<R> result;
            Run([&] { result.emplace(fn()); });
            return std::move(*result);
        }
    }

    // The network thread's log node (for an owner's context the thread is made when there is none).
    const ObLogV2::Log& Log() const;

private:
    void Run(const std::function<void()>& fn) const;

    Utils::SafeRef<NetThread> m_net;  // empty for an owner's own context
    std::shared_ptr<AsioUtils::OwnIoContext> m_own;
};

}  // namespace ObNet
