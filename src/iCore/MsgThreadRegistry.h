#pragma once

// Which message thread runs on the calling system thread. A message thread registers
// itself for the length of its loop, so code running in one of its messages (a message
// object built without naming its thread, a timer, a runner) finds it with
// CurrentMsgThread(). Asking on a thread that runs no message loop is a programming error.
//
// Usage:
//     void Worker::OnStart() {
//         iCore::MsgThread& own = iCore::CurrentMsgThread();  // the thread running this message
//         ...
//     }

namespace iCore {

class MsgThread;

// The message thread of the calling system thread; fatal ("p") when it runs none.
MsgThread& CurrentMsgThread();

// Registers thread for the calling system thread while it lives; made by the message
// thread's own body around its loop and nowhere else. A second registration for the same
// system thread is fatal ("m_map[id] == 0").
class MsgThreadRegistration {
public:
    explicit MsgThreadRegistration(MsgThread& thread);
    ~MsgThreadRegistration();
    MsgThreadRegistration(const MsgThreadRegistration&) = delete;
    MsgThreadRegistration& operator=(const MsgThreadRegistration&) = delete;
};

namespace details {

// The two halves of the registration; Unregister on a system thread without an entry is
// fatal ("i != m_map.end()").
void RegisterMsgThread(MsgThread& thread);
void UnregisterMsgThread();

}  // namespace details

}  // namespace iCore
