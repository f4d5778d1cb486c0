#include "Platform/LinuxImpl/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "Platform/RetryOnEintr.h"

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

std::vector<RuntimeFolderChoice> RuntimeFolderChoices(uid_t uid, const std::vector<std::string>& xdgRuntimeDirs) {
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
    add("/tmp/velorin-vdi-" + std::to_string(uid), true);
    return choices;
}

std::filesystem::path AccountRuntimeFolder() {
    std::vector<std::string> own;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) own.emplace_back(runtime);
    for (const RuntimeFolderChoice& choice : RuntimeFolderChoices(::geteuid(), own)) {
        if (IsPrivateFolder(choice.m_path, choice.m_madeWhenMissing)) return choice.m_path;
    }
    return {};
}

}  // namespace Platform
