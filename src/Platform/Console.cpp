#include "Platform/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/ExitObservers.h"
#include "Platform/UniqueFd.h"
#include "Utils/NotificationHandle.h"

namespace Platform {

namespace {

TerminalInput& StdInput() {
    static TerminalInput* const pInput = new TerminalInput(STDIN_FILENO);  // used until the very end
    return *pInput;
}

void ConnectClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null) return;
        if (null.Get() != fd) {
            ::dup2(null.Get(), fd);  // dup2 clears close-on-exec on the copy
        } else {
            // It landed on the standard stream itself, which stays open for the whole process.
            ::fcntl(null.Release(), F_SETFD, 0);
        }
    }
}

// The terminal gets its settings back however the process ends: normally or through
// the fatal stop, which skips the exit handlers.
void RestoreAtExit() {
    static const Utils::NotificationHandle observer = [] {
        std::atexit([] { StdInput().RestoreTerminal(); });
        return AddExitObserver([](const ExitInformation&) { StdInput().RestoreTerminal(); });
    }();
}

}  // namespace

// The terminal in single-key mode for one look at the input, and back in its own mode
// afterwards. Typed text waiting as an unfinished line becomes readable once the line mode
// is off, so nothing typed between two looks is lost.
class TerminalInput::KeyMode {
public:
    explicit KeyMode(TerminalInput& input) : m_input(input), m_lock(input.m_switching) {
        if (!input.m_open || ::isatty(input.m_fd) == 0) return;
        sigset_t held;
        ::sigemptyset(&held);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) ::sigaddset(&held, sig);
        m_holding = ::pthread_sigmask(SIG_BLOCK, &held, &m_oldMask) == 0;
        if (::tcgetattr(input.m_fd, &input.m_saved) != 0) return;
        struct termios keys = input.m_saved;
        keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        input.m_changed = ::tcsetattr(input.m_fd, TCSANOW, &keys) == 0;
    }

    ~KeyMode() {
        m_input.RestoreTerminal();
        m_input.m_changed = false;
        // A signal that came meanwhile is delivered here, to a restored terminal.
        if (m_holding) ::pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
    }

    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;

private:
    TerminalInput& m_input;
    // One switch at a time: a second one would take the switched mode for the terminal's own.
    const std::lock_guard<std::mutex> m_lock;
    bool m_holding = false;
    sigset_t m_oldMask{};
};

void TerminalInput::Open() { m_open = true; }

void TerminalInput::Close() { m_open = false; }

void TerminalInput::RestoreTerminal() const {
    if (m_changed) ::tcsetattr(m_fd, TCSANOW, &m_saved);
}

int TerminalInput::KeyNoWait() {
    const KeyMode keys(*this);
    return ReadKey();
}

int TerminalInput::ReadKey() const {
    struct pollfd pfd {};
    pfd.fd = m_fd;
    pfd.events = POLLIN;
    if (::poll(&pfd, 1, 0) != 1 || (pfd.revents & POLLNVAL) != 0) return -1;
    if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return -1;
    unsigned char key = 0;
    // 0 bytes: end of input, which is no key press.
    if (::read(m_fd, &key, 1) != 1) return -1;
    return key;
}

void OpenConsole() {
    TerminalInput& input = StdInput();
    if (input.IsOpen()) return;
    ConnectClosedStandardStreams();
    input.Open();
    RestoreAtExit();
}

void CloseConsole() { StdInput().Close(); }

int GetKeyNoWait() { return StdInput().KeyNoWait(); }

}  // namespace Platform
