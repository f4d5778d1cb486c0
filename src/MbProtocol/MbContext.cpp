/*
 * Keeps the list through which a packet's context id finds its handler. A context with a non-zero
 * id enters the list at the end of its constructor and leaves it in its destructor, so its owner
 * must outlive it.
 */
#include "MbProtocol/MbContext.h"

#include "ESS/Assert.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/Notification.h"

namespace MbProtocol {

void ContextHandler::RegisterContext(Context* p) {
    ESS_ASSERT(p != 0);
    ESS_ASSERT(!p->IsDefault());
    GetLog().Add(ObLogV2::TagInfo(), "Register context: {}", p->ToString());
    m_handlers.push_back(p);
}

void ContextHandler::UnregisterContext(Context* p) {
    ESS_ASSERT(p != 0);
    GetLog().Add(ObLogV2::TagInfo(), "Unregister context: {}", p->ToString());
    // Exactly one entry may go: 0 means the context was not registered, 2 that it was registered
    // twice.
    ESS_ASSERT(Utils::RemoveAllByValue(m_handlers, p) == 1);
}

Context* ContextHandler::Find(ContextId id) const {
    for (auto it = m_handlers.rbegin(); it != m_handlers.rend(); ++it)
        if ((*it)->Id() == id) return *it;
    return nullptr;
}

Context::Context(ContextHandler& owner, ContextId id, const std::string& desc, const PacketHandler& handler)
    : m_owner(owner), m_ctxId(id), m_desc(desc), m_handlerFn(handler) {
    ESS_ASSERT(!m_desc.empty());
    ESS_ASSERT(m_handlerFn);
    // Registered last: a constructor that throws runs no destructor, and the list would keep a
    // dangling pointer.
    if (!IsDefault()) m_owner.RegisterContext(this);
}

Context::~Context() {
    if (!IsDefault()) m_owner.UnregisterContext(this);
}

std::string Context::ToString() const { return "'" + m_desc + "'[" + std::to_string(m_ctxId.Signed()) + "]"; }

}  // namespace MbProtocol
