/*
 * Implements the command line of the built-in self-checks, which lists them or runs them one after
 * another. A run opens its files first, then executes each check under a handler that turns an
 * exception into a recorded failure, and reports the failures at the end. The listing, progress
 * stream, console and default folder come from RunnerEnv, so a caller can substitute them. Bad
 * input travels as ArgumentError up to RunTestsMode, which prints it and returns 1, the same code
 * that failed checks give.
 */
#include "TestFw2/TestRunner.h"

#include <charconv>
#include <iostream>
#include <ostream>
#include <system_error>

#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "TestFw2/TextFileWriter.h"
#include "Utils/ExeName.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"

namespace TestFw2 {

namespace {

struct Arg {
    std::string key;
    std::string value;
};

// Splits at the first "=", so "o=a=b" gives key "o" and value "a=b". Text without "=" gets an
// empty key, which marks it as a test path.
Arg SplitArg(const std::string& text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) return {"", text};
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// A signed decimal with an optional sign and nothing else.
bool ParseInt(const std::string& text, std::int32_t& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars accepts a minus but not a plus, so the plus is skipped here; a lone "+" then
    // leaves nothing and is refused.
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return false;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Both conditions matter: a number out of range sets ec, while "4x" converts but leaves ptr
    // short of the end.
    return ec == std::errc() && ptr == end;
}

// Not derived from std::exception, so handlers for that type let it pass on to RunTestsMode.
class ArgumentError {
public:
    explicit ArgumentError(std::string text) : m_text(std::move(text)) {}
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

RunOptions ParseRunOptions(const Utils::ArgStringList& args) {
    RunOptions options;
    // Starts at 1 because args[0] is the command itself. A repeated argument replaces the earlier
    // one.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const Arg arg = SplitArg(args[i]);
        if (arg.key == "v") {
            // A verbosity that is not a number is a bad argument like any other.
            if (!ParseInt(arg.value, options.verboseLevel)) throw ArgumentError("bad args");
        } else if (arg.key == "o") {
            options.outputDir = arg.value;
        } else if (arg.key.empty()) {
            options.testPath = arg.value;
        } else {
            throw ArgumentError("bad args");
        }
    }
    return options;
}

// Runs one check and describes how it failed, if it did.
TestResult RunOne(const Item& item) {
    TestResult result;
    result.m_fullName = item.m_fullName;
    // Returning normally is success. Only exceptions derived from std::exception count as a
    // check's failure; others pass through to the caller.
    try {
        item.m_pFn();
    } catch (const std::exception& e) {
        result.m_failure.emplace(e);
        // The project's exceptions offer a full text and a short message; for others what() serves
        // as both. The texts are taken here because e is gone once the handler ends.
        if (const auto* own = dynamic_cast<const ESS::BaseException*>(&e)) {
            result.m_fullText = own->ToString();
            result.m_message = own->Text();
        } else {
            result.m_fullText = Utils::AnsiToWide(e.what());
            result.m_message = result.m_fullText;
        }
    }
    return result;
}

// "/Utils/ByteArray" gives "/Utils". For a top-level name such as "/Test" the slash is at 0 and
// the cut would be empty, so "/" is returned.
std::string GroupOf(const std::string& fullName) {
    const std::size_t slash = fullName.rfind('/');
    return slash == 0 ? std::string("/") : fullName.substr(0, slash);
}

int Run(const RunOptions& options, const RunnerEnv& env) {
    const std::vector<Item> items = env.list(options.testPath);
    // A mistyped group would otherwise pass as a run without failures.
    if (items.empty()) throw ArgumentError("no test matches \"" + options.testPath + "\"");
    const std::filesystem::path outputDir =
        options.outputDir.empty() ? env.defaultOutputDir : std::filesystem::path(options.outputDir);
    const int v = options.verboseLevel;
    std::ostream& out = *env.progress;

    TextFileWriter results;
    TextFileWriter journal;
    try {
        results.Init(outputDir / c_resultsFileName, false);
        journal.Init(outputDir / c_journalFileName, false);
    } catch (const ESS::Exception& e) {
        // A folder named on the command line that cannot take the files is bad input.
        if (!options.outputDir.empty()) throw ArgumentError("bad output folder: " + Utils::WideToUtf8(e.Text()));
        // The executable's folder is often not the user's to write (an installed program).
        ESS_THROW(Utils::AppEntry::StartError,
                  "the self-checks cannot write their results into the executable's folder " + QuotedPath(outputDir) +
                      " (" + Utils::WideToUtf8(e.Text()) + "); name a writable folder with o=<folder>");
    }
    // Silencing begins only once the files are open: an error in opening them is printed through
    // env.console, which the process environment routes through the same FmtCout that it silences.
    const bool silence = v < 4;
    if (silence && env.silenceConsole) env.silenceConsole(true);

    if (v > 0) out << "goint to start " << items.size() << " tests" << std::endl;

    std::vector<TestResult> failures;
    std::string previous;
    for (const Item& item : items) {
        // Level 2 prints a heading when the group changes and then one mark per check, as in
        // "/Utils: ..X"; from level 3 on each check has its own line.
        if (v == 2 && (previous.empty() || GroupOf(previous) != GroupOf(item.m_fullName))) {
            out << "\n" << GroupOf(item.m_fullName) << ": " << std::flush;
        } else if (v >= 3) {
            out << "  " << item.m_fullName << ": " << std::flush;
        }
        previous = item.m_fullName;

        // Flushed before the check starts, so if the check brings the process down, the journal's
        // last line names it.
        journal.Write(item.m_fullName + "\n");
        journal.Flush();

        results.Write(item.m_fullName + ": ");
        results.Flush();
        TestResult result = RunOne(item);
        const bool failed = result.m_failure.has_value();

        if (v == 2) out << (failed ? "X" : ".") << std::flush;
        if (v >= 3) out << (failed ? "X" : ".") << std::endl;

        results.Write(failed ? Utils::WideToUtf8(result.m_fullText) : std::string("OK"));
        results.Write("\n");
        results.Flush();
        // The result is moved away here, so its texts must be written out before this step.
        if (failed) failures.push_back(std::move(result));
    }

    if (v > 0) {
        out << "\n\ntest run is completed";
        if (!failures.empty()) out << "; failed " << failures.size() << " test(s)";
        out << std::endl;
    }
    // Detail grows with the level: 2 names the failed checks, 3 adds the message, 4 the full text.
    if (v > 1) {
        for (const TestResult& f : failures) {
            out << "  failed test '" << f.m_fullName << "'";
            if (v > 2) out << ": " << Utils::WideToUtf8(f.m_message);
            if (v > 3) out << "\n" << Utils::WideToUtf8(f.m_fullText);
            out << std::endl;
        }
    }

    // Closed before removal, as some platforms refuse to delete an open file. A journal left
    // behind thus usually marks a run that did not get this far; a failed removal does not change
    // the outcome.
    journal.Close();
    std::error_code ignored;
    std::filesystem::remove(journal.Path(), ignored);
    results.Close();
    if (silence && env.silenceConsole) env.silenceConsole(false);
    return failures.empty() ? 0 : 1;
}

}  // namespace

// Expects the command in args[0], without the program's name. No arguments at all prints the usage
// and counts as success.
int RunTestsMode(const Utils::ArgStringList& args, const RunnerEnv& env) {
    if (args.empty()) {
        env.console("usage:\n  list [testPath]\n  run [v=verboseLevel] [o=outputDir] [testPath]");
        return 0;
    }
    try {
        if (args[0] == "list") {
            // A listing takes at most one plain path; an argument with a key, such as "v=3", is
            // refused.
            if (args.size() > 2 || (args.size() == 2 && !SplitArg(args[1]).key.empty())) {
                throw ArgumentError("bad arguments for the command");
            }
            const std::vector<Item> items = env.list(args.size() == 2 ? args[1] : std::string());
            if (items.empty()) {
                env.console("can't find any test");
            } else {
                env.console("found " + std::to_string(items.size()) + " tests:");
                for (const Item& item : items) env.console("  " + item.m_fullName);
            }
            return 0;
        }
        if (args[0] == "run") return Run(ParseRunOptions(args), env);
        throw ArgumentError("bad command");
    } catch (const ArgumentError& e) {
        env.console("argument error: " + e.Text());
        return 1;
    }
}

RunnerEnv ProcessRunnerEnv() {
    RunnerEnv env;
    env.list = &ListTests;
    // Progress goes straight to std::cout, so replacing FmtCout's sink does not hide it.
    env.progress = &std::cout;
    env.console = [](const std::string& line) { Utils::FmtCout::Instance().Write(line); };
    // The checks' own console lines are dropped while silenced.
    env.silenceConsole = [](bool silenced) {
        Utils::FmtCout::SetSink(silenced ? Utils::FmtCout::Sink([](const std::wstring&) {}) : Utils::FmtCout::Sink());
    };
    env.defaultOutputDir = Utils::ExeName::GetFolder();
    return env;
}

namespace {

// The environment is built when the command runs, not while static objects are being initialised.
int TestsEntry(const Utils::ArgStringList& args) { return RunTestsMode(args, ProcessRunnerEnv()); }

const Utils::DelayInit::Functor g_testsEntry = Utils::AppEntry::RegisterItem("tests", TestsEntry, true);

}  // namespace

}  // namespace TestFw2
