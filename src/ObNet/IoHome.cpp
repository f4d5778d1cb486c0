/*
 * Directs socket work to one of two places: the owner's I/O context when m_own is set, otherwise
 * the network thread behind m_net. The constructors make that choice once, and the other methods
 * branch on it.
 */
#include "ObNet/IoHome.h"

#include <future>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "AsioUtils/OwnIoContext.h"
#include "ESS/Assert.h"
#include "ObNet/BlockedCall.h"
#include "iCore/MsgThread.h"

namespace ObNet {

IoHome::IoHome() : m_net(NetThread::Instance()) {}

IoHome::IoHome(iCore::MsgThread& thread, IoOn on) {
    if (on == IoOn::OwnerThread && thread.InCurrentThreadContext()) {
        m_own = thread.IoContext();
    } else {
        m_net = NetThread::Instance();
    }
}

boost::asio::io_context& IoHome::Context() const { return m_own ? m_own->Context() : m_net->GetIoService(); }

void IoHome::Post(std::function<void()> fn) const {
    if (!m_own) {
        m_net->Post(std::move(fn));
        return;
    }
    static_cast<void>(m_own->Post(fn));
}

void IoHome::Run(const std::function<void()>& fn) const {
    if (!m_own) {
        BlockedCall<void>(m_net, fn);
        return;
    }
    // Posting to this same thread and then waiting would block it forever, since the task could
    // not start.
    if (m_own->OnRunnerThread()) {
        fn();
        return;
    }
    // The packaged task stores an exception of fn in the future, so done.get() rethrows it to the
    // caller.
    auto task = std::make_shared<std::packaged_task<void()>>(fn);
    std::future<void> done = task->get_future();
    if (!m_own->Post([task] { (*task)(); })) {
        fn();  // the owner's loop has ended: nothing else will run it
        return;
    }
    done.get();
}

const ObLogV2::Log& IoHome::Log() const { return m_own ? NetThread::Instance()->Log() : m_net->Log(); }

}  // namespace ObNet
