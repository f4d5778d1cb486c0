/*
 * Implements the transfer and closing of an owned descriptor, with Close() as the single place
 * that calls ::close.
 */
#include "Platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ESS/Assert.h"

namespace Platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

void UniqueFd::Reset(int fd) noexcept {
    ESS_ASSERT(fd < 0 || fd != m_fd);
    const int saved = errno;
    static_cast<void>(Close());
    errno = saved;
    m_fd = fd < 0 ? -1 : fd;
}

int UniqueFd::Release() noexcept { return std::exchange(m_fd, -1); }

int UniqueFd::Close() noexcept {
    // The member is emptied before the close, so a later Close() or the destructor finds nothing
    // left to close.
    const int fd = std::exchange(m_fd, -1);
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return 0;
    return errno;
}

}  // namespace Platform
