#pragma once

#include <functional>
#include <variant>
#include <vector>

#include "ObWebSock/SockAddrInfo.h"
#include "ObWebSock/WsData.h"
#include "ObWebSock/WsError.h"
#include "Utils/CrossThreadRef.h"

namespace ObWebSock::details {

namespace Events {

struct Error {
    WsError m_error;
};

struct RecvData {
    WsData m_data;
};

struct Connected {
    SockAddrInfo m_addrInfo;
};
// One message has been written out (only once the owner asked for these reports, or for
// this message's).
struct Written {};
// The messages waiting to be written rose to the high-water mark (full) or fell back to the
// low-water mark (not full); each change is reported once.
struct Backlog {
    bool m_full;
};
// The connection failed: the messages it had taken but not written whole, in the order they
// were sent (the one half written included). Comes before the failure's Error; a send the
// failed engine is given later comes back alone, behind it.
struct Unsent {
    std::vector<WsData> m_data;
};
// The connection failed: the messages written whole that its peer may not have handled (only
// once the owner asked for them to be tracked), in the order sent. Comes before Unsent.
struct Unread {
    std::vector<WsData> m_data;
};

}  // namespace Events

// What a connection's engine reports to its owner, in the order it happened.
using WsEvent = std::variant<Events::Error, Events::RecvData, Events::Connected, Events::Written, Events::Backlog,
                             Events::Unsent, Events::Unread>;

// The owner's event sink as the engine holds it: calls are posted to the owner's thread.
using WsEventRef = Utils::CtRefImpl::CrossThreadRef<std::function<void(const WsEvent&)>>;

}  // namespace ObWebSock::details
