#pragma once

// The program's own log during a benchmark: at the level the product ships with ("R = 3",
// what an empty LogNodes gives), in a private temporary folder removed when the benchmark
// ends. Left in the default temporary file at the default levels, one run of the
// throughput benchmarks wrote up to 200 MB of per-packet lines and kept them. The folder is
// the run's temporary folder too (TMPDIR, restored at the end), so that what else it puts
// there (the start-up file of each log root it makes, its children's files) goes with it.
// An error nothing catches (a peer that refuses the benchmark, say, on any thread) ends the
// run with one line that says why and exit code 1, the folder removed, not with an abort
// that leaves it behind.
//
//     int main(int argc, char** argv) {
//         const BenchEnv::PrivateLog log;   // first, so that every line lands in its folder

#include <errno.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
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
        s_folder = &m_folder;
        m_oldTerminate = std::set_terminate(StopOnUncaughtError);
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
        std::set_terminate(m_oldTerminate);
        s_folder = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    PrivateLog(const PrivateLog&) = delete;
    PrivateLog& operator=(const PrivateLog&) = delete;

    // The folder, for other files of the run that must go with it.
    const std::filesystem::path& Folder() const { return m_folder; }

private:
    [[noreturn]] static void StopOnUncaughtError() {
        std::string why = "std::terminate without an exception";
        if (const std::exception_ptr error = std::current_exception()) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                why = e.what();
            } catch (...) {
                why = "an exception of an unknown type";
            }
        }
        std::fprintf(stderr, "%s: stopped by an error: %s\n", program_invocation_short_name, why.c_str());
        if (s_folder != nullptr) {
            std::error_code ec;
            std::filesystem::remove_all(*s_folder, ec);
        }
        std::_Exit(1);
    }

    static inline const std::filesystem::path* s_folder = nullptr;
    std::filesystem::path m_folder;
    std::optional<std::string> m_oldTmpDir;
    std::terminate_handler m_oldTerminate = nullptr;
};

}  // namespace BenchEnv
