#include "ObWebSock/WebSockHandle.h"

#include "ESS/Assert.h"

namespace ObWebSock {

WebSockHandle::WebSockHandle(ClaimFn fn, const AsioUtils::IoContextRef& io, bool claimAnywhere)
    : m_fn(std::move(fn)), m_io(std::make_shared<AsioUtils::IoContextRef>(io)), m_claimAnywhere(claimAnywhere) {
    ESS_ASSERT(m_fn);
}

std::shared_ptr<details::ClaimedSocket> WebSockHandle::Claim() const { return m_fn(); }

}  // namespace ObWebSock
