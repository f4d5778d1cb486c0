#pragma once

#include <filesystem>

namespace ObLogTests {

// Logs three records into a fresh column log file and reads them back with the log
// reader; the log root's directions are put back afterwards (not after a failure).
void RunBasicCase();

class CaseBasic {
public:
    // Makes the log root write only to a new log file in "<temp>/ObLogTest"; its path.
    std::filesystem::path OutputToFile();
    void Test();
    void VerifyFile(const std::filesystem::path& path);
};

}  // namespace ObLogTests
