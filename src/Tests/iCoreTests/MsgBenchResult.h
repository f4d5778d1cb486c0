#pragma once

// The result lines of the message benchmarks and the file they are kept in.

#include <filesystem>
#include <string>

namespace iCoreTests {

// "<name> <rate> msg/sec; time <timeMs>, msg <count>", rate and count with a unit letter
// from 1000 up (1.6M); the rate comes from the measured time, not the nominal one.
std::string FormatBenchResult(const std::string& name, int timeMs, int msgCount);

// Appends the line with a local time stamp; a file it creates starts with the byte-order
// mark. Throws Utils::TextFileWriter::Error when the file cannot be opened or written.
void AppendResultLine(const std::filesystem::path& path, const std::string& line);

}  // namespace iCoreTests
