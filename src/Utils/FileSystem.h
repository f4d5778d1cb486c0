#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Utils {

// Paths are native (UTF-8) on Linux. Wide texts become paths, and paths wide texts, only
// through these two: std::filesystem's own wide conversion fails on non-ASCII text in
// the C locale.
std::filesystem::path ToFsPath(std::wstring_view widePath);
std::wstring FsPathToWide(const std::filesystem::path& path);

// Non-throwing file-system queries: failures become false, an absent value, an empty
// string or an error text. A path "exists" when its status (links followed) can be read
// and names something.
bool PathExists(const std::filesystem::path& path);
// Creates the folder and its missing parents; an existing folder is no error.
[[nodiscard]] bool CreatePath(const std::filesystem::path& path);
// True when the path exists (whatever it is), otherwise CreatePath.
[[nodiscard]] bool EnsureDirExists(const std::filesystem::path& path);
// The space available to the caller.
std::optional<std::uint64_t> GetAvailableSpace(const std::filesystem::path& path);
// False when the space cannot be read.
bool IsDiskSpaceBelow(const std::filesystem::path& path, std::uint64_t sizeKiB);
std::optional<std::uint64_t> GetFileSize(const std::filesystem::path& path);
// pError (optional) receives "<path> does not exist." or "<path> is not a regular file.".
bool IsRegularFile(const std::filesystem::path& path, std::wstring* pError = nullptr);
// The file's bytes; empty when it is empty, missing, unreadable or changed size.
std::string ReadWholeFile(const std::filesystem::path& path);
// Removes the file (never what a link points to); nothing there is success. pError
// (optional) receives "Can't delete file: <path> // <system message>". An empty path is
// a fatal assertion.
[[nodiscard]] bool RemoveFile(const std::filesystem::path& filePath, std::wstring* pError = nullptr);

}  // namespace Utils
