/*
 * Turns a message count and a measured time into one line of text, and appends such lines to a
 * file.
 */
#include "Tests/iCoreTests/MsgBenchResult.h"

#include <cstdint>

#include "ESS/Raise.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"
#include "Utils/TextFileWriter.h"

namespace iCoreTests {

namespace {

std::string WithUnit(std::int64_t value) { return Utils::FormatSize(value, 1000, 1, "%1%%2%"); }

}  // namespace

std::string FormatBenchResult(const std::string& name, int timeMs, int msgCount) {
    // 1000.0 makes the product a double, so a large count cannot overflow int; the fraction is cut
    // off. 1200000 messages in 750 ms give 1600000 per second. timeMs must be above zero.
    const auto rate = static_cast<std::int64_t>(msgCount * 1000.0 / timeMs);
    return name + " " + WithUnit(rate) + " msg/sec; time " + std::to_string(timeMs) + ", msg " + WithUnit(msgCount);
}

void AppendResultLine(const std::filesystem::path& path, const std::string& line) {
    Utils::TextFileWriter writer(path, true, true, true);
    // A line that did not reach the file must not pass for a written result.
    if (!writer.Write(Utils::AnsiToWide(line), true)) {
        ESS_THROW(Utils::TextFileWriter::Error, L"Can't write file " + Utils::FsPathToWide(path));
    }
}

}  // namespace iCoreTests
