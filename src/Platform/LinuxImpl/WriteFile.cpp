#include "Platform/LinuxImpl/WriteFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "Utils/StringUtils.h"

namespace Win32 {

WriteFile::WriteFile(const std::wstring& path) {
    const std::string name = Utils::WideToUtf8(path);
    // Not truncated yet: the file may belong to another holder.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        return;
    }
    m_h = fd;
}

}  // namespace Win32
