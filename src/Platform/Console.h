#pragma once

#include <termios.h>

#include <atomic>
#include <mutex>

namespace Platform {

// The console of the process is its terminal on the standard streams.

// Prepares the console once: closed standard streams are connected to /dev/null. A
// terminal on standard input keeps its own settings; only while GetKeyNoWait looks for a
// key is it switched to single key presses (not canonical, no echo), so that neither an
// interrupt nor a kill at any other moment leaves it that way. Does nothing when already
// done.
void OpenConsole();
// Ends the key reading of OpenConsole; does nothing without OpenConsole.
void CloseConsole();
// The code of a key (byte) waiting on standard input, consumed; -1 when none is waiting,
// at the end of input and without standard input. Never blocks.
int GetKeyNoWait();

// Key input from one descriptor: the part of the console above that tests can run on a
// pipe or a pseudo terminal.
class TerminalInput {
public:
    explicit TerminalInput(int fd) : m_fd(fd) {}
    ~TerminalInput() { Close(); }
    TerminalInput(const TerminalInput&) = delete;
    TerminalInput& operator=(const TerminalInput&) = delete;

    // From now on a terminal is read key by key (other descriptors as they are).
    void Open();
    void Close();
    bool IsOpen() const { return m_open; }
    // Keys typed since the last call count, also those typed while the terminal was in
    // line mode. The calling thread holds the terminating and stopping signals of the
    // keyboard and of a hang-up back while the terminal is switched, so that they find it
    // restored.
    int KeyNoWait();
    // For the fatal stop: restores the terminal if it is switched at this moment, without
    // touching anything else.
    void RestoreTerminal() const;

private:
    class KeyMode;

    int ReadKey() const;

    int m_fd;  // not owned: standard input, or a descriptor its creator keeps open
    bool m_open = false;
    std::mutex m_switching;
    std::atomic<bool> m_changed{false};
    struct termios m_saved {};
};

}  // namespace Platform
