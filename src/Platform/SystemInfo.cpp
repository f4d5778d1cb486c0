#include "Platform/SystemInfo.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Utils/StringUtils.h"

namespace Platform {

namespace {

// The effective user's entry in the account database: its name and home folder, each
// empty when unknown.
struct Account {
    std::string name;
    std::string home;
};

Account OwnAccount() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (result == nullptr) return {};
    return {result->pw_name != nullptr ? result->pw_name : "", result->pw_dir != nullptr ? result->pw_dir : ""};
}

}  // namespace

std::wstring UserName(bool /*accountOnly*/) {
    const std::string name = OwnAccount().name;
    if (name.empty()) return L"OBUser";
    return Utils::AnsiToWide(name);
}

std::string AccountHomeDir() { return OwnAccount().home; }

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
