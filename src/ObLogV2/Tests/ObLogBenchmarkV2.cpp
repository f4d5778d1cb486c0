// Records per second through the whole logging path under chosen combinations of
// output device, formatter, message kind and node level.

#include <charconv>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "ESS/Exceptions.h"
#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"
#include "Platform/ShellFolders.h"
#include "Utils/AppEntry.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"
#include "Utils/TimerBase.h"

namespace {

using namespace ObLogV2;

enum class LoadMode : std::int32_t { CharFormat = 0, CharStr = 1, WCharStr = 2 };

std::string LoadModeToStr(LoadMode mode) {
    switch (mode) {
        case LoadMode::CharFormat: return "CharFormat";
        case LoadMode::CharStr: return "CharStr";
        case LoadMode::WCharStr: return "WCharStr";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    throw ESS::NoReturnException();
}

// In the three integer fields 0 stands for the full path (active node, file device, CSV formatter)
// and anything else for the alternative. The profiles below are filled by position, so the order
// of the fields matters: {0, 1, 0, ...} is an active node with the null device and the CSV
// formatter.
struct Profile {
    std::int32_t m_inactive = 0;
    std::int32_t m_device = 0;
    std::int32_t m_formatter = 0;
    LoadMode m_load = LoadMode::CharFormat;
    std::uint64_t m_count = 0;

    std::string Text() const {
        return fmt::format("{} for load {}; dev {}; fmt {}", m_inactive == 0 ? "active" : "non-active",
                           LoadModeToStr(m_load), m_device == 0 ? "file" : "null", m_formatter == 0 ? "csv" : "null");
    }
};

// Only CharFormat passes an argument for the braces; the two others hand over the same text
// without one, narrow and wide. The mode is chosen outside the loops, so that no record pays for
// the switch.
void RunLoad(const Log& log, LoadMode mode, std::uint64_t count) {
    switch (mode) {
        case LoadMode::CharFormat:
            for (std::uint64_t i = 0; i < count; ++i) log.Add(TagInfo(), "loop {} value", i);
            break;
        case LoadMode::CharStr:
            for (std::uint64_t i = 0; i < count; ++i) log.Add(TagInfo(), "loop {} value");
            break;
        case LoadMode::WCharStr:
            for (std::uint64_t i = 0; i < count; ++i) log.Add(TagInfo(), L"loop {} value");
            break;
    }
}

std::string ResultText(const Profile& profile, std::uint32_t elapsedMs) {
    // A run this short gives no rate, which also keeps an elapsed time of 0 out of the division.
    // From 100 ms on, 131072 records in 500 ms give 131072 / 0.5 = 262144 per second.
    if (elapsedMs <= 99) return fmt::format("Too fast for profile '{}'", profile.Text());
    const auto rate = static_cast<std::int64_t>(static_cast<double>(profile.m_count) / (elapsedMs / 1000.0));
    return fmt::format("{} rec/sec for profile '{}'; elapsed {} ms", Utils::FormatSize(rate, 1000, 2, "%1%%2%"),
                       profile.Text(), elapsedMs);
}

void RunProfile(const Profile& profile) {
    auto node = std::make_unique<Log>(ObLog::Root(), "Bench", CtorMode::Generator, ChildrenDetach::Forbid);
    // The directions belong to the shared instance and are not put back afterwards: each run
    // clears what the one before it left, so that records go to this profile's device alone.
    ObLog::Instance().ChangeDirections([&profile](LogDirections& dirs) {
        dirs.Clear();
        std::shared_ptr<IFormatter> formatter =
            profile.m_formatter == 0 ? CreateCsvFormatter() : std::make_shared<NullFormatter>();
        // The file device is made in its default EachLine mode, so the measured time includes the
        // writes and no batch is left waiting when the timer is read.
        std::shared_ptr<IOutputDevice> device =
            profile.m_device == 0 ? CreateFileOutput(Utils::ToFsPath(Platform::GetTempDir())).m_device
                                  : std::make_shared<DevNull>();
        dirs.Add({"bench-dir", formatter, device});
    });
    // Set on the node, not on the direction: a non-active profile still makes every Add call and
    // shows what a call costs there.
    node->SetLevel(LevelToMask(profile.m_inactive == 0 ? 16 : 1), true);
    // Logged before the timer starts, so this record counts neither in the time nor in the number
    // of records.
    node->Add(TagImportant(), "Profile: {}", profile.Text());

    Utils::TimerTicks timer;
    timer.Start();
    RunLoad(*node, profile.m_load, profile.m_count);
    const std::uint32_t elapsed = timer.Elapsed();

    std::cout << ResultText(profile, elapsed) << std::endl;
}

int BenchAll(const Utils::ArgStringList&) {
    constexpr std::uint64_t c_count = 131072;
    // To get a rate at all, 131072 records must take at least 100 ms, so about 1.3 million per
    // second is the highest these profiles can show. The non-active profile's 41943040 records
    // raise that limit to about 419 million.
    const Profile profiles[] = {
        {0, 0, 0, LoadMode::CharFormat, c_count}, {0, 1, 0, LoadMode::CharFormat, c_count},
        {0, 1, 1, LoadMode::CharFormat, c_count}, {0, 1, 1, LoadMode::CharStr, c_count},
        {0, 1, 1, LoadMode::WCharStr, c_count},   {1, 0, 0, LoadMode::CharFormat, c_count * 320},
    };
    for (const Profile& p : profiles) RunProfile(p);
    return 0;
}

// The count is digits only: a sign would turn "-5" into nearly 2^64 records.
std::optional<std::uint64_t> ParseCount(const std::string& text) {
    std::uint64_t count = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, count);
    // The test for empty text comes first because front() needs a character. "12x" parses as 12
    // but leaves ptr at the "x", and 18446744073709551616, one more than the type holds, sets ec.
    if (text.empty() || text.front() < '0' || text.front() > '9' || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return count;
}

int BenchLoop(const Utils::ArgStringList& args) {
    // A loop without a count would run until the process is killed: a usage error.
    if (args.size() != 1) {
        std::cout << "argument error: give the number of records as the only argument" << std::endl;
        return 1;
    }
    const std::optional<std::uint64_t> count = ParseCount(args[0]);
    if (!count) {
        std::cout << "argument error: the number of records is a whole number from 0 to "
                  << std::numeric_limits<std::uint64_t>::max() << ", not '" << args[0] << "'" << std::endl;
        return 1;
    }
    // The null device keeps a huge count from filling the disk. A count of 0 is valid too: the
    // loop body never runs, and the result is normally the "Too fast" text.
    RunProfile({0, 1, 0, LoadMode::WCharStr, *count});
    return 0;
}

// Initialising these two constants is what registers the entries, so they must stay although no
// function here reads them.
const Utils::DelayInit::Functor g_benchAll = Utils::AppEntry::RegisterItem("ObLogBenchV2", BenchAll, true);
const Utils::DelayInit::Functor g_benchLoop = Utils::AppEntry::RegisterItem("ObLogBenchLoopV2", BenchLoop, true);

}  // namespace
