#pragma once

// Which log files of a folder a running process still writes: each process names its file
// after its pid ("log_<date>_<time>_pid<N>.log", "<name>_pid<N>(<k>).log"), and a cleaner
// that kept only the newest files would delete the file of a long-running process once
// enough short starts had written theirs beside it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace AppUtils {

// The pid a log file's name carries: the number after the last "_pid", which the name's
// extension or a "(<k>)" counter follows; none for any other name.
std::optional<std::uint32_t> LogFileWriterPid(const std::wstring& fileName);

// Whether a process with this pid exists (another account's included).
bool ProcessExists(std::uint32_t pid);

// The names of the "*.log" files directly in folder whose writer exists (exists: by
// default ProcessExists).
std::vector<std::wstring> LiveLogFileNames(const std::filesystem::path& folder,
                                           const std::function<bool(std::uint32_t)>& exists = {});

}  // namespace AppUtils
