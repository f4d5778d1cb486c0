/*
 * Builds a Unix socket address from a folder and a name, trying the plain path first and the path
 * through a folder descriptor second. Fill checks the size for both and leaves the address
 * untouched when it refuses.
 */
#include "Platform/LinuxImpl/UnixSocketAddress.h"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace Platform {

UnixSocketAddress::UnixSocketAddress(const std::filesystem::path& folder, const std::string& name) {
    const std::string full = (folder / name).string();
    if (Fill(full)) return;
    m_folder.Reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!m_folder) {
        // Saved first, since building the text may change errno.
        m_errno = errno;
        m_error = full + ": " + std::strerror(m_errno) + " (its folder cannot be opened)";
        errno = m_errno;
        return;
    }
    if (Fill("/proc/self/fd/" + std::to_string(m_folder.Get()) + "/" + name)) return;
    m_folder.Reset();
    m_errno = ENAMETOOLONG;
    m_error = full + ": the name is too long for a socket address (" + std::to_string(sizeof m_address.sun_path - 1) +
              " bytes at most)";
    errno = m_errno;
}

bool UnixSocketAddress::Fill(const std::string& path) {
    // The closing null needs a byte too, so 107 characters fit in 108 bytes.
    if (path.empty() || path.size() >= sizeof m_address.sun_path) return false;
    m_address = {};
    m_address.sun_family = AF_UNIX;
    std::memcpy(m_address.sun_path, path.c_str(), path.size() + 1);
    m_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

}  // namespace Platform
