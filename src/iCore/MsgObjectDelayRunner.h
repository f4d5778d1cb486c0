#pragma once

#include <list>
#include <memory>

#include <boost/function.hpp>

#include "iCore/MsgObject.h"
#include "iCore/MsgTimer.h"

namespace iCore {

// The delayed functions of one message object, each with a timer of its own. Used on the
// object's thread only.
class MsgObject::DelayRunner {
public:
    explicit DelayRunner(MsgObject& owner) : m_owner(owner) {}
    DelayRunner(const DelayRunner&) = delete;
    DelayRunner& operator=(const DelayRunner&) = delete;

    // Arms a timer for fn; an interval the timer refuses throws and adds nothing.
    void Add(const boost::function<void()>& fn, int delayMs, bool periodic);
    // Runs the function of the item whose timer fired; a one-shot item goes afterwards,
    // also when the function throws.
    void RunItem(IMsgTimer* pTimer);

    std::size_t Size() const { return m_list.size(); }

private:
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
