#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "TestFw2/TestFwStorage.h"
#include "Utils/AppEntry.h"
#include "Utils/ExceptionInfo.h"

namespace TestFw2 {

// The options of "run": v=<verbosity> o=<output folder> [test path prefix].
struct RunOptions {
    std::int32_t verboseLevel = 2;
    std::string outputDir;
    std::string testPath;
};

// The outcome of one check: the failure's description exactly when it failed.
struct [[nodiscard]] TestResult {
    std::string m_fullName;
    std::optional<Utils::ExceptionInfo> m_failure;
    std::wstring m_fullText;  // the exception's full text
    std::wstring m_message;   // the text it was thrown with
};

// What the runner talks to; the run mode "tests" uses the process's own.
struct RunnerEnv {
    std::function<std::vector<Item>(const std::string& prefix)> list;
    std::ostream* progress = nullptr;                       // progress and summary of "run"
    std::function<void(const std::string& line)> console;   // whole lines: usage, listing, errors
    std::function<void(bool silenced)> silenceConsole;      // the checks' own console output
    std::filesystem::path defaultOutputDir;
};

constexpr const char* c_resultsFileName = "obTestRun.results";
constexpr const char* c_journalFileName = "obTestRun.journal";

// The run mode "tests": "list [prefix]" or "run [v=N] [o=dir] [prefix]".
int RunTestsMode(const Utils::ArgStringList& args, const RunnerEnv& env);

// The environment of the process: the registry, standard output, the console sink and
// the executable's folder.
RunnerEnv ProcessRunnerEnv();

}  // namespace TestFw2
