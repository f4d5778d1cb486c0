#include "Platform/OpenFileForWrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/RetryOnEintr.h"

namespace Platform {

namespace {

// 0 when what was opened may be written under the policy, else the error number.
int Refusal(const struct stat& st, WritePolicy policy) {
    if (policy != WritePolicy::Private && policy != WritePolicy::PrivateLocked) return 0;
    if (!S_ISREG(st.st_mode)) return EEXIST;
    if (st.st_uid != ::geteuid()) return EACCES;
    // A second name may have been planted for a file elsewhere (a hard link needs no
    // write access to the file): writing would change that file too.
    if (st.st_nlink > 1) return EMLINK;
    return 0;
}

UniqueFd Failed(int code) {
    errno = code;
    return UniqueFd();
}

}  // namespace

UniqueFd OpenFileForWrite(const std::filesystem::path& path, WritePolicy policy, WriteStart start) {
    if (path.empty()) return Failed(ENOENT);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (policy == WritePolicy::CreateNew) flags |= O_EXCL;
    if (start == WriteStart::Append) flags |= O_APPEND;
    UniqueFd fd(RetryOnEintr([&] { return ::open(path.c_str(), flags, 0600); }));
    if (!fd) return fd;

    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return Failed(errno);
    if (const int refusal = Refusal(st, policy); refusal != 0) return Failed(refusal);
    if (policy == WritePolicy::PrivateLocked && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return Failed(errno);
    // Non-blocking was only for the open; writes wait as usual.
    const int fdFlags = ::fcntl(fd.Get(), F_GETFL);
    if (fdFlags < 0 || ::fcntl(fd.Get(), F_SETFL, fdFlags & ~O_NONBLOCK) != 0) return Failed(errno);
    if (start == WriteStart::Truncate && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd.Get(), 0) != 0) {
        return Failed(errno);
    }
    return fd;
}

}  // namespace Platform
