#include "iCore/MsgObjectPostProvider.h"

#include <utility>

#include "ESS/Assert.h"

namespace iCore {

void PostToMsgObject(MsgObject& owner, std::function<void()> fn) {
    ESS_ASSERT(fn);
    MsgBase* pMsg = owner.NewFunctorMsg(std::move(fn));
    // Refused by a thread that no longer runs: dropped here, like a call to a gone host.
    if (!owner.TryPutMsgToThread(pMsg)) delete pMsg;
}

}  // namespace iCore
