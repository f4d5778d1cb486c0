#pragma once

// The folders an account keeps its runtime objects in (named events, message-queue
// endpoints), and the check that such a folder is the account's own: an object there can
// only have been made by the account itself or by root.

#include <sys/types.h>

#include <filesystem>
#include <optional>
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
// velorin-vdi-<uid> in the shared temporary folder (made; the same for every process of the
// account, whatever its $TMPDIR). No folder twice.
std::vector<RuntimeFolderChoice> RuntimeFolderChoices(uid_t uid, const std::vector<std::string>& xdgRuntimeDirs,
                                                      const std::filesystem::path& sharedTemp = "/tmp");

// What lies at the name of a folder the account makes when that is not its private folder.
struct TakenRuntimeFolder {
    std::filesystem::path m_path;
    uid_t m_owner = 0;
    mode_t m_mode = 0;  // as lstat reports it: a link or a file shows as such
};
struct RuntimeFolderFound {
    std::filesystem::path m_folder;  // empty: none of the choices could be used
    std::optional<TakenRuntimeFolder> m_taken;  // the first made-when-missing choice found taken
};

// The first of choices that passes IsPrivateFolder, made when missing where noted.
RuntimeFolderFound FindRuntimeFolder(const std::vector<RuntimeFolderChoice>& choices);

// Why the account cannot have a runtime folder of choices: when none can be used because
// the name the account makes was taken (another account made it first), the line naming
// the folder, its owner and its mode; nothing otherwise (a folder found is made now where
// it is the account's to make).
std::optional<std::wstring> RuntimeFolderProblem(const std::vector<RuntimeFolderChoice>& choices);
// RuntimeFolderProblem of this process's account's choices (its own $XDG_RUNTIME_DIR): a
// program checks it as it starts, so that such a name is a start-up error.
std::optional<std::wstring> AccountRuntimeFolderProblem();

// The folder FindRuntimeFolder finds. When there is none because the name the account makes
// was taken, the process stops (AbortProcess) with the line of RuntimeFolderProblem: it
// could not run without one.
std::filesystem::path UsableRuntimeFolder(const std::vector<RuntimeFolderChoice>& choices);

// UsableRuntimeFolder of this process's account's choices (its own $XDG_RUNTIME_DIR); empty
// when none can be used.
std::filesystem::path AccountRuntimeFolder();

// Where root makes the runtime folders of accounts that have none of their own: in /run,
// where only root creates names, so no other account can take one first.
inline const std::filesystem::path c_accountRuntimeBase = "/run/velorin-vdi-users";

// Root only: the runtime folder made for the account uid under base (base/<uid>, owner
// uid and gid, mode 0700), for a process started under that account as its
// $XDG_RUNTIME_DIR. base is made when missing (root's, mode 0711: an account can enter its
// own folder, not list the others); one that is not root's, or that others can change, is
// refused. Empty with errno set when it cannot be made.
std::filesystem::path MakeAccountRuntimeFolder(uid_t uid, gid_t gid,
                                               const std::filesystem::path& base = c_accountRuntimeBase);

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
