// The key-value service in a process of its own and "KeyValueOp" processes talking to it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>

#include "KvOpFolder.h"

#ifndef VDI_EXECUTABLE
#error "VDI_EXECUTABLE names the program"
#endif
#ifndef VDI_KV_TEST_HOST
#error "VDI_KV_TEST_HOST names the service's test host"
#endif

namespace {

using KvTesting::ChildRun;
using KvTesting::KvOpFolder;

// Each test gets a fresh service process, so no stored value carries over from one test to the
// next. The clients are separate processes started through m_folder, which can be built only once
// the service has printed its port.
class KeyValueEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        m_host = std::make_unique<ChildRun>(
            VDI_KV_TEST_HOST, std::vector<std::string>{}, std::filesystem::temp_directory_path(),
            std::vector<std::string>{"TMPDIR=" + std::filesystem::temp_directory_path().string()});
        // The pattern ends with the line break so that a port whose digits have only partly
        // arrived can't match.
        std::smatch port;
        ASSERT_TRUE(m_host->WaitForMatch("listening on ([0-9]+)\n", &port)) << m_host->Output();
        m_folder = std::make_unique<KvOpFolder>(VDI_EXECUTABLE, std::stoi(port[1].str()));
    }
    void TearDown() override {
        // googletest runs TearDown even after a fatal failure in SetUp, so this uses m_host alone;
        // m_folder may still be null. A throw from Type is reported without skipping the exit code
        // check below.
        EXPECT_NO_THROW(m_host->Type("q")) << m_host->Output();
        EXPECT_EQ(m_host->WaitExit(), 0) << m_host->Output();
    }

    // Runs one command to its end; its output.
    std::string Run(const std::vector<std::string>& args, int exitCode = 0,
                    std::optional<KvTesting::RunAs> account = std::nullopt) {
        // Blocks until the process ends. A wrong exit code is a non-fatal failure, so the output
        // still reaches the caller's own checks.
        const std::unique_ptr<ChildRun> run = m_folder->Start(args, account);
        EXPECT_EQ(run->WaitExit(), exitCode) << run->Output();
        return run->Output();
    }

    // Members are destroyed in reverse order, so the folder goes before the host process.
    std::unique_ptr<ChildRun> m_host;
    std::unique_ptr<KvOpFolder> m_folder;
};

// Three processes run one after another, so the value can only have survived in the service. The
// session ids differ from run to run and are therefore matched as hex patterns.
TEST_F(KeyValueEndToEnd, AWrittenValueIsReadBack) {
    const std::string written = Run({"write", "a", "1"});
    EXPECT_TRUE(std::regex_search(
        written,
        std::regex("Resp:\n\\{\n    \"result\" : \"OK\",\n    \"userSessId\" : \"[0-9a-f]+-[0-9a-f]+\"\n\\}\n")))
        << written;
    const std::string read = Run({"READ", "a"});
    EXPECT_NE(read.find("Resp:\n{\n    \"result\" : \"OK\",\n    \"value\" : \"1\",\n"), std::string::npos) << read;
    const std::string status = Run({"status"});
    EXPECT_TRUE(
        std::regex_search(status, std::regex("Resp:\nID [0-9a-f]+-[0-9a-f]+\\+ \\(sockets 1/1\\):\n  'a': '1'\n")))
        << status;
}

TEST_F(KeyValueEndToEnd, ANotificationShowsAWriteFromAnotherProcess) {
    const std::unique_ptr<ChildRun> listener = m_folder->Start({"notification"});
    // The write must wait for this line: sent earlier, it could be handled before the listener is
    // connected, and its notification would be missed.
    ASSERT_TRUE(listener->WaitForOutput("connected!")) << listener->Output();
    EXPECT_NE(listener->Output().find("waiting, press any key to exit..."), std::string::npos);
    Run({"write", "k", "v2"});
    // The writer's exit doesn't mean the listener has printed yet, hence a wait here and not a
    // single look at the output.
    ASSERT_TRUE(listener->WaitForOutput("\"value\" : \"v2\"")) << listener->Output();
    EXPECT_NE(listener->Output().find("{\n    \"notificationFor\" : \"write\",\n    \"key\" : \"k\",\n"),
              std::string::npos)
        << listener->Output();
    listener->Type("x");
    EXPECT_EQ(listener->WaitExit(), 0) << listener->Output();
}

TEST_F(KeyValueEndToEnd, BadPrintsFiveErrorRepliesThenEndsByItsTimeout) {
    const std::string out = Run({"bad"});
    const char* const expected[] = {
        "\"result\" : \"recv binary data\"",
        "\"result\" : \"JSON format is incorrect: ",
        "\"result\" : \"Node \\\"command\\\" does not exist.\\nParent node: { \\\"data\\\": \\\"123\\\" }\"",
        "\"result\" : \"unknown command\"",
        "\"result\" : \"Node \\\"key\\\" does not exist.",
        "exit by timeout!",
    };
    // Each search starts where the last text was found, so the texts must appear in the listed
    // order. A reply that came too early would not be found from there.
    std::size_t at = 0;
    for (const char* text : expected) {
        SCOPED_TRACE(text);
        const std::size_t found = out.find(text, at);
        ASSERT_NE(found, std::string::npos) << out;
        at = found;
    }
    // These replies are printed without the "Resp:" heading that the single-request commands use.
    EXPECT_EQ(out.find("Resp:"), std::string::npos) << out;
}

// A refused request is a failed run: the reply, then one line with its reason, exit 1.
TEST_F(KeyValueEndToEnd, AnErrorReplyEndsWithItsReasonAndExitCodeOne) {
    const std::string out = Run({"read", std::string(1025, 'k')}, 1);  // a key one unit above the limit
    EXPECT_NE(out.find("Resp:\n{\n    \"result\" : \"string is too long!\""), std::string::npos) << out;
    // The log shares standard output: the line stands among its records.
    EXPECT_NE(out.find("\nKeyValueOp failed: the service answered with an error: string is too long!\n"),
              std::string::npos)
        << out;
}

TEST_F(KeyValueEndToEnd, AClientUnderAnotherAccountHasAGroupOfItsOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another account";
    m_folder->OpenToOthers();
    // Uid 65534 is fffe in hex, which is why the session id expected below starts with "fffe-".
    const KvTesting::RunAs nobody{65534, 65534};
    Run({"write", "shared", "mine"});
    const std::string other = Run({"read", "shared"}, 0, nobody);
    EXPECT_NE(other.find("\"value\" : \"\",\n    \"userSessId\" : \"fffe-"), std::string::npos) << other;
    // The first account still reads its own value, so the other account's read neither saw nor
    // changed it.
    EXPECT_NE(Run({"read", "shared"}).find("\"value\" : \"mine\""), std::string::npos);
}

}  // namespace
