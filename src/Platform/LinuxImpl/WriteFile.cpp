#include "Platform/LinuxImpl/WriteFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Utils/StringUtils.h"

namespace Win32 {

namespace {

// Closes the descriptor and leaves errno telling why it was not kept; returns -1.
int Refuse(int fd, int code) {
    ::close(fd);
    errno = code;
    return -1;
}

// The descriptor once it is a regular file opened in blocking mode, held exclusively and
// truncated; -1 otherwise.
int TakeRegularFile(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return Refuse(fd, errno);
    // Only a regular file holds what is written; a FIFO or a device would not.
    if (!S_ISREG(status.st_mode)) return Refuse(fd, EINVAL);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Refuse(fd, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) return Refuse(fd, errno);
    return fd;
}

}  // namespace

WriteFile::WriteFile(const std::wstring& path) {
    const std::string name = Utils::WideToUtf8(path);
    // Not truncated yet: the file may belong to another holder. Non-blocking, so that a
    // FIFO planted under the name fails at once instead of waiting for a reader.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return;
    const int taken = TakeRegularFile(fd);
    if (taken >= 0) m_h = taken;
}

}  // namespace Win32
