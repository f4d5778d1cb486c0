/*
 * Deletes surplus files from a folder tree by a count limit and a size limit. Both entry points go
 * through Clean, which checks the rule, resolves the folder to its canonical path, refuses
 * protected or foreign folders, collects the regular files the rule accepts and passes them to
 * RemoveSurplusFiles. The resolving has to come before the folder checks, since these compare
 * paths as text. Links below the folder are left alone twice over: the search skips them, and each
 * removal walks down from the root again without following any.
 */
#include "AppUtils/CleanFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Platform/RetryOnEintr.h"
#include "Platform/UniqueFd.h"
#include "Utils/FileSystem.h"

namespace AppUtils {

namespace {

// The cleaner's progress messages ("User", level 16); problems go under "Warning".
const ObLogV2::UserTag g_tag;

constexpr std::uint64_t c_bytesPerMb = 1024 * 1024;

// Deeper trees are not log folders; the bound keeps the recursion's stack small.
constexpr int c_maxDepth = 64;

// Folders whose contents belong to the system or to everybody: neither they nor any folder
// that contains one of them is cleaned.
constexpr std::array c_systemFolders = {
    "/bin",     "/boot",      "/dev",       "/etc",       "/home",      "/lib",         "/lib32",
    "/lib64",   "/libx32",    "/media",     "/mnt",       "/opt",       "/proc",        "/root",
    "/run",     "/sbin",      "/srv",       "/sys",       "/tmp",       "/usr",         "/usr/bin",
    "/usr/lib", "/usr/lib64", "/usr/local", "/usr/sbin",  "/usr/share", "/var",         "/var/lib",
    "/var/log", "/var/tmp",   "/var/cache", "/var/spool", "/var/mail",  "/var/backups", "/snap",
};

// Compares the text of the paths only, so both should be absolute and resolved. "/var/log" against
// "/var" gives "log" and equal paths give ".", both true; "/home" against "/var" gives "../home",
// which is false. An empty result means that the paths cannot be related, as with one absolute and
// one relative path.
bool IsSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const auto rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
}

// Fails for a path that does not exist, so a result also proves that the path was there at the
// time of the call.
std::optional<std::filesystem::path> Canonical(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path result = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return result;
}

// Takes the home from the environment and the one from the account database, because HOME may be
// unset or changed. The two are often equal, which only repeats a comparison. A home that cannot
// be resolved stays in the list as spelled.
std::vector<std::filesystem::path> HomeFolders() {
    std::vector<std::filesystem::path> homes;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') homes.emplace_back(home);
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* pResult = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &pResult) == 0 && pResult != nullptr &&
        entry.pw_dir != nullptr && entry.pw_dir[0] == '/') {
        // pw_dir points into the local buffer, so the text has to be copied into a path before the
        // function returns.
        homes.emplace_back(entry.pw_dir);
    }
    for (auto& home : homes) {
        if (auto canonical = Canonical(home)) home = *canonical;
    }
    return homes;
}

// 0 when the time cannot be read.
struct EntryInfo {
    // Stays false when lstat fails for whatever reason; the other fields then keep their defaults
    // too.
    bool m_exists = false;
    bool m_isDir = false;
    bool m_isLink = false;
    bool m_isRegular = false;
    std::int64_t m_mtime = 0;
    std::uint64_t m_size = 0;
};

EntryInfo Inspect(const std::filesystem::path& path) {
    EntryInfo info;
    struct stat st {};
    // lstat describes a link itself and not what it points to; without that a link to a folder
    // would look like a folder and be searched.
    if (::lstat(path.c_str(), &st) != 0) return info;
    info.m_exists = true;
    info.m_isDir = S_ISDIR(st.st_mode);
    info.m_isLink = S_ISLNK(st.st_mode);
    info.m_isRegular = S_ISREG(st.st_mode);
    info.m_mtime = st.st_mtim.tv_sec;
    info.m_size = info.m_isRegular ? static_cast<std::uint64_t>(st.st_size) : 0;
    return info;
}

// Adds the accepted files of the folder and of its subfolders to out. The starting folder has
// depth 0, so depth 64 is still searched and depth 65 is logged and skipped. Entries that are
// neither link, folder nor regular file, such as sockets, are passed over without a message.
void Collect(const std::filesystem::path& folder, const std::function<bool(const std::filesystem::path&)>& filter,
             int depth, CleanCandidates& out) {
    const ObLogV2::Log& log = ObLog::Root();
    if (depth > c_maxDepth) {
        log.Add(ObLogV2::TagWarning(), "CleanFiles: folder too deep, not searched: {}", folder.string());
        return;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::none, ec);
    if (ec) return;
    for (const std::filesystem::directory_iterator end{}; it != end;) {
        const std::filesystem::path path = it->path();
        const EntryInfo info = Inspect(path);
        if (info.m_isLink) {
            // A link may point anywhere: it is neither followed nor removed.
            log.Add(g_tag, "Skip link: {}", path.string());
        } else if (info.m_isDir) {
            // The iterator of this folder stays open during the call, so c_maxDepth also bounds
            // the number of folders open at once.
            Collect(path, filter, depth + 1, out);
        } else if (info.m_isRegular) {
            // Only files are candidates: a folder named like one is searched, never removed.
            if (!filter(path)) {
                log.Add(g_tag, "Skip file: {}", path.string());
            } else {
                out.emplace(info.m_mtime, path);
            }
        }
        // The form with an error code does not throw. On an error only the rest of this folder is
        // given up: what was collected so far stays in out, and the caller goes on with its next
        // entry.
        it.increment(ec);
        if (ec) {
            log.Add(ObLogV2::TagWarning(), "CleanFiles: can't read folder {}: {}", folder.string(), ec.message());
            return;
        }
    }
}

// Removes the regular file target below root, walking the folders in between without
// following links, so a folder swapped for a link cannot take the removal elsewhere;
// anything else at its name (a link, a folder) stays. errno-style text on failure.
bool RemoveBelow(const std::filesystem::path& root, const std::filesystem::path& target, std::string& error) {
    // A target equal to the root gives "." and passes this check, but is turned down below as no
    // regular file.
    const std::filesystem::path rel = target.lexically_relative(root);
    if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) {
        error = "outside the folder";
        return false;
    }
    // O_NOFOLLOW concerns the last part of the path only, so root is expected in canonical form,
    // as Clean passes it.
    Platform::UniqueFd dir(
        Platform::RetryOnEintr([&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!dir) {
        error = std::strerror(errno);
        return false;
    }
    std::vector<std::filesystem::path> parts(rel.begin(), rel.end());
    // Stops before the last part, which is the file's own name. For "a/b/x.log" it opens "a", then
    // "b" relative to "a", and leaves "x.log" to the calls below.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        Platform::UniqueFd next(Platform::RetryOnEintr(
            [&] { return ::openat(dir.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
        if (!next) {
            error = std::strerror(errno);
            return false;
        }
        dir = std::move(next);
    }
    const char* name = parts.back().c_str();
    struct stat st {};
    if (::fstatat(dir.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        error = "it is a link";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "it is no regular file";
        return false;
    }
    // With flags 0 unlinkat refuses a folder, and for a link it would remove the link and not its
    // target, so a change since the check above cannot widen the removal.
    if (::unlinkat(dir.Get(), name, 0) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// Whether dir (canonical) is one of the folders or inside one; a folder that does not
// exist holds nothing.
bool InsideOneOf(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& folders) {
    // Resolves each folder, because dir is canonical and a folder spelled through a link would not
    // match it as text.
    for (const std::filesystem::path& folder : folders) {
        if (folder.empty()) continue;
        if (const auto canonical = Canonical(folder); canonical && IsSameOrInside(dir, *canonical)) return true;
    }
    return false;
}

std::string FolderList(const std::vector<std::filesystem::path>& folders) {
    std::string text;
    for (const std::filesystem::path& folder : folders) {
        if (!folder.empty()) text += (text.empty() ? "" : ", ") + folder.string();
    }
    return text;
}

}  // namespace

// Expects a canonical path. The test asks whether the protected folder lies in dir, not the
// reverse: "/usr" is refused because "/usr/bin" and others are in it, while "/var/log/app" passes
// although it is below "/var/log".
std::optional<std::string> ProtectedFolderReason(const std::filesystem::path& dir) {
    // Each absolute path is inside the root, so without this line the root would still be refused,
    // but under the name of the first system folder.
    if (dir == dir.root_path()) return "the root folder";
    for (const char* system : c_systemFolders) {
        const std::filesystem::path folder(system);
        if (IsSameOrInside(folder, dir)) return "a system folder (" + folder.string() + ")";
        // The resolved form counts as well: where "/bin" is a link to "/usr/bin", both spellings
        // protect their parents.
        if (auto canonical = Canonical(folder); canonical && IsSameOrInside(*canonical, dir)) {
            return "a system folder (" + folder.string() + ")";
        }
    }
    for (const std::filesystem::path& home : HomeFolders()) {
        if (IsSameOrInside(home, dir)) return "a home folder (" + home.string() + ")";
    }
    // Any user's home: a direct child of /home.
    if (dir.parent_path() == "/home") return "a home folder";
    return std::nullopt;
}

CleanCandidates CollectCleanCandidates(const std::filesystem::path& folder,
                                       const std::function<bool(const std::filesystem::path&)>& filter) {
    CleanCandidates out;
    Collect(folder, filter, 0, out);
    return out;
}

// Walks the list in its order, so the entries at the front are the ones that stay. A limit of 0 is
// switched off. With keepCount 2 and four files that are not spared, the third and the fourth are
// removed.
RemoveResult RemoveSurplusFiles(const std::filesystem::path& root, const CleanCandidates& list, std::uint64_t keepCount,
                                std::uint64_t sizeLimitBytes, const KeepRecent& recent) {
    const ObLogV2::Log& log = ObLog::Root();
    RemoveResult result;
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    for (const auto& [time, path] : list) {
        // Looks again, since a file may have gone or grown after the search. A file that is gone
        // counts toward neither limit.
        const EntryInfo info = Inspect(path);
        if (!info.m_exists) {
            log.Add(ObLogV2::TagWarning(), "File doesn'e exist: {}", path.string());
            continue;
        }
        bool failed = false;
        std::string error;
        ++count;
        // Holds off the count limit only; the size limit below applies to spared files too.
        const bool spared = time >= recent.m_since && count <= recent.m_maxCount;
        if (keepCount != 0 && count > keepCount && !spared) {
            log.Add(g_tag, "Removing by cnt: {}", path.string());
            if (RemoveBelow(root, path, error)) {
                ++result.m_removed;
                // Leaves before the size is added, so a file removed by count takes nothing from
                // the size limit. One that could not be removed goes on to the size check and may
                // be tried a second time there.
                continue;
            }
            log.Add(ObLogV2::TagWarning(), "Cannot remove the file by cnt: {} ({})", path.string(), error);
            failed = true;
        }
        if (sizeLimitBytes != 0) {
            // Stops at the largest value instead of wrapping round, which would make the total
            // small again. The total never shrinks, even after a removal: with a limit of 10 bytes
            // and sizes 6, 5 and 1 it runs 6, 11, 12, so the second and the third file go.
            total = info.m_size > std::numeric_limits<std::uint64_t>::max() - total
                        ? std::numeric_limits<std::uint64_t>::max()
                        : total + info.m_size;
            if (total > sizeLimitBytes) {
                log.Add(g_tag, "Removing by size: {}", path.string());
                if (RemoveBelow(root, path, error)) {
                    ++result.m_removed;
                    continue;
                }
                log.Add(ObLogV2::TagWarning(), "Cannot remove the file by size: {} ({})", path.string(), error);
                failed = true;
            }
        }
        // Counts a file once even if both attempts failed, and not at all if the second one
        // succeeded.
        if (failed) ++result.m_failed;
    }
    return result;
}

namespace {

// A null ownFolders means no restriction to own folders; an empty list refuses every folder. Gives
// -1 when the rule is refused, else the number of removed files, which may be 0.
int Clean(const CleanFilesRule& rule, const std::vector<std::filesystem::path>* ownFolders) {
    const ObLogV2::Log& log = ObLog::Root();
    log.Add(g_tag, "CleanFiles");
    log.Add(g_tag, rule.ToString().c_str());
    if (rule.DirPath.empty()) {
        log.Add(ObLogV2::TagWarning(), "CleanFiles: Invalid data");
        return -1;
    }
    std::error_code ec;
    if (!Utils::PathExists(rule.DirPath) || !std::filesystem::is_directory(rule.DirPath, ec)) {
        log.Add(ObLogV2::TagWarning(), "CleanFiles: path doesn't exist or it isn't directory: {}",
                rule.DirPath.string());
        return -1;
    }
    if (!rule.RxFileMask) {
        log.Add(ObLogV2::TagWarning(), "CleanFiles: refused, the rule has no file mask: {}", rule.DirPath.string());
        return -1;
    }
    // The folder itself may be reached through a link; below it nothing is followed.
    const std::optional<std::filesystem::path> root = Canonical(rule.DirPath);
    if (!root) {
        log.Add(ObLogV2::TagWarning(), "CleanFiles: path doesn't exist or it isn't directory: {}",
                rule.DirPath.string());
        return -1;
    }
    // Tested on the resolved path, so a link that leads to a system folder is judged by where it
    // leads.
    if (const std::optional<std::string> reason = ProtectedFolderReason(*root)) {
        log.Add(ObLogV2::TagWarning(), "CleanFiles: refused, {} is {}", root->string(), *reason);
        return -1;
    }
    if (ownFolders != nullptr && !InsideOneOf(*root, *ownFolders)) {
        log.Add(ObLogV2::TagWarning(), "CleanFiles: refused, {} is outside the application's folders ({})",
                root->string(), FolderList(*ownFolders));
        return -1;
    }
    const CleanCandidates candidates = CollectCleanCandidates(
        *root, [&rule](const std::filesystem::path& path) { return IsCleanCandidate(rule, path); });
    // Converts to bytes and takes the largest value where the product would overflow: 60 gives
    // 62914560, and 0 stays 0, which switches the limit off.
    const std::uint64_t sizeLimit = rule.MaxFilesSizeMb > std::numeric_limits<std::uint64_t>::max() / c_bytesPerMb
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : rule.MaxFilesSizeMb * c_bytesPerMb;
    // In the candidates' seconds since the epoch; a time longer than that spares any age.
    const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
    // Capped at the current time so that the subtraction below cannot go under 0. With 3600
    // seconds at time 1000000, files from 996400 on count as recent.
    const std::uint64_t recentSec = std::min<std::uint64_t>(rule.KeepRecentSec, static_cast<std::uint64_t>(now));
    const KeepRecent recent{now - static_cast<std::int64_t>(recentSec),
                            rule.KeepRecentSec == 0 ? 0 : rule.MaxRecentFilesCnt};
    const RemoveResult result = RemoveSurplusFiles(*root, candidates, rule.RemainFilesCnt, sizeLimit, recent);
    log.Add(g_tag, "CleanFiles: removed {}, failed {}", result.m_removed, result.m_failed);
    // Failures do not show in the result; they are in the log line above.
    return result.m_removed;
}

}  // namespace

int CleanFiles(const CleanFilesRule& rule) { return Clean(rule, nullptr); }

// Adds the condition that the resolved folder is one of ownFolders or inside one.
int CleanFilesWithin(const CleanFilesRule& rule, const std::vector<std::filesystem::path>& ownFolders) {
    return Clean(rule, &ownFolders);
}

}  // namespace AppUtils
