#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/LinuxImpl/ProcFiles.h"
#include "Platform/ProcExec.h"
#include "Utils/StringUtils.h"

namespace Testing {

// The helper program the process tests start (see ChildHelper.cpp).
inline std::wstring ChildHelperPath() { return Utils::Utf8ToWide(VDI_CHILD_HELPER); }

// A private folder under /tmp, removed with its contents.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/vdi-proc-test-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline std::string ReadFile(const std::string& path) {
    return Win32::details::ReadWholeFile(path).value_or("<missing>");
}

inline std::vector<std::string> SplitNul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\0', pos);
        parts.push_back(text.substr(pos, end - pos));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return parts;
}

// The process is gone from the table (reaped), waiting at most the time-out.
inline bool ReapedWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (;;) {
        if (::access(stat.c_str(), F_OK) != 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
}

}  // namespace Testing
