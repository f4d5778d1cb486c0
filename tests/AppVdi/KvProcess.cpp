/*
 * Runs a program as a child process with pipes in place of its standard streams, and gathers what
 * it prints in one string. The constructor forks and starts it; the waiting methods then go
 * through ReadSome, which appends output to m_output and sets m_out to -1 once the output ends.
 * Output is read only during such a wait, and WaitExit reaps the child and keeps its status in
 * m_exit.
 */
#include "KvProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace KvTesting {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Never negative, because poll takes a negative time-out as wait forever. Less than a
    // millisecond left counts as 0.
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

ChildRun::ChildRun(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& folder, const std::vector<std::string>& env,
                   std::optional<RunAs> account) {
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvPtrs, envPtrs;
    for (std::string& one : argv) argvPtrs.push_back(one.data());
    argvPtrs.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (std::string& one : envCopy) envPtrs.push_back(one.data());
    envPtrs.push_back(nullptr);
    // Close-on-exec drops these descriptors at execve, while the dup2 copies on 0, 1 and 2 stay
    // open.
    int outFds[2], inFds[2];
    if (::pipe2(outFds, O_CLOEXEC) != 0 || ::pipe2(inFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork");
    if (m_pid == 0) {
        ::dup2(outFds[1], 1);
        ::dup2(outFds[1], 2);
        ::dup2(inFds[0], 0);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        // The user id goes last: once root is given up, the groups could no longer be changed.
        if (account &&
            (::setgroups(0, nullptr) != 0 || ::setgid(account->m_gid) != 0 || ::setuid(account->m_uid) != 0)) {
            ::_exit(126);
        }
        ::execve(argv[0].c_str(), argvPtrs.data(), envPtrs.data());
        ::_exit(127);
    }
    ::close(outFds[1]);
    ::close(inFds[0]);
    m_out = outFds[0];
    m_in = inFds[1];
}

ChildRun::~ChildRun() {
    // A set m_exit means the child is already reaped, and its pid may belong to another process.
    if (!m_exit && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        static_cast<void>(WaitExit(std::chrono::seconds(5)));
    }
    if (m_in >= 0) ::close(m_in);
    if (m_out >= 0) ::close(m_out);
}

bool ChildRun::ReadSome(std::chrono::milliseconds timeout) {
    if (m_out < 0) return false;
    pollfd pfd{m_out, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    // Nothing came in time, but the output has not ended, so callers check their own deadline.
    if (ready <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(m_out, buffer, sizeof buffer);
    if (n <= 0) {
        ::close(m_out);
        m_out = -1;
        return false;
    }
    m_output.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool ChildRun::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (m_output.find(text) == std::string::npos) {
        if (Left(deadline).count() == 0 || !ReadSome(Left(deadline))) return m_output.find(text) != std::string::npos;
    }
    return true;
}

bool ChildRun::WaitForMatch(const std::string& expression, std::smatch* match, std::chrono::milliseconds timeout) {
    const std::regex rx(expression);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The groups in *match point into m_output, so copy them before a later read appends to
        // it.
        if (std::regex_search(m_output, *match, rx)) return true;
        if (Left(deadline).count() == 0 || !ReadSome(Left(deadline))) return std::regex_search(m_output, *match, rx);
    }
}

void ChildRun::Type(const std::string& keys) {
    // A child that has ended must fail the test, not kill it.
    ::signal(SIGPIPE, SIG_IGN);
    if (m_in >= 0 && ::write(m_in, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        throw std::runtime_error("write to the child's input");
    }
}

std::optional<int> ChildRun::WaitExit(std::chrono::milliseconds timeout) {
    if (m_exit) return m_exit;
    const auto deadline = Clock::now() + timeout;
    while (ReadSome(Left(deadline)) && Left(deadline).count() > 0) {
    }
    if (m_out >= 0) {  // still writing after the time: stopped here
        ::kill(m_pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL (9) gives 128 + 9 = 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_exit = code;
    // The status is kept even after a time-out, so a second call returns it instead of nullopt.
    if (m_out >= 0) return std::nullopt;
    return m_exit;
}

}  // namespace KvTesting
