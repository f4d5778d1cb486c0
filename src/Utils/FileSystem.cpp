/*
 * Wraps the std::filesystem overloads that report through an error_code, so each caller gets a
 * plain result to test. StatusExists is the shared check under PathExists, EnsureDirExists and
 * IsRegularFile, while GetFileSize and GetAvailableSpace feed ReadWholeFile and IsDiskSpaceBelow.
 * Nothing is cached: every call asks the system afresh, and its answer can be outdated before the
 * caller acts on it.
 */
#include "Utils/FileSystem.h"

#include <fstream>
#include <limits>
#include <system_error>

#include "ESS/Assert.h"
#include "Utils/StringUtils.h"

namespace fs = std::filesystem;

namespace Utils {

namespace {

bool StatusExists(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // Since fs::status follows links, a link whose target is gone counts as missing.
    return !ec && status.type() != fs::file_type::none && status.type() != fs::file_type::not_found;
}

}  // namespace

fs::path ToFsPath(std::wstring_view widePath) { return fs::path(WideToUtf8(widePath)); }

std::wstring FsPathToWide(const fs::path& path) { return Utf8ToWide(path.native()); }

bool PathExists(const fs::path& path) { return !path.empty() && StatusExists(path); }

bool CreatePath(const fs::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec;
}

bool EnsureDirExists(const fs::path& path) {
    if (PathExists(path)) return true;
    return CreatePath(path);
}

std::optional<std::uint64_t> GetAvailableSpace(const fs::path& path) {
    std::error_code ec;
    const fs::space_info info = fs::space(path, ec);
    if (ec) return std::nullopt;
    return static_cast<std::uint64_t>(info.available);
}

bool IsDiskSpaceBelow(const fs::path& path, std::uint64_t sizeKiB) {
    const auto available = GetAvailableSpace(path);
    if (!available) return false;
    constexpr std::uint64_t maxKiB = std::numeric_limits<std::uint64_t>::max() / 1024;
    // Without this check the product below could wrap: 2^54 KiB times 1024 is 2^64, which becomes
    // 0, and no disk would count as below it.
    if (sizeKiB > maxKiB) return true;  // more than any disk holds
    return *available < sizeKiB * 1024;
}

std::optional<std::uint64_t> GetFileSize(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

bool IsRegularFile(const fs::path& path, std::wstring* pError) {
    // An empty path fails without touching pError, so callers cannot rely on a text after every
    // false.
    if (path.empty()) return false;
    if (!StatusExists(path)) {
        if (pError != nullptr) *pError = FsPathToWide(path) + L" does not exist.";
        return false;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // An entry that vanished between the two queries counts as a regular file.
    if (ec || status.type() == fs::file_type::regular) return true;
    if (pError != nullptr) *pError = FsPathToWide(path) + L" is not a regular file.";
    return false;
}

std::string ReadWholeFile(const fs::path& path) {
    const auto size = GetFileSize(path);
    if (!size || *size == 0) return {};
    // The read below takes a signed count, which a larger size would not fit.
    if (*size > static_cast<std::uint64_t>(std::numeric_limits<std::streamsize>::max())) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes(static_cast<std::size_t>(*size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after GetFileSize ends the read early; the partial bytes are dropped.
    if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size())) return {};
    return bytes;
}

bool RemoveFile(const fs::path& filePath, std::wstring* pError) {
    ESS_ASSERT(!filePath.empty());
    std::error_code ec;
    fs::remove(filePath, ec);
    // Tests ec and not the result of fs::remove, which is also false when nothing was there.
    if (!ec) return true;
    if (pError != nullptr) {
        *pError = L"Can't delete file: " + FsPathToWide(filePath) + L" // " + AnsiToWide(ec.message());
    }
    return false;
}

}  // namespace Utils
