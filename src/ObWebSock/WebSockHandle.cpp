/*
 * Wraps the passing of one connection to its owner in a stored function: Claim only runs that
 * function, so the function itself decides what a second claim gets. OfConnected builds such a
 * function around a socket that is already connected.
 */
#include "ObWebSock/WebSockHandle.h"

#include <mutex>
#include <utility>

#include "ESS/Assert.h"
#include "ObWebSock/WebSockSrvOptions.h"
#include "ObWebSock/details/ClaimedSocket.h"

namespace ObWebSock {

WebSockHandle::WebSockHandle(ClaimFn fn, const AsioUtils::IoContextRef& io, bool claimAnywhere)
    : m_fn(std::move(fn)), m_io(std::make_shared<AsioUtils::IoContextRef>(io)), m_claimAnywhere(claimAnywhere) {
    ESS_ASSERT(m_fn);
}

std::shared_ptr<details::ClaimedSocket> WebSockHandle::Claim() const { return m_fn(); }

WebSockHandle WebSockHandle::OfConnected(Platform::UniqueFd socket, const WebSockSrvOptions& options) {
    struct Once {
        std::mutex m_lock;
        std::shared_ptr<details::ClaimedSocket> m_claimed;
    };
    // Copying a handle copies its function, so the connection sits in shared state that every copy
    // reaches.
    auto once = std::make_shared<Once>();
    once->m_claimed = std::make_shared<details::ClaimedSocket>();
    once->m_claimed->m_settings = details::SettingsOf(options);
    once->m_claimed->m_socket = std::move(socket);
    return WebSockHandle(
        [once] {
            const std::lock_guard<std::mutex> lock(once->m_lock);
            // The exchange leaves null behind, so a second claim comes back empty; the lock
            // settles claims racing on different threads.
            return std::exchange(once->m_claimed, nullptr);
        },
        AsioUtils::IoContextRef(), true);
}

}  // namespace ObWebSock
