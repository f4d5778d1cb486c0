#pragma once

#include <filesystem>

namespace ObLogTests {

// The folder for the check's log files under the temporary folder: "ObLogTest" when it is
// a real folder of this account (created when missing), else "ObLogTest-<uid>" on the same
// terms; another account's folder or a link is never used. Throws ESS::Exception naming
// the folder when neither can be had.
std::filesystem::path OwnLogTestFolder(const std::filesystem::path& temp);

// Logs three records into a fresh column log file and reads them back with the log
// reader; the log root's directions are put back afterwards (not after a failure).
void RunBasicCase();

class CaseBasic {
public:
    // Makes the log root write only to a new log file in OwnLogTestFolder; its path.
    std::filesystem::path OutputToFile();
    void Test();
    void VerifyFile(const std::filesystem::path& path);
};

}  // namespace ObLogTests
