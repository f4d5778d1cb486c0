// Runs "CrasherEntry" as a child process for every crash type on the main thread, a message
// thread and a raw thread, and checks what the crash leaves: the exit status, the report
// with its sections, the dump and the text on standard error.

#include <fcntl.h>
#include <grp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/ucontext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CrashReporter/DumpFile.h"
#include "CrashReporterTestUtils/Crasher.h"
#include "Platform/AbortProcess.h"
#include "Support/TempDir.h"
#include "Utils/StringUtils.h"

namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

constexpr uid_t c_nobody = 65534;

struct ChildRun {
    bool m_exited = false;
    int m_code = -1;
    int m_signal = 0;
    std::string m_out;
    std::string m_err;
};

// A data folder for the child: under /tmp, since the child may run as another user, who
// cannot reach this process's private temporary folder.
class DataFolder {
public:
    DataFolder() {
        char pattern[] = "/tmp/vdi-crash-test-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) m_path = pattern;
    }
    ~DataFolder() {
        if (m_keep) return;
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    void Keep() { m_keep = true; }

private:
    std::filesystem::path m_path;
    bool m_keep = false;
};

// The program with the given parameters, its data folder in `data`; an address-space limit
// when given. Bounded: a child that runs on is killed.
ChildRun RunProgram(const std::vector<std::string>& params, const DataFolder& data, rlim_t addressSpace = 0) {
    const std::string outPath = (data / "stdout.txt").string();
    const std::string errPath = (data / "stderr.txt").string();
    std::vector<std::string> args = {VDI_TEST_EXE, "/entry", "CrasherEntry"};
    args.insert(args.end(), params.begin(), params.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string dataHome = "XDG_DATA_HOME=" + data.Path().string();
    const std::string tempDir = "TMPDIR=" + data.Path().string();
    // The system account keeps its data in a fixed folder: run the program as an ordinary
    // user then, whose data folder the environment names.
    const bool asNobody = ::geteuid() == 0;
    if (asNobody && ::chown(data.Path().c_str(), c_nobody, c_nobody) != 0) return {};

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        const rlimit noCore{0, 0};  // a crash that the kernel ends writes no core file
        if (::setrlimit(RLIMIT_CORE, &noCore) != 0) ::_exit(126);
        if (addressSpace != 0) {
            const rlimit limit{addressSpace, addressSpace};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        }
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(c_nobody) != 0 || ::setuid(c_nobody) != 0)) ::_exit(126);
        ::putenv(const_cast<char*>(dataHome.c_str()));
        ::putenv(const_cast<char*>(tempDir.c_str()));
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ChildRun run;
    if (pid < 0) return run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a child's end: no event to wait on
    }
    run.m_exited = WIFEXITED(status);
    run.m_code = run.m_exited ? WEXITSTATUS(status) : -1;
    run.m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.m_out = Testing::ReadBytes(outPath);
    run.m_err = Testing::ReadBytes(errPath);
    return run;
}

std::vector<std::filesystem::path> FilesWithExtension(const std::filesystem::path& folder, const std::string& ext) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().extension() == ext) files.push_back(it->path());
    }
    return files;
}

using Sections = std::vector<std::pair<std::string, std::string>>;

// The report's sections in file order; a file that is not made of sections fails the test.
Sections ReadSections(const std::filesystem::path& path) {
    std::string text = Testing::ReadBytes(path);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    text.erase(0, 3);
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without its end";
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    Sections sections;
    EXPECT_EQ(lines.size() % 3, 0u);
    for (std::size_t i = 0; i + 2 < lines.size(); i += 3) {
        EXPECT_THAT(lines[i], MatchesRegex("\\[cr-section-[a-z-]+\\]"));
        EXPECT_EQ(lines[i + 2], "");
        sections.emplace_back(lines[i].substr(12, lines[i].size() - 13), lines[i + 1]);
    }
    return sections;
}

enum class Guard { Assertion, Fault, Thrown };

struct CrashCase {
    const char* m_type;
    Guard m_guard;
    const char* m_stderr;  // a regular expression the standard error text contains
    bool m_outOfMemory = false;
    bool m_stackOverflow = false;
};

struct ThreadCase {
    const char* m_name;        // the parameter
    const char* m_threadText;  // what the report's "thread" section matches
    const char* m_thrownHalt;  // the brief text of a thrown object on this thread
    const char* m_thrownStderr;
    // Started by the program, so with an alternate signal stack. A thread that the program
    // did not start has none: its stack overflow leaves the fault handler no stack to run
    // on, and the kernel ends the process with SIGSEGV before anything can be reported.
    bool m_signalStack = true;
};

const CrashCase c_crashes[] = {
    {"Assert", Guard::Assertion, "test crash message!"},
    {"AV", Guard::Fault, "EXCEPTION_ACCESS_VIOLATION \\(0xc0000005\\)"},
    {"std", Guard::Thrown, "test crash message!"},
    {"ESS", Guard::Thrown, "test crash message!"},
    {"UDT", Guard::Thrown, "UserDefinedType"},
    {"StackOverflow", Guard::Fault, "EXCEPTION_STACK_OVERFLOW \\(0xc00000fd\\)", false, true},
    {"LogAlive", Guard::Assertion, "Log node\\(0x[0-9a-f]+\\) is dead"},
    {"OutOfMem", Guard::Thrown, "bad_alloc", true},
    {"DoubleOutOfMem", Guard::Thrown, "bad_alloc", true},
};

const ThreadCase c_threads[] = {
    {"", "main \\([0-9]+\\)", "Halt on unexpected exception at location Utils::AppEntry::Run", "Halt on unexpected exception"},
    {"iCore", "iCoreCrasherThread(/[^ ]+)? \\([0-9]+\\)", "Halt on unexpected exception at location MsgThread::run",
     "Halt on unexpected exception"},
    {"+r", "[0-9]+", "Unhandled system exception", "EXCEPTION_MS_CPP", false},
};

// Room for the program and its threads, far too little for the memory crashes.
constexpr rlim_t c_smallAddressSpace = 1536ull << 20;

class CrashPath : public testing::TestWithParam<std::tuple<CrashCase, ThreadCase>> {};

TEST_P(CrashPath, ExitStatusReportDumpAndStderr) {
    const auto& [crash, thread] = GetParam();
    DataFolder data;
    std::vector<std::string> params = {crash.m_type};
    if (*thread.m_name != '\0') params.push_back(thread.m_name);
    const ChildRun run = RunProgram(params, data, crash.m_outOfMemory ? c_smallAddressSpace : 0);

    if (crash.m_stackOverflow && !thread.m_signalStack) {
        EXPECT_FALSE(run.m_exited) << run.m_err;
        EXPECT_EQ(run.m_signal, SIGSEGV);
        EXPECT_TRUE(FilesWithExtension(data.Path(), ".crash").empty());
        EXPECT_TRUE(FilesWithExtension(data.Path(), ".dmp").empty());
        if (HasFailure()) data.Keep();
        return;
    }
    EXPECT_TRUE(run.m_exited) << "signal " << run.m_signal << "\n" << run.m_err;
    EXPECT_EQ(run.m_code, Platform::c_fatalExitCode) << run.m_err;
    EXPECT_THAT(run.m_err, MatchesRegex("(.|\n)*\n\nAborted! [0-9]{4}-[A-Z][a-z]{2}-[0-9]{2} [0-9:]{8}\n(.|\n)*"));
    EXPECT_THAT(run.m_err, testing::ContainsRegex(crash.m_stderr));
    if (crash.m_guard == Guard::Thrown) {
        EXPECT_THAT(run.m_err, HasSubstr(thread.m_thrownStderr));
    }

    const std::vector<std::filesystem::path> reports = FilesWithExtension(data / "CrashReports", ".crash");
    ASSERT_EQ(reports.size(), 1u) << run.m_err;
    EXPECT_THAT(reports[0].filename().string(), MatchesRegex("crash-[0-9]{6}-[0-9]{6}\\.crash"));
    const Sections sections = ReadSections(reports[0]);
    std::vector<std::string> names;
    for (const auto& section : sections) {
        if (section.first != "jenkins") names.push_back(section.first);  // only in builds with a job link
    }
    EXPECT_EQ(names, (std::vector<std::string>{"date-time", "build-info", "version", "os-version", "thread", "text-brief",
                                               "text", "user", "attach-dump"}));
    auto content = [&](const std::string& name) {
        for (const auto& section : sections) {
            if (section.first == name) return section.second;
        }
        return std::string("<none>");
    };
    EXPECT_THAT(content("thread"), MatchesRegex(thread.m_threadText)) << content("thread");
    const std::string brief = content("text-brief");
    switch (crash.m_guard) {
        case Guard::Assertion: EXPECT_THAT(brief, testing::ContainsRegex(crash.m_stderr)); break;
        case Guard::Fault: EXPECT_EQ(brief, "Unhandled system exception"); break;
        case Guard::Thrown: EXPECT_THAT(brief, testing::StartsWith(thread.m_thrownHalt)); break;
    }

    const std::string dumpPath = content("attach-dump");
    EXPECT_EQ(std::filesystem::path(dumpPath), reports[0].parent_path() / (reports[0].stem().string() + ".dmp"));
    std::string error;
    const std::optional<CrashReporter::DumpContent> dump = CrashReporter::ReadDumpFile(dumpPath, &error);
    ASSERT_TRUE(dump) << error;
    EXPECT_GE(dump->m_threads.size(), 2u);  // the writer and the reporter thread at least
    const bool fault = crash.m_guard == Guard::Fault;
    const bool uncaught = crash.m_guard == Guard::Thrown && std::string(thread.m_name) == "+r";
    EXPECT_EQ(dump->m_hasException, fault || uncaught);
    if (fault) {
        EXPECT_EQ(dump->m_exceptionCode, std::string(crash.m_type) == "AV" ? 0xC0000005u : 0xC00000FDu);
        const CrashReporter::DumpThread* faulting = nullptr;
        for (const auto& t : dump->m_threads) {
            if ((t.m_flags & CrashReporter::Dump::c_threadFaulting) != 0 && t.m_registerCount > 0) faulting = &t;
        }
        ASSERT_NE(faulting, nullptr) << "no faulting thread with registers";
        // Its stack at the fault is there (after a stack overflow too): the frame its frame
        // pointer names, with the return address into the caller.
        const std::uint64_t fp = faulting->m_registers[REG_RBP];
        const std::uint64_t stackEnd = faulting->m_stackAddress + faulting->m_stack.size();
        ASSERT_TRUE(fp >= faulting->m_stackAddress && fp + 16 <= stackEnd)
            << std::hex << "frame pointer 0x" << fp << ", stack pointer 0x" << faulting->m_registers[REG_RSP]
            << ", stack kept 0x" << faulting->m_stackAddress << "-0x" << stackEnd;
        std::uint64_t returnAddress = 0;
        std::memcpy(&returnAddress, faulting->m_stack.data() + (fp - faulting->m_stackAddress) + 8,
                    sizeof returnAddress);
        EXPECT_NE(returnAddress, 0u);
    }
    if (HasFailure()) data.Keep();
}

std::string CaseName(const testing::TestParamInfo<CrashPath::ParamType>& info) {
    const std::string thread = std::get<1>(info.param).m_name;
    const std::string where = thread.empty() ? "Main" : thread == "iCore" ? "MsgThread" : "RawThread";
    return std::string(std::get<0>(info.param).m_type) + "_" + where;
}

INSTANTIATE_TEST_SUITE_P(Table, CrashPath, testing::Combine(testing::ValuesIn(c_crashes), testing::ValuesIn(c_threads)),
                         CaseName);

TEST(CrasherEntry, WithoutParametersPrintsTheUsage) {
    DataFolder data;
    const ChildRun run = RunProgram({}, data);
    EXPECT_TRUE(run.m_exited);
    EXPECT_EQ(run.m_code, 255);
    EXPECT_EQ(run.m_out,
              "Extra args: crash_type [thread_name]\n\nthreads:\n"
              "  ''   -- for current thread\n"
              "  '+u' -- for start new unprotected thread\n"
              "  '+p' -- for start new protected   thread\n"
              "  '+r' -- for start new raw thread (QThread)\n"
              "  'iCore'\n\ncrash types:\n"
              "  Assert\n  AV\n  std\n  ESS\n  UDT\n  StackOverflow\n  LogAlive\n  OutOfMem\n  DoubleOutOfMem\n");
    EXPECT_TRUE(FilesWithExtension(data / "CrashReports", ".crash").empty());
}

TEST(CrasherEntry, OtherThreadsAndTheirGuards) {
    const struct {
        std::vector<std::string> m_params;
        const char* m_stderr;
    } cases[] = {
        {{"std", "+p"}, "Halt on unexpected exception at location Crasher"},
        {{"std", "+u"}, "Halt on unexpected exception at location Platform::Thread"},
        {{"AV", "+u"}, "EXCEPTION_ACCESS_VIOLATION"},
    };
    for (const auto& c : cases) {
        DataFolder data;
        const ChildRun run = RunProgram(c.m_params, data);
        EXPECT_EQ(run.m_code, Platform::c_fatalExitCode) << c.m_params[0];
        EXPECT_THAT(run.m_err, testing::ContainsRegex(c.m_stderr)) << c.m_params[0];
        EXPECT_EQ(FilesWithExtension(data / "CrashReports", ".crash").size(), 1u) << c.m_params[0];
        EXPECT_EQ(FilesWithExtension(data / "CrashReports", ".dmp").size(), 1u) << c.m_params[0];
    }
}

}  // namespace
