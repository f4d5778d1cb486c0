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

std::filesystem::path UsableRuntimeFolder(const std::vector<RuntimeFolderChoice>& choices) {
    const RuntimeFolderFound found = FindRuntimeFolder(choices);
    // Without a runtime folder, named events, message queues and channel sockets would fail
    // one by one, later and quietly: the process stops here, saying why.
    if (found.m_folder.empty() && found.m_taken) {
        const TakenRuntimeFolder& taken = *found.m_taken;
        const std::wstring text =
            fmt::format(L"The runtime folder '{}' (owner uid {}, mode {:o}) is not private to this account (uid {}): "
                        L"remove it, or set XDG_RUNTIME_DIR to a folder of the account's own",
                        Utils::Utf8ToWide(taken.m_path.string()), taken.m_owner, taken.m_mode & 07777, ::geteuid());
        AbortProcess(text, text, nullptr);
    }
    return found.m_folder;
}

std::filesystem::path AccountRuntimeFolder() {
    std::vector<std::string> own;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) own.emplace_back(runtime);
    return UsableRuntimeFolder(RuntimeFolderChoices(::geteuid(), own));
}

}  // namespace Platform
