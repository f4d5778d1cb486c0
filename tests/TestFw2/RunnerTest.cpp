/*
 * Tests the self-check runner through RunTestsMode, with an environment that keeps everything in
 * memory or in a folder of the test's own. The fixture registers small checks that pass, fail or
 * end the process, and collects the progress text, the console lines and the calls that silence
 * the console. The tests then compare these, the return value and the results and journal files
 * with exact expected texts, so a change to the runner's wording or layout must be made here too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ESS/Raise.h"
#include "TestFw2/Check.h"
#include "TestFw2/TestRunner.h"
#include "Utils/StringUtils.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

void Passes() {}
// The reports quote the asserted expression, not the value, so the tests below look for "answer ==
// 42".
void Fails() {
    const int answer = 41;
    TUT_ASSERT(answer == 42);
}
// Throws something other than the assertion's exception; the results then hold just its text after
// the check's name.
void FailsPlainly() { throw std::runtime_error("plain failure"); }
// Ends the process without unwinding or exit handlers, so the runner gets no chance to tidy up its
// files.
void KillsTheProcess() { ::_exit(9); }

// A missing file reads as empty, so a comparison with expected text fails instead of throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RunnerTest : public testing::Test {
protected:
    // Named after the test, so that the child of a death test finds the same folder.
    RunnerTest()
        : m_dir(fs::current_path() / ("runner-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()))) {
        // Clears what an earlier run that was cut short may have left, since the tests also check
        // that files are absent.
        fs::remove_all(m_dir);
        m_storage.Add({nullptr, "/G/", "Passes", Passes, 0});
        m_storage.Add({nullptr, "/G/", "Fails", Fails, 0});
        m_storage.Add({nullptr, "/H/", "Passes", Passes, 1});
        m_storage.Add({nullptr, "/Plain/", "Fails", FailsPlainly, 2});
        // Comes last, because the journal test expects the other checks to have run before it.
        m_storage.Add({nullptr, "/Kill/", "Dies", KillsTheProcess, 3});
        // Looks at m_storage at the time of the call, so a test may replace the storage after the
        // fixture is built.
        m_env.list = [this](const std::string& prefix) { return m_storage.List(prefix); };
        m_env.progress = &m_progress;
        m_env.console = [this](const std::string& line) { m_console += line + "\n"; };
        m_env.silenceConsole = [this](bool on) { m_silenced.push_back(on); };
        // Not created here: the tests that expect no output rely on m_dir not existing until a run
        // writes to it.
        m_env.defaultOutputDir = m_dir / "exe";
    }
    // The killed child of the death test does not get here, so its files last until the parent has
    // read them.
    ~RunnerTest() override { fs::remove_all(m_dir); }

    int Run(Utils::ArgStringList args) { return TestFw2::RunTestsMode(args, m_env); }

    fs::path m_dir;
    TestFw2::details::Storage m_storage{};
    TestFw2::RunnerEnv m_env;
    std::ostringstream m_progress;
    std::string m_console;
    std::vector<bool> m_silenced;
};

TEST_F(RunnerTest, CommandsAndArgumentErrors) {
    struct Case {
        Utils::ArgStringList args;
        int result;
        std::string console;
    };
    // No command at all and a list without matches both return 0; "List" fails because commands
    // are case-sensitive, and "v=1" is an option of run only.
    const Case cases[] = {
        {{}, 0, "usage:\n  list [testPath]\n  run [v=verboseLevel] [o=outputDir] [testPath]\n"},
        {{"list", "/H/"}, 0, "found 1 tests:\n  /H/Passes\n"},
        {{"list", "/none"}, 0, "can't find any test\n"},
        {{"list", "a", "b"}, 1, "argument error: bad arguments for the command\n"},
        {{"list", "v=1"}, 1, "argument error: bad arguments for the command\n"},
        {{"run", "x=1"}, 1, "argument error: bad args\n"},
        {{"run", "v=loud"}, 1, "argument error: bad args\n"},
        {{"List"}, 1, "argument error: bad command\n"},
    };
    for (const Case& c : cases) {
        // The console callback appends, so each case must start from an empty text.
        m_console.clear();
        EXPECT_EQ(Run(c.args), c.result);
        EXPECT_EQ(m_console, c.console);
    }
    EXPECT_FALSE(fs::exists(m_dir)) << "argument errors create no file";
}

// A mistyped group must not pass for a run without failures.
TEST_F(RunnerTest, ARunThatMatchesNoCheckIsAnArgumentError) {
    // The same path given to "list" returns 0; only "run" treats it as an error.
    EXPECT_EQ(Run({"run", "/none"}), 1);
    EXPECT_EQ(m_console, "argument error: no test matches \"/none\"\n");
    EXPECT_EQ(m_progress.str(), "");
    EXPECT_FALSE(fs::exists(m_dir)) << "no file is written";
    EXPECT_TRUE(m_silenced.empty());
}

TEST_F(RunnerTest, FailuresAreMarkedReportedAndWrittenAtEachVerbosity) {
    // Drops the check that ends the process, since "run" without a path takes every registered
    // check and would end this test program too.
    m_storage = {};
    m_storage.Add({nullptr, "/G/", "Passes", Passes, 0});
    m_storage.Add({nullptr, "/G/", "Fails", Fails, 0});
    m_storage.Add({nullptr, "/Plain/", "Fails", FailsPlainly, 2});

    EXPECT_EQ(Run({"run"}), 1);
    // At the default verbosity each group gets one line, with '.' for a pass and 'X' for a
    // failure, and the summary gives names without reasons.
    EXPECT_EQ(m_progress.str(),
              "goint to start 3 tests\n\n/G: .X\n/Plain: X\n\ntest run is completed; failed 2 test(s)\n"
              "  failed test '/G/Fails'\n  failed test '/Plain/Fails'\n");
    const std::string results = ReadFile(m_dir / "exe" / "obTestRun.results");
    EXPECT_THAT(results, testing::StartsWith("/G/Passes: OK\n/G/Fails: Exception \n>>>\nanswer == 42\n<<<\nESS::TutException"));
    EXPECT_THAT(results, testing::EndsWith("/Plain/Fails: plain failure\n"));
    // A run that reaches its end removes the journal even when checks failed; a journal that
    // remains therefore points to a run cut short.
    EXPECT_FALSE(fs::exists(m_dir / "exe" / "obTestRun.journal"));

    m_progress.str("");
    // Verbosity 3 gives each check its own line and adds the failed expression to the summary.
    EXPECT_EQ(Run({"run", "v=3", "/G/"}), 1);
    EXPECT_EQ(m_progress.str(),
              "goint to start 2 tests\n  /G/Passes: .\n  /G/Fails: X\n\n\ntest run is completed; failed 1 test(s)\n"
              "  failed test '/G/Fails': answer == 42\n");

    m_progress.str("");
    // The earlier runs may have recorded calls, which would spoil the check for none below.
    m_silenced.clear();
    EXPECT_EQ(Run({"run", "v=4", "/G/Fails"}), 1);
    EXPECT_THAT(m_progress.str(), HasSubstr("  failed test '/G/Fails': answer == 42\nException \n>>>\nanswer == 42\n<<<\n"));
    EXPECT_TRUE(m_silenced.empty()) << "verbosity 4 keeps the checks' console output";

    m_progress.str("");
    // With v=0 nothing is printed, and the return value alone tells the caller of the failures.
    EXPECT_EQ(Run({"run", "v=0"}), 1);
    EXPECT_EQ(m_progress.str(), "");
    EXPECT_TRUE(fs::exists(m_dir / "exe" / "obTestRun.results"));
}

TEST_F(RunnerTest, AKilledRunLeavesTheJournalNamingTheCulprit) {
    // The run happens in a child process, so m_progress and m_console here stay untouched; only
    // the exit code and the files show what it did.
    EXPECT_EXIT(Run({"run", "/"}), testing::ExitedWithCode(9), "");
    // The last name is there although its check never returned, so a name must reach the file
    // before its check starts. The results likewise end with the name and no outcome.
    EXPECT_EQ(ReadFile(m_dir / "exe" / "obTestRun.journal"), "/G/Passes\n/G/Fails\n/H/Passes\n/Plain/Fails\n/Kill/Dies\n");
    const std::string results = ReadFile(m_dir / "exe" / "obTestRun.results");
    EXPECT_THAT(results, testing::EndsWith("/Plain/Fails: plain failure\n/Kill/Dies: "));
}

// The output folder may be shared: links planted for either file are never written through.
TEST_F(RunnerTest, PlantedLinksAreNotFollowed) {
    const fs::path out = m_dir / "out";
    fs::create_directories(out);
    for (const char* name : {"obTestRun.results", "obTestRun.journal"}) {
        SCOPED_TRACE(name);
        fs::remove(out / "obTestRun.results");
        const fs::path target = m_dir / (std::string(name) + ".target");
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the run starts.
        std::ofstream(target) << "kept";
        fs::create_symlink(target, out / name);
        m_console.clear();
        EXPECT_EQ(Run({"run", "o=" + out.string(), "/G/"}), 1);
        // The message names the link and not its target, which shows which of the two files was
        // refused.
        EXPECT_EQ(m_console, "argument error: bad output folder: TextFileWriter error for file '" +
                                 (out / name).string() + "': can't open file\n");
        EXPECT_EQ(ReadFile(target), "kept");
        // Removes the link itself and not its target, so the next round meets only its own link.
        fs::remove(out / name);
    }
}

TEST_F(RunnerTest, AnOutputFolderThatCannotBeUsedIsAnArgumentError) {
    fs::create_directories(m_dir);
    std::ofstream(m_dir / "file") << "x";
    // A regular file stands where a parent folder is needed, so creating the path fails for every
    // user, root included, which a test based on permissions could not promise.
    const fs::path unusable = m_dir / "file" / "sub";
    EXPECT_EQ(Run({"run", "o=" + unusable.string()}), 1);
    EXPECT_EQ(m_console, "argument error: bad output folder: TextFileWriter can't create the path: \"" + unusable.string() + "\"\n");
    // The folder is refused before the console is silenced, so there is nothing to switch back.
    EXPECT_TRUE(m_silenced.empty());
}

// Without "o=" the results go beside the executable, which the user often may not write:
// a start-up error that names the folder and the way out, not a fatal stop.
TEST_F(RunnerTest, AnExecutableFolderThatCannotBeUsedIsAStartErrorThatSuggestsAFolder) {
    fs::create_directories(m_dir);
    std::ofstream(m_dir / "file") << "x";
    m_env.defaultOutputDir = m_dir / "file" / "exe";
    try {
        static_cast<void>(Run({"run", "/G/"}));
        // Reached only when Run returns normally; an exception of another type passes the handler
        // and gtest reports it as a failure.
        ADD_FAILURE() << "no start error";
    } catch (const Utils::AppEntry::StartError& e) {
        const std::string folder = "\"" + m_env.defaultOutputDir.string() + "\"";
        EXPECT_EQ(Utils::WideToUtf8(e.Text()),
                  "the self-checks cannot write their results into the executable's folder " + folder +
                      " (TextFileWriter can't create the path: " + folder + "); name a writable folder with o=<folder>");
    }
    // Unlike a bad "o=" folder, which gives a console line and the result 1, this error travels in
    // the exception alone.
    EXPECT_EQ(m_console, "");
    EXPECT_EQ(m_progress.str(), "");
    EXPECT_TRUE(m_silenced.empty());
}

}  // namespace
