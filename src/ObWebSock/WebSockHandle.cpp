#include "ObWebSock/WebSockHandle.h"

#include "ESS/Assert.h"

namespace ObWebSock {

WebSockHandle::WebSockHandle(ClaimFn fn) : m_fn(std::move(fn)) { ESS_ASSERT(m_fn); }

std::shared_ptr<details::ClaimedSocket> WebSockHandle::Claim() const { return m_fn(); }

}  // namespace ObWebSock
