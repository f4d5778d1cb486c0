#pragma once

// The one way this program opens a file for writing. The caller names a policy; what each
// one accepts is stated below, so a file in a shared folder can never be written through a
// link or taken from another account by a slip in one caller's flags.
//
// Every policy: the last path component is never followed when it is a symbolic link
// (ELOOP; CreateNew: EEXIST), a missing file is created with mode 0600 (owner only), the
// open never blocks (a FIFO without a reader is ENXIO), and the descriptor is
// close-on-exec. Nothing in an existing file changes before it has passed its policy's
// checks (and, for PrivateLocked, the lock is held).
//
// Usage:
//   Platform::UniqueFd fd = Platform::OpenFileForWrite(path, Platform::WritePolicy::Private,
//                                                      Platform::WriteStart::Truncate);
//   if (!fd) return Fail(errno);

#include <filesystem>

#include "Platform/UniqueFd.h"

namespace Platform {

enum class WritePolicy {
    // A new file only: anything already at the path (file, link, FIFO, folder) is EEXIST.
    // For names chosen in shared folders.
    CreateNew,
    // A file only this account writes: a new one, or an existing regular file owned by this
    // process's user with no other name; another user's file is EACCES, a file with more
    // than one name (a hard link) EMLINK, anything else EEXIST (a folder: EISDIR).
    Private,
    // Private, and held with an exclusive lock (flock) while the descriptor lives: another
    // opener of the same file fails with EWOULDBLOCK.
    PrivateLocked,
    // Whatever can be written at the path, another user's file or a device included (a
    // terminal, /dev/full): for paths the user named. Links are refused all the same.
    Shared,
};

// What happens to the content of an existing file (a new file is empty either way).
enum class WriteStart {
    Truncate,  // emptied (a device is left as it is)
    Append,    // every write goes to the end
    Keep,      // left as it is: the caller checks what it opened before changing it
};

// The descriptor, or an empty one with errno saying why.
[[nodiscard]] UniqueFd OpenFileForWrite(const std::filesystem::path& path, WritePolicy policy, WriteStart start);

}  // namespace Platform
