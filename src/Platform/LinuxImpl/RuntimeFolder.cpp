#include "Platform/LinuxImpl/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "Platform/AbortProcess.h"
#include "Platform/RetryOnEintr.h"
#include "Utils/StringUtils.h"

namespace Platform {

namespace {

std::vector<RuntimeFolderChoice> OwnChoices() {
    std::vector<std::string> own;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) own.emplace_back(runtime);
    return RuntimeFolderChoices(::geteuid(), own);
}

// An open folder of owner's with none of the permission bits in deniedMode; errno EACCES
// otherwise.
bool OwnedFolder(int fd, uid_t owner, mode_t deniedMode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != owner || (st.st_mode & deniedMode) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

UniqueFd OpenPrivateFolder(int dir, const std::filesystem::path& name, uid_t owner, mode_t deniedMode, bool create) {
    if (create && ::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
    UniqueFd folder(
        RetryOnEintr([&] { return ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!folder) return folder;
    struct stat st {};
    if (::fstat(folder.Get(), &st) != 0) return UniqueFd();
    if (!S_ISDIR(st.st_mode) || st.st_uid != owner || (st.st_mode & deniedMode) != 0) {
        errno = EACCES;
        return UniqueFd();
    }
    return folder;
}

bool IsPrivateFolder(const std::filesystem::path& folder, bool create) {
    if (folder.empty() || !folder.is_absolute()) return false;
    return OpenPrivateFolder(AT_FDCWD, folder, ::geteuid(), 022, create).Valid();
}

std::vector<RuntimeFolderChoice> RuntimeFolderChoices(uid_t uid, const std::vector<std::string>& xdgRuntimeDirs,
                                                      const std::filesystem::path& sharedTemp) {
    if (uid == 0) return {{"/run/velorin-vdi", true}};
    std::vector<RuntimeFolderChoice> choices;
    const auto add = [&](const std::filesystem::path& path, bool made) {
        if (!path.is_absolute()) return;
        for (const RuntimeFolderChoice& choice : choices) {
            if (choice.m_path == path) return;
        }
        choices.push_back({path, made});
    };
    for (const std::string& dir : xdgRuntimeDirs) add(dir, false);
    add("/run/user/" + std::to_string(uid), false);
    add(sharedTemp / ("velorin-vdi-" + std::to_string(uid)), true);
    return choices;
}

RuntimeFolderFound FindRuntimeFolder(const std::vector<RuntimeFolderChoice>& choices) {
    RuntimeFolderFound found;
    for (const RuntimeFolderChoice& choice : choices) {
        if (IsPrivateFolder(choice.m_path, choice.m_madeWhenMissing)) {
            found.m_folder = choice.m_path;
            return found;
        }
        // A name that is ours to make, taken by something that is not ours: a folder of
        // another account (made first to catch our objects), a link, a folder others can change.
        struct stat st {};
        if (choice.m_madeWhenMissing && !found.m_taken && ::lstat(choice.m_path.c_str(), &st) == 0) {
            found.m_taken = TakenRuntimeFolder{choice.m_path, st.st_uid, st.st_mode};
        }
    }
    return found;
}

namespace {

std::optional<std::wstring> ProblemOf(const RuntimeFolderFound& found) {
    if (!found.m_folder.empty() || !found.m_taken) return std::nullopt;
    const TakenRuntimeFolder& taken = *found.m_taken;
    return fmt::format(
        L"The runtime folder '{}' (owner uid {}, mode {:o}) is not private to this account (uid {}): "
        L"remove it, or set XDG_RUNTIME_DIR to a folder of the account's own",
        Utils::Utf8ToWide(taken.m_path.string()), taken.m_owner, taken.m_mode & 07777, ::geteuid());
}

}  // namespace

std::optional<std::wstring> RuntimeFolderProblem(const std::vector<RuntimeFolderChoice>& choices) {
    return ProblemOf(FindRuntimeFolder(choices));
}

std::optional<std::wstring> AccountRuntimeFolderProblem() { return RuntimeFolderProblem(OwnChoices()); }

std::filesystem::path UsableRuntimeFolder(const std::vector<RuntimeFolderChoice>& choices) {
    const RuntimeFolderFound found = FindRuntimeFolder(choices);
    // Without a runtime folder, named events, message queues and channel sockets would fail
    // one by one, later and quietly: the process stops here, saying why. A program that
    // checked AccountRuntimeFolderProblem as it started never gets here for its own account.
    if (const std::optional<std::wstring> problem = ProblemOf(found)) AbortProcess(*problem, *problem, nullptr);
    return found.m_folder;
}

std::filesystem::path AccountRuntimeFolder() { return UsableRuntimeFolder(OwnChoices()); }

std::filesystem::path MakeAccountRuntimeFolder(uid_t uid, gid_t gid, const std::filesystem::path& base) {
    if (::mkdir(base.c_str(), 0711) != 0 && errno != EEXIST) return {};
    // Opened for reading, not as a path: its mode is set through it.
    const UniqueFd parent(
        RetryOnEintr([&] { return ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    // Had others been able to write in it, a name in it could be another account's.
    if (!parent || !OwnedFolder(parent.Get(), 0, 022) || ::fchmod(parent.Get(), 0711) != 0) return {};
    // Only root makes names here: what is at the name was made by an earlier start (perhaps
    // cut short before it was handed over), whatever the account did with its mode since.
    const std::string name = std::to_string(uid);
    if (::mkdirat(parent.Get(), name.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (::fchownat(parent.Get(), name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) return {};
    const UniqueFd folder(RetryOnEintr(
        [&] { return ::openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!folder || ::fchmod(folder.Get(), 0700) != 0 || !OwnedFolder(folder.Get(), uid, 077)) return {};
    return base / name;
}

}  // namespace Platform
