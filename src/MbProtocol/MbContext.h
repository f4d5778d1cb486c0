#pragma once

#include <functional>
#include <string>
#include <vector>

#include "MbProtocol/MbIds.h"
#include "Utils/IBasicInterface.h"

namespace ObLogV2 {
class Log;
}

namespace MbProtocol {

class Packet;
class Context;

// A received packet's handler; true when it handled the packet.
using PacketHandler = std::function<bool(const Packet&)>;

// The registry of dispatch contexts; the protocol endpoint is one. Contexts are looked up
// newest first, so a context registered later shadows an older one of the same id.
class ContextHandler {
public:
    virtual ~ContextHandler() = default;
    ContextHandler() = default;
    ContextHandler(const ContextHandler&) = delete;
    ContextHandler& operator=(const ContextHandler&) = delete;

    void RegisterContext(Context* p);
    void UnregisterContext(Context* p);

    // The node that carries the registry's log lines.
    virtual ObLogV2::Log& GetLog() = 0;

    const std::vector<Context*>& Handlers() const { return m_handlers; }
    // The newest registered context with that id, or null.
    Context* Find(ContextId id) const;

private:
    std::vector<Context*> m_handlers;  // not owned
};

// A named handler of received packets. A context with a non-zero id is registered with
// its owner for its whole life; id 0 is the default context, never registered.
class Context : public Utils::IVirtualDestroy {
public:
    Context(ContextHandler& owner, ContextId id, const std::string& desc, const PacketHandler& handler);
    ~Context() override;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    bool IsDefault() const { return m_ctxId.Value() == 0; }
    // "'desc'[id]", the id signed.
    std::string ToString() const;

    ContextId Id() const { return m_ctxId; }
    const std::string& Desc() const { return m_desc; }
    const PacketHandler& Handler() const { return m_handlerFn; }

private:
    ContextHandler& m_owner;
    const ContextId m_ctxId;
    const std::string m_desc;
    const PacketHandler m_handlerFn;
};

}  // namespace MbProtocol
