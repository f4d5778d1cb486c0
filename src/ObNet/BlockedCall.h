#pragma once

// Runs a function on the network thread while the calling thread waits for its result.
// Never call it on the network thread itself (the function could never run there).
//
// Usage:
//     HostAddr local = ObNet::BlockedCall<HostAddr>(m_net, [this] { return ReadLocal(); });

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "ESS/Assert.h"
#include "ObNet/NetThread.h"
#include "Utils/SafeRef.h"

namespace ObNet {

// Waits without limit. An exception of fn comes back to the caller and is rethrown here
// (the network thread itself goes on).
template <class R>
R BlockedCall(const Utils::SafeRef<NetThread>& net, std::function<R()> fn) {
    ESS_ASSERT(!net->IsCurrent());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> result = task->get_future();
    net->Post([task] { (*task)(); });
    return result.get();
}

}  // namespace ObNet
