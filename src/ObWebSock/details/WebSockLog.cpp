#include "ObWebSock/details/WebSockLog.h"

#include "ObLogV2/ObLogRootV2.h"

namespace ObWebSock::details {

namespace {

const ObLogV2::Log& ParentNode() {
    // Lives until the process ends: sockets may log while static objects are destroyed.
    static const auto* s_pNode =
        new ObLogV2::Log(ObLog::Root(), "ObWebSock", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Allow);
    return *s_pNode;
}

}  // namespace

WebSockLog::WebSockLog(const std::string& name)
    : m_node(std::make_unique<ObLogV2::Log>(ParentNode(), name, ObLogV2::CtorMode::Generator,
                                            ObLogV2::ChildrenDetach::Forbid)) {}

WebSockLog::~WebSockLog() = default;

}  // namespace ObWebSock::details
