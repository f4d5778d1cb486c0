// File logging throughput, records per second, side by side with spdlog's synchronous
// file sink: one thread and four threads logging into one file. Each record is a short
// formatted message in a column line; ours is flushed to the file after every record
// (what the log file promises), so spdlog is measured both flushing every record and
// with its default buffering. Prints the ratio ours/theirs for each, and the processor
// time per record (user and system, summed over the threads), which a busy machine
// disturbs less than the wall clock.
//
// Usage: FileLogVsSpdlog [records per run, default 200000]. Everything it writes goes into
// a folder of its own in the temporary folder, removed when it ends.

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "BenchEnv.h"
#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int c_repeats = 5;

// One logger under test: set up before each run, the loop of one thread, torn down after.
struct Side {
    std::function<void()> prepare;
    std::function<void(std::uint64_t from, std::uint64_t count)> body;
    std::function<void()> finish;
};

struct Figures {
    double rate = 0;                  // records per second, wall clock
    double cpuPerRecord = 1e300;      // seconds of processor time (user and system) per record
};

double ThreadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs the body on `threads` threads, each with its share of the records.
Figures RunOnce(const Side& side, int threads, std::uint64_t records) {
    side.prepare();
    const std::uint64_t share = records / static_cast<std::uint64_t>(threads);
    std::vector<double> cpu(static_cast<std::size_t>(threads));
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const double before = ThreadCpuSeconds();
            side.body(share * static_cast<std::uint64_t>(t), share);
            cpu[static_cast<std::size_t>(t)] = ThreadCpuSeconds() - before;
        });
    }
    for (auto& th : pool) th.join();
    side.finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double total = static_cast<double>(share * static_cast<std::uint64_t>(threads));
    double cpuSum = 0;
    for (const double c : cpu) cpuSum += c;
    return {total / seconds, cpuSum / total};
}

Side OursSide(const fs::path& folder, std::unique_ptr<ObLogV2::Log>& node) {
    ObLogV2::LogRoot& root = ObLog::Instance();
    return {[&root, &node, folder] {
                root.ChangeDirections([&](ObLogV2::LogDirections& dirs) {
                    dirs.Clear();
                    dirs.Add({"file", ObLogV2::CreateCsvFormatter(), ObLogV2::CreateFileOutput(folder).m_device});
                });
                node = std::make_unique<ObLogV2::Log>(root.RootNode(), "Bench", ObLogV2::CtorMode::Generator,
                                                      ObLogV2::ChildrenDetach::Forbid);
            },
            [&node](std::uint64_t from, std::uint64_t count) {
                const std::string peer = "peer";
                for (std::uint64_t i = from; i < from + count; ++i) {
                    node->Add(ObLogV2::TagInfo(), "record {} from {}", i, peer);
                }
            },
            [&root, &node] {
                node.reset();
                root.ChangeDirections([](ObLogV2::LogDirections& dirs) { dirs.Clear(); });
            }};
}

Side SpdlogSide(const fs::path& folder, bool flushEach, std::shared_ptr<spdlog::logger>& logger) {
    return {[folder, flushEach, &logger] {
                static int index = 0;
                const std::string name = "bench" + std::to_string(index++);
                logger = spdlog::basic_logger_mt(name, (folder / (name + ".log")).string(), true);
                logger->set_pattern("%H:%M:%S.%e %m/%d|%t| [%n] | [%l] |%v");
                if (flushEach) logger->flush_on(spdlog::level::info);
            },
            [&logger](std::uint64_t from, std::uint64_t count) {
                const std::string peer = "peer";
                for (std::uint64_t i = from; i < from + count; ++i) logger->info("record {} from {}", i, peer);
            },
            [&logger] {
                logger->flush();
                spdlog::drop(logger->name());
                logger.reset();
            }};
}

// The count of records: a positive decimal integer and nothing else.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

// Removes a file or folder (with everything in it) however main ends; an empty path is left alone.
class ScopedRemoval {
public:
    explicit ScopedRemoval(fs::path folder) : m_folder(std::move(folder)) {}
    ~ScopedRemoval() {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    ScopedRemoval(const ScopedRemoval&) = delete;
    ScopedRemoval& operator=(const ScopedRemoval&) = delete;

private:
    fs::path m_folder;
};

}  // namespace

int main(int argc, char** argv) {
    const std::optional<std::uint64_t> records = argc == 1 ? std::optional<std::uint64_t>(200000) : ParseCount(argc == 2 ? argv[1] : "");
    if (!records) {
        std::fprintf(stderr, "usage: FileLogVsSpdlog [records per run: a positive integer, default 200000]\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "vdi-filelog-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("FileLogVsSpdlog: cannot create its folder");
        return 1;
    }
    const fs::path folder = pattern;
    const ScopedRemoval remover(folder);
    // The log root opens its start-up file (and the early debug log) in the temporary
    // folder when it is created: keep them in ours too.
    ::setenv("TMPDIR", folder.c_str(), 1);
    // A root made before main (static objects log) has its start-up file elsewhere: it
    // goes as well.
    fs::path startupLog;
    ObLog::Instance().ChangeDirections([&](ObLogV2::LogDirections& dirs) {
        if (const auto* dir = dirs.Find("tmp-file")) {
            if (const auto* file = dynamic_cast<const ObLogV2::LogFileOutputBase*>(dir->m_device.get())) {
                startupLog = file->FilePath();
            }
        }
        dirs.Clear();
    });
    const ScopedRemoval startupLogRemover(startupLog);

    std::printf("%llu records per run, best of %d rounds (the three loggers take turns); synchronous file output\n",
                static_cast<unsigned long long>(*records), c_repeats);
    std::printf("%-8s %12s %12s %8s | %12s %12s | %14s %8s\n", "threads", "ours rec/s", "spdlog rec/s", "ratio",
                "ours cpu/rec", "spdlog cpu/r", "spdlog buf r/s", "ratio");
    std::printf("%-8s %12s %12s %8s | %12s %12s | %14s %8s\n", "", "", "(flush each)", "", "(ns)", "(ns)",
                "(buffered)", "");
    for (const int threads : {1, 4}) {
        const std::string suffix = std::to_string(threads);
        std::unique_ptr<ObLogV2::Log> node;
        std::shared_ptr<spdlog::logger> flushedLogger;
        std::shared_ptr<spdlog::logger> bufferedLogger;
        fs::create_directories(folder / ("spdlog" + suffix));
        const Side sides[] = {OursSide(folder / ("ours" + suffix), node),
                              SpdlogSide(folder / ("spdlog" + suffix), true, flushedLogger),
                              SpdlogSide(folder / ("spdlog" + suffix), false, bufferedLogger)};
        Figures best[3];
        // Turn by turn, so that a busy moment of the machine does not favour one side.
        for (int round = 0; round < c_repeats; ++round) {
            for (std::size_t i = 0; i < 3; ++i) {
                const Figures f = RunOnce(sides[i], threads, *records);
                best[i].rate = std::max(best[i].rate, f.rate);
                best[i].cpuPerRecord = std::min(best[i].cpuPerRecord, f.cpuPerRecord);
            }
        }
        std::printf("%-8d %12.0f %12.0f %8.2f | %12.0f %12.0f | %14.0f %8.2f\n", threads, best[0].rate, best[1].rate,
                    best[0].rate / best[1].rate, best[0].cpuPerRecord * 1e9, best[1].cpuPerRecord * 1e9, best[2].rate,
                    best[0].rate / best[2].rate);
    }
    BenchEnv::PrintMachine();
    return 0;
}
