#pragma once

#include <list>
#include <memory>

#include <boost/function.hpp>

#include "iCore/MsgObject.h"
#include "iCore/MsgTimer.h"

namespace iCore {

// The delayed functions of one message object, each with a timer of its own. A message
// object of its own on the owner's thread: the timers' events go to it, never to the
// owner, so the timer thread, which builds each event's message, never touches an owner
// that its thread is destroying (the owner's destruction has begun long before its base
// part gets to this runner). Used on the owner's thread only.
class MsgObject::DelayRunner final : public MsgObject {
public:
    explicit DelayRunner(MsgObject& owner) : MsgObject(owner.getMsgThread(), NotOwned), m_owner(owner) {}
    // Stops every timer first, while this object is still whole.
    ~DelayRunner() override;
    DelayRunner(const DelayRunner&) = delete;
    DelayRunner& operator=(const DelayRunner&) = delete;

    // Arms a timer for fn; an interval the timer refuses throws and adds nothing.
    void Add(const boost::function<void()>& fn, int delayMs, bool periodic);
    // Runs the function of the item whose timer fired; a one-shot item goes afterwards,
    // also when the function throws.
    void RunItem(IMsgTimer* pTimer);

private:
    void OnTimer(MsgTimerT<int>* pTimer);

    struct Item {
        // First, so that an item is found by its timer; destroyed last, which stops it
        // after the function is gone.
        MsgTimerT<int> m_timer;
        boost::function<void()> m_fn;
        bool m_periodic = false;
    };

    MsgObject& m_owner;
    std::list<std::unique_ptr<Item>> m_list;
};

}  // namespace iCore
