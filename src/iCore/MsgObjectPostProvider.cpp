#include "iCore/MsgObjectPostProvider.h"

#include <utility>

namespace iCore {

void PostToMsgObject(MsgObject& owner, std::function<void()> fn) {
    ESS_ASSERT(fn);
    // The message holds the one copy of the call (no second wrapper around it).
    using Fn = std::function<void()>;
    auto* pMsg =
        new MsgParam<MsgObject*, void (MsgObject::*)(Fn&), Fn>(&owner, &MsgObject::RunFunctor<Fn>, std::move(fn), true);
    // Refused by a thread that no longer runs: dropped here, like a call to a gone host.
    if (!owner.TryPutMsgToThread(pMsg)) delete pMsg;
}

}  // namespace iCore
