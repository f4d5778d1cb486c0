// The console client "KeyValueOp" as a process of the program, run from a folder of its own.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "KvOpFolder.h"

#ifndef VDI_EXECUTABLE
#error "VDI_EXECUTABLE names the program"
#endif

namespace {

using KvTesting::ChildRun;
using KvTesting::KvOpFolder;

// A loopback port nothing listens on: bound by the system's choice, then released.
int ClosedPort() {
    // The port in addr stays 0 from the empty braces, which asks the system to pick a free one;
    // getsockname then reads back which it was, in network byte order.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    // -1 tells the caller that no port could be had.
    return ok ? ntohs(addr.sin_port) : -1;
}

TEST(KeyValueOp, CommandLineFaultsEndWithTheirTextAndExitCodeTwo) {
    // Nothing listens on this port, yet the exit code expected is 2 and not the 1 of a failed
    // connection: a command line fault must end the run before the socket matters.
    const KvOpFolder folder(VDI_EXECUTABLE, ClosedPort());
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    // No arguments at all prints the usage text and counts as a fault too.
    const Case cases[] = {
        {{}, "READ key\nWRITE key value\nSTATUS\nBAD\nNOTIFICATION\n"},
        {{"frob"}, "bad command\n"},
        {{"read"}, "bad args count\n"},
        {{"WRITE", "a", "1", "2", "3"}, "bad args count\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const std::unique_ptr<ChildRun> run = folder.Start(c.args);
        EXPECT_EQ(run->WaitExit(), 2) << run->Output();
        EXPECT_NE(run->Output().find(c.text), std::string::npos) << run->Output();
    }
}

TEST(KeyValueOp, WithoutAServerTheSocketErrorIsPrintedAndTheExitCodeIsOne) {
    const int port = ClosedPort();
    // Stops here if ClosedPort failed, as a port of -1 would make the client fail for another
    // reason.
    ASSERT_GT(port, 0);
    const KvOpFolder folder(VDI_EXECUTABLE, port);
    const std::unique_ptr<ChildRun> run = folder.Start({"read", "a"});
    EXPECT_EQ(run->WaitExit(), 1) << run->Output();
    // The output must show the error and no reply heading.
    EXPECT_NE(run->Output().find("Error:\n"), std::string::npos) << run->Output();
    EXPECT_EQ(run->Output().find("Resp:"), std::string::npos) << run->Output();
}

}  // namespace
