#pragma once

#include <memory>
#include <string>

#include "ObLogV2/ObLogNodeV2.h"

namespace ObWebSock::details {

// The log node of one WebSocket object: a numbered child ("<name>-N") of the node
// "ObWebSock" under the root, so every socket and server logs under a node of its own.
class WebSockLog {
public:
    explicit WebSockLog(const std::string& name);
    ~WebSockLog();
    WebSockLog(const WebSockLog&) = delete;
    WebSockLog& operator=(const WebSockLog&) = delete;

    const ObLogV2::Log& Node() const { return *m_node; }
    const ObLogV2::Log* operator->() const { return m_node.get(); }

private:
    std::unique_ptr<ObLogV2::Log> m_node;
};

}  // namespace ObWebSock::details
