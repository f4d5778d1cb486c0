/*
 * Starts helper programs and checks what the child process saw, how its end is noticed and which
 * text a failed start gives. The first tests cover how a program and its arguments are quoted,
 * joined and split; the later ones hand such arguments to a launch and wait on the returned
 * process object. The helper writes what it observed to a file in a temporary folder, or pauses
 * until it is killed, and the test reads the file after the wait. The tests under another account
 * need root: they take a token from a process or from ready credentials and launch with it. A
 * caller started for its token must live until the last use of its pid, and is then killed and
 * reaped.
 */
#include <fmt/xchar.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ChildSupport.h"
#include "ESS/Exceptions.h"
#include "Platform/LinuxImpl/CreateProcessInSession.h"
#include "Platform/LinuxImpl/Pidfd.h"
#include "Platform/LinuxImpl/ProcAppArgs.h"
#include "Platform/LinuxImpl/Process.h"
#include "Platform/LinuxImpl/ProcessToken.h"
#include "Platform/ProcExec.h"
#include "Support/AssertionCatcher.h"
#include "Support/ThrownText.h"

namespace {

using Win32::ProcAppArgs;
using Testing::ChildHelperPath;
using Testing::ThrownText;

// A child keeps this process's audit session, which outranks its environment; 0 when the
// kernel gives this process none.
std::uint32_t OwnKernelSession() {
    // The environment is passed as absent, so the result depends on the kernel's text alone. A
    // file that cannot be read and the kernel's "no session" number, 4294967295, both end as 0.
    std::ifstream in("/proc/self/sessionid");
    std::string text;
    if (!std::getline(in, text)) return 0;
    return Win32::SessionNumberFrom(std::nullopt, text);
}

TEST(ProcAppArgs, QuotingTable) {
    // Outer blanks are trimmed, then quotes are put around the text unless it already has a pair.
    // A lone quote does not count as a pair, so it becomes three quotes. Inner quotes and a
    // trailing backslash are not escaped: a"b becomes "a"b", which cannot be split back into the
    // same argument.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"  /opt/my app/bin x  ", L"\"/opt/my app/bin x\""},
        {L" \t\"/opt/my app\" \n", L"\"/opt/my app\""},
        {L"\"", L"\"\"\""},
        {L"\"\"", L"\"\""},
        {L"", L"\"\""},
        {L"   ", L"\"\""},
        {L"a\"b", L"\"a\"b\""},
        {L"\"a", L"\"\"a\""},
        {L"C:\\dir\\", L"\"C:\\dir\\\""},
        {L"plain", L"\"plain\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ProcAppArgs::QuoteArg(in), out) << Utils::WideToUtf8(in);
}

// The quoted command line and the argument list are kept side by side. Because quoting does not
// escape, the list is what must reach the program; rebuilding it from the text would change an
// argument such as say "hi".
TEST(ProcAppArgs, TheCommandLineQuotesAndTheProgramGetsTheArgumentsUnchanged) {
    ProcAppArgs made;
    made.Make(L"/usr/bin/app", L"");
    // The program is followed by a space even when the argument text is empty. The same space
    // shows up in the error text of a failed launch without arguments.
    EXPECT_EQ(made.CommandLine(), L"\"/usr/bin/app\" ");
    EXPECT_TRUE(made.Args().empty());

    const ProcAppArgs listed(L"/opt/my app/run", {L"a b", L"c", L"say \"hi\"", L""});
    EXPECT_EQ(listed.App(), L"/opt/my app/run");
    EXPECT_EQ(listed.CommandLine(), L"\"/opt/my app/run\" \"a b\" \"c\" \"say \"hi\"\" \"\"");
    EXPECT_EQ(listed.Args(), (std::vector<std::wstring>{L"a b", L"c", L"say \"hi\"", L""}));

    // Both calls break a precondition, and the catcher gives back the text of the failed
    // condition. Make needs a program name, and the wrapper needs a command line, which a
    // default-made ProcAppArgs does not have.
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { ProcAppArgs().Make(L"", L"x"); }), L"!appIn.empty()");
    EXPECT_EQ(catcher.Catch([] { ProcAppArgs::ArgsTempWrapper w{ProcAppArgs()}; }), L"!m_s.empty()");
}

TEST(ProcAppArgs, AReadyArgumentTextSplitsAsAWindowsProgramWouldSplitIt) {
    // Backslashes count as escapes just before a quote and stay as they are elsewhere. Three and a
    // quote give one backslash and a literal quote, so a\\\"b stays one argument, a\"b. Four and a
    // quote give two backslashes, and the quote then opens a quoted part that holds the blank in
    // "b c". Inside quotes a doubled quote stands for one, an empty pair is an empty argument, and
    // a missing closing quote ends with the text.
    const std::pair<std::wstring, std::vector<std::wstring>> cases[] = {
        {L"", {}},
        {L"   ", {}},
        {L"a b\tc", {L"a", L"b", L"c"}},
        {L"\"a b\" c", {L"a b", L"c"}},
        {L"\"abc\" d e", {L"abc", L"d", L"e"}},
        {L"a\\\\\\b d\"e f\"g h", {L"a\\\\\\b", L"de fg", L"h"}},
        {L"a\\\\\\\"b c d", {L"a\\\"b", L"c", L"d"}},
        {L"a\\\\\\\\\"b c\" d e", {L"a\\\\b c", L"d", L"e"}},
        {L"\"\"", {L""}},
        {L"\"a\"\"b\"", {L"a\"b"}},
        {L"\"unterminated arg", {L"unterminated arg"}},
    };
    for (const auto& [text, args] : cases) EXPECT_EQ(Win32::SplitCommandLineArgs(text), args) << Utils::WideToUtf8(text);

    // Make takes one ready text and fills the list by the same splitting rules, so here the quotes
    // group "a b" and do not reach the program.
    ProcAppArgs made;
    made.Make(L"/bin/x", L"\"a b\" c");
    EXPECT_EQ(made.Args(), (std::vector<std::wstring>{L"a b", L"c"}));
}

TEST(StartProcExec, TheChildSeesExactlyTheGivenEnvironment) {
    Testing::TempFolder dir;
    const std::string out = dir.File("env");
    // The list has a repeated name and an entry with an empty name. The result below must keep the
    // order and both values of A, and must hold nothing from the test's own environment. The empty
    // name is joined like the others, as name, equals sign and value, giving "=C:=C:\dir".
    const Platform::EnvList env = {{"A", "1"}, {"PATH_X", "/x:/y"}, {"", "C:=C:\\dir"}, {"EMPTY", ""}, {"A", "2"}};
    const auto started = Platform::StartProcExec(ChildHelperPath(), {L"env", Utils::Utf8ToWide(out)}, env);
    // The error text is compared first, so a failed start shows the system's reason instead of a
    // bare missing process.
    ASSERT_EQ(started.m_error, L"");
    ASSERT_TRUE(started.m_proc);
    EXPECT_NE(started.m_pid, 0u);
    ASSERT_TRUE(started.m_proc->Wait(20000));
    EXPECT_EQ(Testing::SplitNul(Testing::ReadFile(out)),
              (std::vector<std::string>{"A=1", "PATH_X=/x:/y", "=C:=C:\\dir", "EMPTY=", "A=2"}));
}

TEST(StartProcExec, AFailedStartGivesTheSystemTextAndNoProcess) {
    const auto missing = Platform::StartProcExec(L"/no/such/program", {}, {});
    EXPECT_EQ(missing.m_error, L"No such file or directory");
    EXPECT_FALSE(missing.m_proc);
    EXPECT_EQ(missing.m_pid, 0u);

    // A folder exists but cannot be executed, so the system's answer differs from the one for a
    // missing path.
    Testing::TempFolder dir;
    const auto notExecutable = Platform::StartProcExec(Utils::Utf8ToWide(dir.Path().string()), {}, {});
    EXPECT_EQ(notExecutable.m_error, L"Permission denied");

    // The length 3 keeps the NUL inside the string. Passed on as a C string the entry would end
    // there and the child would see "A=x", so the start is refused before there is a process.
    const auto nulInEnv = Platform::StartProcExec(ChildHelperPath(), {L"exit", L"0"}, {{"A", std::string("x\0y", 3)}});
    EXPECT_EQ(nulInEnv.m_error, L"Invalid argument");
    EXPECT_FALSE(nulInEnv.m_proc);
}

TEST(StartProcExec, WaitTimesOutOnARunningChildAndSeesItsEnd) {
    const auto started = Platform::StartProcExec(ChildHelperPath(), {L"pause"}, {});
    ASSERT_TRUE(started.m_proc);
    const auto& proc = started.m_proc;
    // A wait of 0 ms is a plain query and must return at once with false while the child runs.
    EXPECT_FALSE(proc->Wait(0));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(proc->Wait(30));
    // A wait that times out must last at least the given time; the steady clock keeps clock
    // changes out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));

    EXPECT_EQ(proc->Terminate(), L"");
    // The successful wait also reaps the child, which is why the check with 0 ms below holds. The
    // object remembers the end: a second wait is true again, and Terminate reports a missing
    // process instead of signalling a pid that may belong to another process by then.
    EXPECT_TRUE(proc->Wait(20000));
    EXPECT_TRUE(proc->Wait(0));
    EXPECT_TRUE(Testing::ReapedWithin(static_cast<pid_t>(started.m_pid), std::chrono::milliseconds(0)));
    EXPECT_EQ(proc->Terminate(), L"No such process");
}

TEST(StartProcExec, DroppingTheLastReferenceLeavesTheChildRunningAndItIsReapedLater) {
    auto started = Platform::StartProcExec(ChildHelperPath(), {L"pause"}, {});
    ASSERT_TRUE(started.m_proc);
    const auto pid = static_cast<pid_t>(started.m_pid);
    started.m_proc.reset();
    // Opened after the reference is gone, to show that releasing the object neither kills the
    // child nor stops its later reaping. The paused child still holds its pid, so the number
    // cannot have been reused.
    const Win32::Process child(pid);
    EXPECT_TRUE(child.IsRunning());
    ASSERT_EQ(Win32::details::PidfdSendSignal(child.Handle(), SIGKILL), 0);
    EXPECT_TRUE(Testing::ReapedWithin(pid, std::chrono::seconds(20)));

    // A child that has already ended is reaped at once.
    auto quick = Platform::StartProcExec(ChildHelperPath(), {L"exit", L"3"}, {});
    ASSERT_TRUE(quick.m_proc);
    const Win32::Process quickChild(static_cast<pid_t>(quick.m_pid));
    // A pidfd becomes readable when its process ends, but polling does not reap it. The child is
    // therefore known to be a zombie when the reference is dropped, and the check with 0 ms proves
    // that the drop itself reaps it.
    pollfd p{quickChild.Handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    quick.m_proc.reset();
    EXPECT_TRUE(Testing::ReapedWithin(static_cast<pid_t>(quick.m_pid), std::chrono::milliseconds(0)));
}

// The child is spawned directly through the system, so the process object gets it as a pidfd and a
// pid. Waiting must then reap it just like a child of StartProcExec.
TEST(StartProcExec, AChildOfOtherCodeCanBeTakenOver) {
    const std::string helper = Utils::WideToUtf8(ChildHelperPath());
    // posix_spawn takes pointers to non-const characters, hence the local arrays. The empty
    // environment ends at once with its null pointer.
    char mode[] = "exit";
    char code[] = "0";
    char* argv[] = {const_cast<char*>(helper.c_str()), mode, code, nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, envp), 0);
    const int pidfd = Win32::details::PidfdOpen(pid);
    ASSERT_GE(pidfd, 0);
    const auto proc = Platform::CreateProcExec(Win32::ProcInfo(pidfd, pid));
    EXPECT_TRUE(proc->Wait(20000));
    EXPECT_TRUE(Testing::ReapedWithin(pid, std::chrono::milliseconds(0)));
}

TEST(StartProcExec, TheChildsLogonSessionComesFromItsEnvironmentWhenTheKernelHasNone) {
    const std::uint32_t kernel = OwnKernelSession();
    const auto started = Platform::StartProcExec(ChildHelperPath(), {L"pause"}, {{"XDG_SESSION_ID", "42"}});
    ASSERT_TRUE(started.m_proc);
    const Win32::Process child(static_cast<pid_t>(started.m_pid));
    // The kernel lets the parent go on a moment before the child's environment is in place.
    std::optional<Win32::ProcessToken> token;
    // A new token is opened on each turn, so that the credentials are read afresh until a session
    // number appears. After 20 seconds the last token is kept, and the comparison below fails with
    // its text.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < deadline;) {
        token.emplace(child, Win32::c_tokenQuery);
        if (token->QueryCredentials().m_session != 0) break;
        std::this_thread::yield();
    }
    // The logon text is uid and session in hexadecimal. For uid 1000 the formatted "3e8-0" loses
    // its last character and becomes "3e8-"; session 42 then adds "2a", unless the kernel has a
    // session of its own.
    const std::wstring uidPart = Win32::FormatLogonId({static_cast<std::int32_t>(::geteuid()), 0});
    EXPECT_EQ(token->GetTokenInfo().m_logonSession,
              uidPart.substr(0, uidPart.size() - 1) + (kernel != 0 ? fmt::format(L"{:x}", kernel) : std::wstring(L"2a")));
    EXPECT_EQ(started.m_proc->Terminate(), L"");
    EXPECT_TRUE(started.m_proc->Wait(20000));
}

// Shared ground for launches under the account nobody. Without root SetUp skips the test, since
// changing the account would fail. The temporary folder is opened for reading and passing through,
// but not for writing, so tests create the output file themselves and make it writable.
class LaunchAsUser : public testing::Test {
protected:
    static constexpr uid_t c_nobody = 65534;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "launching as another user needs root";
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    }

    // A process of the account, as the caller whose token is taken.
    pid_t StartAccountProcess() {
        // Built before the fork, so that the child has little left to do besides system calls.
        const std::string helper = Utils::WideToUtf8(ChildHelperPath());
        const pid_t pid = ::fork();
        if (pid == 0) {
            char mode[] = "pause";
            char* argv[] = {const_cast<char*>(helper.c_str()), mode, nullptr};
            char session[] = "XDG_SESSION_ID=77";
            char* envp[] = {session, nullptr};
            // The order matters: groups and gid can be changed only while the process is still
            // root, so setuid comes last. If a step fails the helper is not started, and _exit
            // ends the copy without running the test process's exit handlers.
            if (::setgroups(0, nullptr) == 0 && ::setgid(c_nobody) == 0 && ::setuid(c_nobody) == 0) ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
        // A failed fork arrives here as -1, which the callers catch by asking for a pid above 0.
        return pid;
    }

    static void Stop(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    // Its login's folder when it has one, else the one root makes for it.
    static std::string NobodysRuntimeFolder() {
        // The login folder counts only when it is a real directory that belongs to nobody;
        // otherwise the fallback path is expected. The tests ask after the launch, so they see the
        // folders as the launch left them.
        struct stat st {};
        const std::string login = "/run/user/" + std::to_string(c_nobody);
        if (::stat(login.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == c_nobody) return login;
        return "/run/velorin-vdi-users/" + std::to_string(c_nobody);
    }

    Testing::TempFolder m_dir;
    // The caller's environment names 77; a session of the kernel outranks it.
    const std::uint32_t m_session = OwnKernelSession() != 0 ? OwnKernelSession() : 77;
};

TEST_F(LaunchAsUser, TheProgramRunsUnderTheTokensAccountWithItsOwnEnvironment) {
    const pid_t caller = StartAccountProcess();
    ASSERT_GT(caller, 0);
    const std::string out = m_dir.File("ids");
    { std::ofstream(out) << ""; }
    // A separate chmod, because the umask would cut the mode given at creation. Without it the
    // program, running as nobody, could not write to root's file.
    ASSERT_EQ(::chmod(out.c_str(), 0666), 0);

    // Wait until the caller runs the helper under its own account.
    const Win32::Process callerProcess(caller);
    std::optional<Win32::ProcessToken> token;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < deadline;) {
        // Duplicating and launching need a right each, and query is needed to read the
        // credentials.
        token.emplace(callerProcess, Win32::c_tokenAssignPrimary | Win32::c_tokenDuplicate | Win32::c_tokenQuery);
        // Both conditions are needed. The uid changes before execve, while the process still shows
        // the environment copied from the test; the session from the new environment appears after
        // it.
        if (token->QueryCredentials().m_uid == c_nobody && token->QueryCredentials().m_session == m_session) break;
        std::this_thread::yield();
    }
    ASSERT_EQ(token->GetTokenInfo().m_accountName, L"nobody");
    const Win32::ProcessToken primary(*token, Win32::ProcessToken::DuplicateOp{});

    const ProcAppArgs args(ChildHelperPath(), {L"ids", Utils::Utf8ToWide(out)});
    auto proc = Platform::CreateProcExec(Win32::CreateProcessInSession::CreateProcAsUser(primary, args, false));
    EXPECT_TRUE(proc->Wait(20000));
    Stop(caller);

    const std::string text = Testing::ReadFile(out);
    // The file has two text lines, then the environment as entries ended by NUL. Without a line
    // break the first search gives npos, which plus 1 wraps to 0, so the second search fails too
    // and one check covers both cases.
    const std::size_t firstBreak = text.find('\n');
    const std::size_t secondBreak = text.find('\n', firstBreak + 1);
    ASSERT_NE(secondBreak, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, firstBreak), "65534 65534");
    EXPECT_EQ(text.substr(firstBreak + 1, secondBreak - firstBreak - 1), "/dev/null");
    // The whole list is compared, so a variable that leaked from root's environment would fail the
    // test. HOME and SHELL are fixed texts, which the host's account entry for nobody has to
    // match.
    EXPECT_EQ(
        Testing::SplitNul(text.substr(secondBreak + 1)),
        (std::vector<std::string>{"HOME=/nonexistent", "USER=nobody", "LOGNAME=nobody", "SHELL=/usr/sbin/nologin",
                                  "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_SESSION_ID=" + std::to_string(m_session),
                                  "XDG_RUNTIME_DIR=" + NobodysRuntimeFolder()}));
}

// A caller confirmed by its connection brings its session's display along: a remoting
// stack's channel library finds the session by it. The runtime folder is one no other
// account could have made first, nobody's own.
TEST_F(LaunchAsUser, AConfirmedCallersDisplayComesAlongWithARuntimeFolderOfItsOwn) {
    // The credentials are given directly instead of being read from a process. The session is
    // therefore 77 even where the kernel has one, and the expectation below names 77, not
    // m_session.
    Win32::Credentials confirmed{c_nobody, c_nobody, {}, 77, {"DISPLAY=:10.0", "XRDP_SESSION=10"}};
    const Win32::ProcessToken token(confirmed,
                                    Win32::c_tokenAssignPrimary | Win32::c_tokenDuplicate | Win32::c_tokenQuery);
    const Win32::ProcessToken primary(token, Win32::ProcessToken::DuplicateOp{});
    const std::string out = m_dir.File("ids");
    { std::ofstream(out) << ""; }
    ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
    const ProcAppArgs args(ChildHelperPath(), {L"ids", Utils::Utf8ToWide(out)});
    auto proc = Platform::CreateProcExec(Win32::CreateProcessInSession::CreateProcAsUser(primary, args, false));
    EXPECT_TRUE(proc->Wait(20000));

    const std::string text = Testing::ReadFile(out);
    const std::size_t secondBreak = text.find('\n', text.find('\n') + 1);
    ASSERT_NE(secondBreak, std::string::npos) << text;
    const std::vector<std::string> env = Testing::SplitNul(text.substr(secondBreak + 1));
    // Compares the last four entries, which shows that the display entries come after the runtime
    // folder. The minimum keeps the iterator inside a list that is shorter than four.
    EXPECT_EQ(std::vector<std::string>(env.end() - std::min<std::size_t>(env.size(), 4), env.end()),
              (std::vector<std::string>{"XDG_SESSION_ID=77", "XDG_RUNTIME_DIR=" + NobodysRuntimeFolder(),
                                        "DISPLAY=:10.0", "XRDP_SESSION=10"}));
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the folder fails the directory
    // check. The mask 077 then asks for no rights for group and others: mode 0700 gives 0, 0755
    // would give 055.
    ASSERT_EQ(::lstat(NobodysRuntimeFolder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, c_nobody);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(LaunchAsUser, FailuresNameTheCommandLine) {
    const pid_t caller = StartAccountProcess();
    ASSERT_GT(caller, 0);
    const Win32::ProcessToken token(caller, Win32::c_tokenAssignPrimary | Win32::c_tokenQuery);
    const ProcAppArgs missing(L"/no/such/program", {L"x"});
    EXPECT_EQ(ThrownText([&] { Win32::CreateProcessInSession::CreateProcAsUser(token, missing, true); }),
              L"Win LastError for 'CreateProcessAsUser '\"/no/such/program\" \"x\"'': No such file or directory");
    // The program is missing here too, yet the answer is "Permission denied": the right to assign
    // the token is checked before the program is looked for.
    const Win32::ProcessToken noAssign(caller, Win32::c_tokenQuery);
    EXPECT_EQ(ThrownText([&] { Win32::CreateProcessInSession::CreateProcAsUser(noAssign, missing, true); }),
              L"Win LastError for 'CreateProcessAsUser '\"/no/such/program\" \"x\"'': Permission denied");
    Stop(caller);
    // A uid without an account entry stops the building of the environment, instead of giving one
    // with empty names.
    Win32::Credentials unknown;
    unknown.m_uid = 3999999999u;
    EXPECT_EQ(ThrownText([&] { Win32::CreateProcessInSession::AccountEnvironment(unknown); }),
              L"Win LastError for 'CreateEnvironmentBlock': No such file or directory");
}

// Run as nobody: a token of another account (the test process's, root) is refused; a token
// of its own account starts the program, which runs under nobody's own ids. Reports both on
// stderr; the program's output goes to a folder of nobody's own, removed afterwards.
[[noreturn]] void LaunchWithoutRoot(uid_t account) {
    // Groups and gid go first, while the process may still change them. The exit codes 2 and 3
    // tell a failed change of account from a failed folder, and neither passes as the expected 0.
    if (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0) std::_Exit(2);
    // mkdtemp writes the chosen name into this array, so it cannot be a literal. The call comes
    // after the change of account, which makes nobody the owner of the folder.
    char folder[] = "/tmp/vdi-launch-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::_Exit(3);
    const std::string out = std::string(folder) + "/ids";
    const ProcAppArgs args(ChildHelperPath(), {L"ids", Utils::Utf8ToWide(out)});
    // The parent of this forked process is the test process, which still runs as root.
    const Win32::ProcessToken other(::getppid(), Win32::c_tokenAssignPrimary | Win32::c_tokenQuery);
    std::fprintf(stderr, "other: %s\n",
                 Utils::WideToUtf8(ThrownText([&] { Win32::CreateProcessInSession::CreateProcAsUser(other, args, false); }))
                     .c_str());
    const Win32::ProcessToken own(::getpid(), Win32::c_tokenAssignPrimary | Win32::c_tokenQuery);
    const auto proc = Platform::CreateProcExec(Win32::CreateProcessInSession::CreateProcAsUser(own, args, false));
    const bool ended = proc->Wait(20000);
    const std::string text = Testing::ReadFile(out);
    std::fprintf(stderr, "own: %s, ids %s\n", ended ? "ended" : "still running", text.substr(0, text.find('\n')).c_str());
    ::unlink(out.c_str());
    ::rmdir(folder);
    // Ends at once, without destructors or exit handlers of the copied test process. The reports
    // are already out, because stderr is not buffered.
    std::_Exit(0);
}

using LaunchAsUserDeathTest = LaunchAsUser;

// The pattern leaves the command line open because the folder's name in it is random. Both lines
// must appear in this order: the refusal for root's token, then the finished run with nobody's uid
// and gid.
TEST_F(LaunchAsUserDeathTest, WithoutRootOnlyItsOwnAccountUnderItsOwnIds) {
    EXPECT_EXIT(LaunchWithoutRoot(c_nobody), testing::ExitedWithCode(0),
                "other: Win LastError for 'CreateProcessAsUser '\"[^\n]*'': Operation not permitted\n"
                "own: ended, ids 65534 65534\n");
}

TEST_F(LaunchAsUser, AMissingProgramFailsWhileTheStandardStreamsAreClosed) {
    const pid_t caller = StartAccountProcess();
    ASSERT_GT(caller, 0);
    const Win32::ProcessToken token(caller, Win32::c_tokenAssignPrimary | Win32::c_tokenQuery);
    const ProcAppArgs missing(L"/no/such/program", {});
    std::wstring thrown;
    {
        // New descriptors take the lowest free numbers, so those opened during the launch may land
        // on 0 and 1, where the child's standard streams belong. The reason for the failure must
        // still reach the parent. The text is just stored in this block; the comparison, which may
        // print, comes after it.
        const Testing::ClosedStreams closed({0, 1});
        thrown = ThrownText([&] { Win32::CreateProcessInSession::CreateProcAsUser(token, missing, false); });
    }
    Stop(caller);
    EXPECT_EQ(thrown, L"Win LastError for 'CreateProcessAsUser '\"/no/such/program\" '': No such file or directory");
}

}  // namespace
