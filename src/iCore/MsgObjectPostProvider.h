#pragma once

// Lets a message object own a cross-thread reference host: calls through its references
// are queued on the object's message thread.
//
// Usage (in a class derived from iCore::MsgObject):
//     Utils::CtRefImpl::CrossThreadRefHost m_host{*this};

#include <functional>
#include <type_traits>
#include <utility>

#include "Utils/CtRefHost.h"
#include "iCore/MsgObject.h"

namespace iCore {

// Queues fn on the owner's thread and returns at once. A thread that no longer runs drops
// fn (its captures are released on the calling thread), as a call to a gone host is dropped:
// the caller never sees an exception.
void PostToMsgObject(MsgObject& owner, std::function<void()> fn);

}  // namespace iCore

namespace Utils::CtRefImpl {

template <class T>
    requires std::is_base_of_v<iCore::MsgObject, T>
struct PostProvider<T> {
    static PostFn Make(T& owner) {
        iCore::MsgObject* pOwner = &owner;
        return [pOwner](Closure fn) { iCore::PostToMsgObject(*pOwner, std::move(fn)); };
    }
};

}  // namespace Utils::CtRefImpl
