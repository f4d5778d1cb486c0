#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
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

TEST(TerminalInput, ATerminalReadsSingleKeysWhileOpen) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);

    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    {
        Platform::TerminalInput input(slave);
        input.Open();
        termios open{};
        ASSERT_EQ(::tcgetattr(slave, &open), 0);
        EXPECT_EQ(open.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_NE(open.c_lflag & ISIG, 0u);  // Ctrl+C still interrupts

        ASSERT_EQ(::write(master, "k", 1), 1);  // a key without Enter
        pollfd pfd{slave, POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 10000), 1);
        EXPECT_EQ(input.KeyNoWait(), 'k');
        EXPECT_EQ(input.KeyNoWait(), -1);

        input.Close();
        termios closed{};
        ASSERT_EQ(::tcgetattr(slave, &closed), 0);
        EXPECT_EQ(closed.c_lflag, before.c_lflag);
        input.Open();
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);  // restored by the destructor too
    ::close(slave);
    ::close(master);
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
