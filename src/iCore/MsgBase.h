#pragma once

#include <cstdint>
#include <string>

#include "Utils/SafeRef.h"

namespace iCore {

class MsgObjectBase;
class MsgObject;

// Base of every message a message thread queues and runs. A message is addressed to one
// message object and holds a counted reference to it while it exists; it runs only while
// the object is neither being destroyed from another thread nor replaced (its check
// signature). Built on any thread, executed and deleted on the destination's thread.
class MsgBase {
public:
    explicit MsgBase(MsgObjectBase* pObject);

    // Implementations return at once when CheckDestination() refuses, then call
    // CheckSignature(), then make their call.
    virtual void Execute() = 0;
    virtual ~MsgBase();
    // A new message with the same destination and call; only for messages that keep
    // their parameter.
    virtual MsgBase* Clone() = 0;
    // "Msg " and the type names of the call, for diagnostics.
    virtual std::string ToString() const = 0;

    MsgBase(const MsgBase&) = delete;
    MsgBase& operator=(const MsgBase&) = delete;

    // The very object addressed, not just one of the same type.
    bool IsDestinationTo(const MsgObjectBase* pObject) const;
    const MsgObjectBase* Destination() const { return m_destination.Get(); }
    std::int32_t RecordedSignature() const { return m_checkSignature; }

protected:
    // False when the destination is being destroyed from another thread: the message is
    // then dropped unexecuted, as its destroy processing would have deleted it.
    [[nodiscard]] bool CheckDestination() const;
    void CheckSignature() const;

private:
    Utils::SafeRef<MsgObjectBase> m_destination;
    std::int32_t m_checkSignature;  // 0: not checked
};

// Counts the live message threads of the process; each message thread holds one.
class ThreadMsgCounterChecker {
public:
    ThreadMsgCounterChecker();
    ~ThreadMsgCounterChecker();
    ThreadMsgCounterChecker(const ThreadMsgCounterChecker&) = delete;
    ThreadMsgCounterChecker& operator=(const ThreadMsgCounterChecker&) = delete;

    static std::int32_t LiveThreads();
};

}  // namespace iCore
