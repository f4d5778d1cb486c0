#pragma once

#include <termios.h>

namespace Platform {

// The console of the process is its terminal on the standard streams.

// Prepares the console once: closed standard streams are connected to /dev/null, and a
// terminal on standard input is switched to reading single key presses (not canonical,
// no echo) until CloseConsole or the process's end. Does nothing when already done.
void OpenConsole();
// Gives the terminal back its own settings; does nothing without OpenConsole.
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

    // Switches a terminal to single key presses (other descriptors stay as they are).
    void Open();
    // Restores what Open changed.
    void Close();
    bool IsOpen() const { return m_open; }
    int KeyNoWait() const;
    // For the fatal stop: restores the terminal without touching anything else.
    void RestoreTerminal() const;

private:
    int m_fd;  // not owned: standard input, or a descriptor its creator keeps open
    bool m_open = false;
    bool m_changed = false;
    struct termios m_saved {};
};

}  // namespace Platform
