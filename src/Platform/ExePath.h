#pragma once

#include <filesystem>
#include <string>

namespace Platform {

// The full path of the running executable (/proc/self/exe); empty when unavailable.
std::wstring ExeFilePath();
// The same path as the bytes the system gave (a path need not be UTF-8).
std::filesystem::path ExeFileNativePath();

// The first element of the process's own command line (/proc/self/cmdline), made
// absolute against the current directory; empty when unavailable.
std::wstring CommandLineExePath();

}  // namespace Platform
