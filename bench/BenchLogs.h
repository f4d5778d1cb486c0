#pragma once

// The program's own log during a benchmark: at the level the product ships with ("R = 3",
// what an empty LogNodes gives), in a private temporary folder removed when the benchmark
// ends. Left in the default temporary file at the default levels, one run of the
// throughput benchmarks wrote up to 200 MB of per-packet lines and kept them. The folder is
// the run's temporary folder too (TMPDIR, restored at the end), so that what else it puts
// there (the start-up file of each log root it makes, its children's files) goes with it.
//
//     int main(int argc, char** argv) {
//         const BenchEnv::PrivateLog log;   // first, so that every line lands in its folder

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "AppUtils/LogSetup.h"
#include "ObLogV2/ObLogRootV2.h"

namespace BenchEnv {

class PrivateLog {
public:
    PrivateLog() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vdi-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "cannot make a temporary folder for the log: %s\n", pattern.c_str());
            std::exit(1);
        }
        m_folder = pattern;
        if (const char* tmpDir = std::getenv("TMPDIR")) m_oldTmpDir = tmpDir;
        ::setenv("TMPDIR", m_folder.c_str(), 1);
        // The default temporary log file goes; what it held so far moves to the new one.
        AppUtils::SetupLogToFolder(m_folder);
        static_cast<void>(ObLog::Instance().SetLogLevels("R = 3"));
    }
    ~PrivateLog() {
        ObLog::Instance().ChangeDirections([](ObLogV2::LogDirections& dirs) { dirs.Clear(); });
        if (m_oldTmpDir) {
            ::setenv("TMPDIR", m_oldTmpDir->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    PrivateLog(const PrivateLog&) = delete;
    PrivateLog& operator=(const PrivateLog&) = delete;

    // The folder, for other files of the run that must go with it.
    const std::filesystem::path& Folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    std::optional<std::string> m_oldTmpDir;
};

}  // namespace BenchEnv
