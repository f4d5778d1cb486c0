/*
 * Keeps the timer template's type-independent parts out of the header: the owner's name, the
 * interval check and the fatal report.
 */
#include "iCore/MsgTimer.h"

#include <typeinfo>

#include "ESS/Raise.h"
#include "Platform/TypeName.h"

namespace iCore {

std::string TimerOwnerInformation(MsgObjectBase* pOwner) {
    ESS_ASSERT(pOwner != 0);
    // While the owner is under construction, typeid yields the class being built, not one derived
    // from it.
    return Platform::FormatTypeidName(typeid(*pOwner).name());
}

namespace details {

void CheckTimerInterval(std::uint32_t intervalMs) {
    if (intervalMs >= 1 && intervalMs <= c_maxTimerIntervalMs) return;
    ESS::Throw<ESS::Exception>(ESS_LOCATION, "Bad iCore::MsgTimer interval: " + std::to_string(intervalMs));
}

void EventRefused(const std::string& ownerInfo, const std::exception& e) {
    ESS_HALT("PutMsgInQueue failed for owner " + ownerInfo + "\n" + e.what());
}

}  // namespace details

}  // namespace iCore
