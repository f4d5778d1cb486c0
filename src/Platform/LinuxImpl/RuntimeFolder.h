#pragma once

// The folders an account keeps its runtime objects in (named events, message-queue
// endpoints), and the check that such a folder is the account's own: an object there can
// only have been made by the account itself or by root.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/UniqueFd.h"

namespace Platform {

struct RuntimeFolderChoice {
    std::filesystem::path m_path;
    bool m_madeWhenMissing = false;
};

// The runtime folders of an account in the order they are taken: root: /run/velorin-vdi
// (made); others: each absolute $XDG_RUNTIME_DIR value given, /run/user/<uid>,
// /tmp/velorin-vdi-<uid> (made). No folder twice.
std::vector<RuntimeFolderChoice> RuntimeFolderChoices(uid_t uid, const std::vector<std::string>& xdgRuntimeDirs);

// The first of this process's account's choices (its own $XDG_RUNTIME_DIR) that passes
// IsPrivateFolder, made when missing where noted; empty when none does.
std::filesystem::path AccountRuntimeFolder();

// A descriptor (O_PATH) of the folder at name, relative to dir (AT_FDCWD: the working
// folder, or an absolute name), when it is a folder itself (never through a link), owned
// by owner, with none of the permission bits in deniedMode. With create, a missing one is
// made (mode 0700) first. Empty with errno set otherwise (EACCES: not private).
[[nodiscard]] UniqueFd OpenPrivateFolder(int dir, const std::filesystem::path& name, uid_t owner, mode_t deniedMode,
                                         bool create);

// An absolute folder that only its owner (this process's user) can change: group and
// others have no write access.
bool IsPrivateFolder(const std::filesystem::path& folder, bool create);

}  // namespace Platform
