/*
 * Opens a pidfd for a pid and uses it to tell whether the process still runs and which executable
 * it has.
 */
#include "Platform/LinuxImpl/Process.h"

#include <poll.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "Platform/LinuxImpl/LastError.h"
#include "Platform/LinuxImpl/Pidfd.h"
#include "Utils/StringUtils.h"

namespace Win32 {

Process::Process(pid_t pid) : m_pid(pid), m_fd(pid > 0 ? details::PidfdOpen(pid) : -1) {
    if (pid <= 0) errno = ESRCH;
    if (!m_fd) ThrowLastError(L"OpenProcess");
}

Process::~Process() { CloseHandleChecked(m_fd.Release(), L"Process"); }

bool Process::IsRunning() const {
    pollfd p{m_fd.Get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

std::optional<std::wstring> Process::ModuleBaseNameImpl() const {
    char buffer[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(m_pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink cuts a long path without an error and adds no terminating zero, so a completely
    // filled buffer may hold a cut path and is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    // The pid may have been reused by the time the link was read.
    if (!IsRunning()) return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(n));
    // Without a slash, rfind gives npos and npos + 1 is 0, so the whole text is kept.
    return Utils::Utf8ToWide(path.substr(path.rfind('/') + 1));
}

}  // namespace Win32
