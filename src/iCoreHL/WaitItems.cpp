/*
 * Turns the two flags into a list of waitables, each tagged with its event type; a waitable that
 * cannot be made throws the platform's error text, and items made before it go with the list.
 */
#include "iCoreHL/WaitItems.h"

#include "ESS/Raise.h"

namespace iCoreHL {

WaitItemList GetWaitItems(const WaitItems& items) {
    WaitItemList list;
    if (items.parent) {
        Platform::WaitableOrError made = Platform::CreateWaitParentProcess();
        if (!made.m_waitable) ESS::Throw<ESS::Exception>(ESS_LOCATION, made.m_error);
        list.push_back(WaitItem{WaitEventType::Parent, std::move(made.m_waitable)});
    }
    if (items.keyboard) {
        Platform::WaitableOrError made = Platform::CreateWaitKeyboard();
        if (!made.m_waitable) ESS::Throw<ESS::Exception>(ESS_LOCATION, made.m_error);
        list.push_back(WaitItem{WaitEventType::Keyboard, std::move(made.m_waitable)});
    }
    return list;
}

}  // namespace iCoreHL
