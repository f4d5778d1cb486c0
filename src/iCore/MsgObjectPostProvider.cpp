#include "iCore/MsgObjectPostProvider.h"

namespace iCore {

void PostToMsgObject(MsgObject& owner, const boost::function<void()>& fn) {
    ESS_ASSERT(fn);
    using Msg = MsgParam<MsgObject*, void (MsgObject::*)(boost::function<void()>&), boost::function<void()>>;
    auto* pMsg = new Msg(&owner, &MsgObject::RunFunctor<boost::function<void()>>, fn, true);
    // Refused by a thread that no longer runs: dropped here, like a call to a gone host.
    if (!owner.TryPutMsgToThread(pMsg)) delete pMsg;
}

}  // namespace iCore
