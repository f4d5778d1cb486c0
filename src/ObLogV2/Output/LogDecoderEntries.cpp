// The run modes that turn enciphered log files back into plain text.

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ObLogV2/Output/LogEncFileOutputV2.h"
#include "Utils/AppEntry.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"

namespace fs = std::filesystem;

namespace {

constexpr int c_usageExit = -1;
constexpr int c_failureExit = 1;

// Paths are bytes and need not be UTF-8: a stray byte is shown, never dropped.
void Print(const std::string& line) { Utils::FmtCout::Instance().Output(Utils::CharToWide(line)); }

// A command-line path names the file with exactly its bytes.
fs::path ArgPath(const std::string& arg) { return fs::path(arg); }

int DecryptOne(const Utils::ArgStringList& args) {
    if (args.size() != 1) {
        Print("Please, pass encrypted log name as first arg!");
        return c_usageExit;
    }
    const fs::path in = ArgPath(args[0]);
    const fs::path out = ObLogV2::DecodedLogPath(in);
    const std::string error = ObLogV2::DecryptLogFile(in, out);
    if (!error.empty()) {
        Print("Error: " + error);
        return c_failureExit;
    }
    Print("File saved as " + out.string());
    return 0;
}

int DecryptFolder(const Utils::ArgStringList& args) {
    if (args.size() != 1) {
        Print("Please, pass path with encrypted logs as first arg!");
        return c_usageExit;
    }
    // The listing is taken whole before anything is written: the decoded files land in
    // the same folder and must not turn up in the walk.
    std::vector<fs::directory_entry> entries;
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(ArgPath(args[0]))) entries.push_back(entry);
    } catch (const fs::filesystem_error& e) {
        Print(std::string("Error: ") + e.what());
        return c_failureExit;
    }
    for (const fs::directory_entry& entry : entries) {
        const std::string& full = entry.path().native();
        if (!full.ends_with(".log")) continue;
        const fs::path out = ObLogV2::DecodedLogPath(entry.path());
        const std::string error = ObLogV2::DecryptLogFile(entry.path(), out);
        if (!error.empty()) {
            Print("Error: " + error);
            return c_failureExit;
        }
        Print("File " + entry.path().filename().string() + " saved as " + out.string());
    }
    return 0;
}

const Utils::DelayInit::Functor g_logDecr = Utils::AppEntry::RegisterItem("LogDecr", DecryptOne, true);
const Utils::DelayInit::Functor g_logDecrPath = Utils::AppEntry::RegisterItem("LogDecrPath", DecryptFolder, true);

}  // namespace
