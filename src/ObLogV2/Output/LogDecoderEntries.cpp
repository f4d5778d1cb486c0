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

// The decoder's reasons about the header say what they mean for the user.
std::string Explained(const std::string& reason) {
    if (reason == "Bad size") return reason + " (shorter than an enciphered log's header)";
    if (reason == "Bad header") return reason + " (not an enciphered log file)";
    if (reason == "Bad version") return reason + " (an enciphered log of another version)";
    return reason;
}

// What the decoder writes ("<stem>_dc.log"): plain text, never an input of a later walk
// over the same folder, which rewrites it from its enciphered file instead.
bool IsDecodedOutput(const fs::path& path) { return path.native().ends_with("_dc.log"); }

int DecryptOne(const Utils::ArgStringList& args) {
    if (args.size() != 1) {
        Print("Please, pass encrypted log name as first arg!");
        return c_usageExit;
    }
    const fs::path in = ArgPath(args[0]);
    const fs::path out = ObLogV2::DecodedLogPath(in);
    const std::string error = ObLogV2::DecryptLogFile(in, out);
    if (!error.empty()) {
        Print("Error: " + Explained(error));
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
        if (!full.ends_with(".log") || IsDecodedOutput(entry.path())) continue;
        const fs::path out = ObLogV2::DecodedLogPath(entry.path());
        const std::string error = ObLogV2::DecryptLogFile(entry.path(), out);
        if (!error.empty()) {
            Print("Error: file " + entry.path().filename().string() + " not decoded: " + Explained(error));
            return c_failureExit;
        }
        Print("File " + entry.path().filename().string() + " saved as " + out.string());
    }
    return 0;
}

const Utils::DelayInit::Functor g_logDecr = Utils::AppEntry::RegisterItem("LogDecr", DecryptOne, true);
const Utils::DelayInit::Functor g_logDecrPath = Utils::AppEntry::RegisterItem("LogDecrPath", DecryptFolder, true);

}  // namespace
