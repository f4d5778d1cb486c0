/*
 * Finds the running program's path in two ways: from the kernel's link to the executable, and from
 * the first command-line argument, which whoever starts the process chooses freely.
 */
#include "Platform/ExePath.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "Utils/StringUtils.h"

namespace Platform {

std::filesystem::path ExeFileNativePath() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe;
}

std::wstring ExeFilePath() { return Utils::Utf8ToWide(ExeFileNativePath().native()); }

std::wstring CommandLineExePath() {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    if (!cmdline) return {};
    const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    // Each argument ends with a zero byte, so only the text before the first one is the program;
    // without one, the whole text is taken.
    const std::string first = text.substr(0, text.find('\0'));
    if (first.empty()) return {};
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(first, ec);
    return Utils::AnsiToWide(ec ? first : absolute.string());
}

}  // namespace Platform
