#include "Platform/SystemInfo.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Utils/StringUtils.h"

namespace Platform {

std::wstring UserName(bool /*accountOnly*/) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (result == nullptr || result->pw_name == nullptr || result->pw_name[0] == '\0') return L"OBUser";
    return Utils::AnsiToWide(result->pw_name);
}

std::wstring ComputerName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return {};
    return Utils::AnsiToWide(name);
}

int ShowErrorBox(const std::string& text, const std::string& caption) {
    const std::string block = "\n" + caption + "\n" + text + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, block.data(), block.size());
    return 1;
}

std::wstring FormatLastError() {
    const int error = errno;
    if (error == 0) return {};
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which may or may not be in the buffer.
    const char* text = ::strerror_r(error, buffer, sizeof(buffer));
    return Utils::AnsiToWide(text != nullptr ? text : "");
}

}  // namespace Platform
