/*
 * Decides whether a process belongs to an account by its real uid, in two steps of rising cost.
 * ProcessOfAccount first stats the /proc entry and drops owners that cannot match, then reads the
 * status text and compares the real uid in it. SetIdProcessesDumpable gives the anyOwner flag that
 * switches the first filter off.
 */
#include "Platform/LinuxImpl/AccountProcesses.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "Platform/LinuxImpl/ProcFiles.h"
#include "Platform/RetryOnEintr.h"
#include "Platform/UniqueFd.h"

namespace Win32 {

namespace details {

std::optional<std::uint32_t> RealUidFromStatus(std::string_view statusText) {
    const std::optional<std::string_view> line = StatusField(statusText, "Uid");
    if (!line) return std::nullopt;
    // The line lists the real, effective, saved and file-system uids in that order, so the first
    // number is the real one.
    const std::size_t end = line->find_first_of(" \t");
    return ParseUint32(line->substr(0, end));
}

bool MayBeOfAccount(std::uint32_t owner, std::uint32_t account, bool anyOwner) {
    return anyOwner || owner == account || owner == 0;
}

}  // namespace details

namespace {

// The start of "<pid>/status"; the ids come early, so one read of a page holds them.
std::optional<std::string> StatusStart(int procFd, std::uint32_t pid) {
    char path[32];
    // The 8 bytes copied include the terminator; a 32-bit pid has at most 10 digits, so the path
    // takes at most 18 of the 32 bytes.
    std::memcpy(std::to_chars(path, path + 20, pid).ptr, "/status", 8);
    const Platform::UniqueFd fd(::openat(procFd, path, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    char text[4096];
    const ssize_t n = Platform::RetryOnEintr([&] { return ::read(fd.Get(), text, sizeof text); });
    if (n <= 0) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<AccountProcess> ProcessOfAccount(int procFd, std::uint32_t pid, std::uint32_t account, bool anyOwner) {
    char name[16];
    *std::to_chars(name, name + sizeof name - 1, pid).ptr = '\0';
    struct stat entry {};
    if (::fstatat(procFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;  // ended
    if (!details::MayBeOfAccount(entry.st_uid, account, anyOwner)) return std::nullopt;
    std::optional<std::string> status = StatusStart(procFd, pid);
    // A uid that is missing or cannot be parsed compares unequal to the account, so such a process
    // is left out.
    if (!status || details::RealUidFromStatus(*status) != account) return std::nullopt;
    return AccountProcess{entry.st_uid, std::move(*status)};
}

bool SetIdProcessesDumpable() {
    const std::optional<std::string> text = details::ReadWholeFile("/proc/sys/fs/suid_dumpable");
    // Unreadable: assume the worst and read every status.
    return !text || text->empty() || (*text)[0] != '0';
}

}  // namespace Win32
