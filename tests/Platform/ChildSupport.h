#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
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

namespace Testing {

// A child whose standard output comes to this process through a pipe.
class PipedChild {
public:
    // Runs the helper with the arguments; as another account when uid is given (root only).
    explicit PipedChild(const std::vector<std::string>& args, std::optional<uid_t> uid = std::nullopt)
        : PipedChild(VDI_CHILD_HELPER, args, uid) {}

    // Runs the given copy of the helper.
    PipedChild(const std::string& helper, const std::vector<std::string>& args, std::optional<uid_t> uid = std::nullopt) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> all = {helper};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], 1);
            if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(126);
            ::execve(helper.c_str(), argv.data(), envp);
            ::_exit(127);
        }
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~PipedChild() {
        Kill();
        if (m_out >= 0) ::close(m_out);
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    // One line of output without its line break; "<timeout>" or "<eof>" when none came.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "<timeout>";
            char chunk[256];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0) return "<eof>";
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Kills the child and reaps it.
    void Kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Closes standard descriptors for its lifetime (copies are kept above them). Nothing may
// be printed meanwhile: check what happened once the guard has gone.
class ClosedStreams {
public:
    explicit ClosedStreams(std::vector<int> fds) : m_fds(std::move(fds)) {
        for (int fd : m_fds) {
            m_saved.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
            ::close(fd);
        }
    }
    ~ClosedStreams() {
        for (std::size_t i = 0; i < m_fds.size(); ++i) {
            ::dup2(m_saved[i], m_fds[i]);
            ::close(m_saved[i]);
        }
    }
    ClosedStreams(const ClosedStreams&) = delete;
    ClosedStreams& operator=(const ClosedStreams&) = delete;

private:
    std::vector<int> m_fds;
    std::vector<int> m_saved;
};

}  // namespace Testing
