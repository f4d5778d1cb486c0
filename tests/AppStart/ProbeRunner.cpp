/*
 * Sets up a private folder tree for one program and runs it there as a child process, gathering
 * its output and exit code. The constructor makes the folders and links the program in; tests then
 * add files and call Run, which forks, talks to the child through two pipes and reaps it. Under
 * root the entries made here are handed to an unprivileged user, as the child drops to that user
 * before it executes.
 */
#include "ProbeRunner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>

#ifndef VDI_APP_SETUP_PROBE
#error "VDI_APP_SETUP_PROBE names the probe program"
#endif

namespace Testing {

namespace {

constexpr auto c_runLimit = std::chrono::seconds(60);

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + " failed");
}

}  // namespace

ProbeFolder::ProbeFolder() : ProbeFolder(VDI_APP_SETUP_PROBE) {}

ProbeFolder::ProbeFolder(const std::filesystem::path& program)
    : m_exeDir(m_dir / "exe"), m_home(m_dir / "home"), m_tmpDir(m_dir / "tmp"), m_dropRoot(::geteuid() == 0) {
    for (const auto& dir : {m_exeDir, m_home, m_tmpDir}) {
        std::filesystem::create_directory(dir);
        std::filesystem::permissions(dir, std::filesystem::perms(0755));
        GiveToProbeUser(dir);
    }
    if (m_dropRoot) {
        // The probe's user must get through the test's private folders to its own.
        for (auto path = m_dir.Path(); path.has_relative_path() && path.filename().string().rfind("vdi-test-", 0) == 0;
             path = path.parent_path()) {
            // 0711 lets another user pass through without listing. The walk goes up only while the
            // names begin with vdi-test-, so the shared folder above them keeps its mode.
            Check(::chmod(path.c_str(), 0711) == 0, "chmod " + path.string());
        }
    }
    // A link of its own: the program finds its folder through the path it was started as.
    std::error_code ec;
    // A hard link can't cross file systems, so a failure here only leads to a copy; a failing copy
    // throws.
    std::filesystem::create_hard_link(program, m_exeDir / "velorin-vdi", ec);
    if (ec) std::filesystem::copy_file(program, m_exeDir / "velorin-vdi");
}

void ProbeFolder::GiveToProbeUser(const std::filesystem::path& path) const {
    if (m_dropRoot) Check(::lchown(path.c_str(), c_probeUid, c_probeGid) == 0, "chown " + path.string());
}

std::filesystem::path ProbeFolder::MakeEntry(const std::filesystem::path& path, bool folder,
                                             const std::string& content) const {
    std::filesystem::create_directories(path.parent_path());
    if (folder) {
        std::filesystem::create_directory(path);
    } else {
        std::ofstream(path, std::ios::binary) << content;
    }
    // create_directories may have made several levels, so each one up to, but not including, m_dir
    // changes owner. The path is expected to lie below m_dir.
    for (auto p = path; p != m_dir.Path() && p.has_relative_path(); p = p.parent_path()) GiveToProbeUser(p);
    return path;
}

void ProbeFolder::WriteConfig(const std::string& text) const { MakeEntry(m_exeDir / "config.ini", false, text); }

ProbeResult ProbeFolder::Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                             const std::function<void()>& whileRunning) const {
    std::vector<std::string> env = {"HOME=" + m_home.string(), "TMPDIR=" + m_tmpDir.string(), "PATH=/usr/bin:/bin",
                                    "LANG=C.UTF-8"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    const std::string exe = (m_exeDir / "velorin-vdi").string();
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvPtrs;
    // The pointers lead into these strings, so argv and env must not change between here and
    // execve.
    for (std::string& one : argv) argvPtrs.push_back(one.data());
    argvPtrs.push_back(nullptr);
    std::vector<char*> envPtrs;
    for (std::string& one : env) envPtrs.push_back(one.data());
    envPtrs.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec drops the original descriptors in the probe and leaves the dup2 copies 0, 1
    // and 2. If the probe kept inputFds[1], its own standard input would never end.
    Check(::pipe2(pipeFds, O_CLOEXEC) == 0, "pipe");
    int inputFds[2];
    Check(::pipe2(inputFds, O_CLOEXEC) == 0, "pipe");
    const pid_t pid = ::fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::dup2(inputFds[0], 0);
        if (::chdir(m_tmpDir.c_str()) != 0) ::_exit(126);
        // The groups go before the user id: after setuid the process may no longer change them.
        if (m_dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(c_probeGid) != 0 || ::setuid(c_probeUid) != 0)) {
            ::_exit(126);
        }
        ::execve(exe.c_str(), argvPtrs.data(), envPtrs.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::close(inputFds[0]);
    if (whileRunning) whileRunning();
    ::close(inputFds[1]);
    ProbeResult result;
    const auto deadline = std::chrono::steady_clock::now() + c_runLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.m_output += "\n<probe killed after the time limit>";
            break;
        }
        pollfd pfd{pipeFds[0], POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        // The output ends when the last holder of the write end closes it, so children of the
        // probe that inherited it keep this loop going too.
        if (n <= 0) break;
        result.m_output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A probe killed at the time limit by SIGKILL (9) gives 128 + 9 = 137.
    result.m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::filesystem::path> ProbeFolder::FilesMatching(const std::filesystem::path& folder, const std::string& rx) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    const std::regex expression(rx);
    // With ec, a folder that can't be opened gives an empty result instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (std::regex_match(entry.path().filename().string(), expression)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace Testing
