#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "Platform/Console.h"

namespace {

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe2(m_fds, O_CLOEXEC), 0); }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    int Read() const { return m_fds[0]; }
    int Write() const { return m_fds[1]; }
    void Send(const char* bytes) { ASSERT_EQ(::write(m_fds[1], bytes, strlen(bytes)), static_cast<ssize_t>(strlen(bytes))); }
    void CloseWrite() {
        if (m_fds[1] >= 0) ::close(m_fds[1]);
        m_fds[1] = -1;
    }
    void CloseRead() {
        if (m_fds[0] >= 0) ::close(m_fds[0]);
        m_fds[0] = -1;
    }

private:
    int m_fds[2] = {-1, -1};
};

TEST(TerminalInput, KeysFromAPipeAndNoKeyAtItsEnd) {
    Pipe pipe;
    Platform::TerminalInput input(pipe.Read());
    input.Open();  // not a terminal: nothing to switch
    EXPECT_EQ(input.KeyNoWait(), -1);
    pipe.Send("a\xff");
    EXPECT_EQ(input.KeyNoWait(), 'a');
    EXPECT_EQ(input.KeyNoWait(), 0xff);
    EXPECT_EQ(input.KeyNoWait(), -1);
    pipe.CloseWrite();
    EXPECT_EQ(input.KeyNoWait(), -1);  // end of input is not a key press
    EXPECT_EQ(input.KeyNoWait(), -1);
}

TEST(TerminalInput, NoDescriptorIsNoKey) {
    Pipe pipe;
    const int fd = pipe.Read();
    pipe.CloseRead();
    EXPECT_EQ(Platform::TerminalInput(fd).KeyNoWait(), -1);
    EXPECT_EQ(Platform::TerminalInput(-1).KeyNoWait(), -1);
}

// A pseudo terminal: the slave plays the process's terminal, the master its keyboard.
class PseudoTerminal {
public:
    PseudoTerminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m_master, 0);
        EXPECT_EQ(::grantpt(m_master), 0);
        EXPECT_EQ(::unlockpt(m_master), 0);
        m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m_slave, 0);
    }
    ~PseudoTerminal() {
        ::close(m_slave);
        ::close(m_master);
    }
    int Slave() const { return m_slave; }
    tcflag_t LocalFlags() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(m_slave, &t), 0);
        return t.c_lflag;
    }
    // Types a key and waits (bounded) until the terminal took it in: its echo comes back.
    void Type(char key) const {
        ASSERT_EQ(::write(m_master, &key, 1), 1);
        pollfd pfd{m_master, POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 10000), 1);
        char echo = 0;
        ASSERT_EQ(::read(m_master, &echo, 1), 1);
        EXPECT_EQ(echo, key);
    }

private:
    int m_master = -1;
    int m_slave = -1;
};

TEST(TerminalInput, ATerminalIsSwitchedOnlyWhileAKeyIsLookedFor) {
    PseudoTerminal pty;
    const tcflag_t own = pty.LocalFlags();
    ASSERT_NE(own & ICANON, 0u);
    ASSERT_NE(own & ECHO, 0u);
    Platform::TerminalInput input(pty.Slave());
    input.Open();
    EXPECT_EQ(pty.LocalFlags(), own);
    EXPECT_EQ(input.KeyNoWait(), -1);
    EXPECT_EQ(pty.LocalFlags(), own);

    pty.Type('k');  // a key without Enter, typed while the terminal is in line mode
    EXPECT_EQ(input.KeyNoWait(), 'k');
    EXPECT_EQ(input.KeyNoWait(), -1);
    EXPECT_EQ(pty.LocalFlags(), own);

    input.Close();  // closed: the terminal is never switched, a line is a line again
    pty.Type('x');
    EXPECT_EQ(input.KeyNoWait(), -1);
    EXPECT_EQ(pty.LocalFlags(), own);
}

// A process looking for keys all the time is interrupted, terminated or hung up on: its
// terminal is left in its own mode.
TEST(TerminalInput, ATerminatingSignalFindsTheTerminalRestored) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        PseudoTerminal pty;
        const tcflag_t own = pty.LocalFlags();
        Pipe started;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Platform::TerminalInput input(pty.Slave());
            input.Open();
            (void)input.KeyNoWait();
            char go = 'g';
            (void)!::write(started.Write(), &go, 1);
            for (long i = 0; i < 100000000L; ++i) (void)input.KeyNoWait();  // bounded: a few minutes at most
            ::_exit(0);
        }
        started.CloseWrite();
        char go = 0;
        pollfd pfd{started.Read(), POLLIN, 0};
        EXPECT_EQ(::poll(&pfd, 1, 10000), 1);
        EXPECT_EQ(::read(started.Read(), &go, 1), 1);
        EXPECT_EQ(::kill(child, sig), 0);  // the child is ended in any case
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(pty.LocalFlags(), own);
    }
}

TEST(Console, KeysComeFromStandardInput) {
    Pipe pipe;
    ASSERT_EQ(::dup2(pipe.Read(), STDIN_FILENO), STDIN_FILENO);
    Platform::CloseConsole();  // without a console: nothing
    Platform::OpenConsole();
    Platform::OpenConsole();
    EXPECT_EQ(Platform::GetKeyNoWait(), -1);
    pipe.Send("q");
    EXPECT_EQ(Platform::GetKeyNoWait(), 'q');
    pipe.CloseWrite();
    pipe.CloseRead();
    EXPECT_EQ(Platform::GetKeyNoWait(), -1);  // standard input still holds the pipe's read end
    Platform::CloseConsole();
}

TEST(Console, OpeningConnectsAClosedStandardInputToNothing) {
    ASSERT_EQ(::close(STDIN_FILENO), 0);
    EXPECT_EQ(Platform::GetKeyNoWait(), -1);
    Platform::OpenConsole();
    EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
    EXPECT_EQ(Platform::GetKeyNoWait(), -1);  // /dev/null: at its end at once
}

}  // namespace
