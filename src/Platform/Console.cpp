#include "Platform/Console.h"

#include <fcntl.h>
#include <poll.h>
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

void TerminalInput::Open() {
    if (m_open) return;
    m_open = true;
    if (::isatty(m_fd) == 0 || ::tcgetattr(m_fd, &m_saved) != 0) return;
    struct termios keys = m_saved;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    m_changed = ::tcsetattr(m_fd, TCSANOW, &keys) == 0;
}

void TerminalInput::Close() {
    if (!m_open) return;
    RestoreTerminal();
    m_changed = false;
    m_open = false;
}

void TerminalInput::RestoreTerminal() const {
    if (m_changed) ::tcsetattr(m_fd, TCSANOW, &m_saved);
}

int TerminalInput::KeyNoWait() const {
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
