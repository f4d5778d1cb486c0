/*
 * Finds log files still in use by reading the writer's pid out of each name and asking the system
 * whether that process exists. A pid reused by another process keeps the old file listed.
 */
#include "AppUtils/LiveLogFiles.h"

#include <signal.h>

#include <cerrno>
#include <cwctype>
#include <system_error>

#include "Utils/FileSystem.h"

namespace AppUtils {

std::optional<std::uint32_t> LogFileWriterPid(const std::wstring& fileName) {
    const std::wstring marker = L"_pid";
    const std::size_t at = fileName.rfind(marker);
    if (at == std::wstring::npos) return std::nullopt;
    std::size_t end = at + marker.size();
    std::uint64_t pid = 0;
    // The bound is tested before each digit, so the 64-bit pid cannot overflow: 4294967296 ends
    // the loop and is refused below.
    while (end < fileName.size() && std::iswdigit(fileName[end]) && pid <= 0xFFFFFFFFu) {
        pid = pid * 10 + static_cast<std::uint64_t>(fileName[end] - L'0');
        ++end;
    }
    if (end == at + marker.size() || pid == 0 || pid > 0xFFFFFFFFu) return std::nullopt;
    if (end != fileName.size() && fileName[end] != L'.' && fileName[end] != L'(') return std::nullopt;
    return static_cast<std::uint32_t>(pid);
}

bool ProcessExists(std::uint32_t pid) {
    // As pid_t a larger value would turn negative, and kill takes zero and negative numbers for
    // process groups.
    if (pid == 0 || pid > 0x7FFFFFFFu) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<std::wstring> LiveLogFileNames(const std::filesystem::path& folder,
                                           const std::function<bool(std::uint32_t)>& exists) {
    std::vector<std::wstring> names;
    std::error_code ec;
    // An error ends the walk and the names found so far are returned; a folder that cannot be
    // opened gives an empty list.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::wstring name = Utils::FsPathToWide(it->path().filename());
        if (it->path().extension() != ".log") continue;
        const std::optional<std::uint32_t> pid = LogFileWriterPid(name);
        if (pid && (exists ? exists(*pid) : ProcessExists(*pid))) names.push_back(name);
    }
    return names;
}

}  // namespace AppUtils
