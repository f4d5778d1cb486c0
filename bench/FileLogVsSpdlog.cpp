// File logging throughput, records per second, side by side with spdlog's synchronous
// file sink: one thread and four threads logging into one file. Each record is a short
// formatted message in a column line; ours is flushed to the file after every record
// (what the log file promises), so spdlog is measured both flushing every record and
// with its default buffering. Prints the ratio ours/theirs for each.
//
// Usage: FileLogVsSpdlog [records per run, default 200000]

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int c_repeats = 3;

// Runs the body on `threads` threads, each with its share of the records; the best
// rate of a few runs, in records per second.
double BestRate(int threads, std::uint64_t records, const std::function<void()>& prepare,
                const std::function<void(std::uint64_t from, std::uint64_t count)>& body,
                const std::function<void()>& finish) {
    double best = 0;
    for (int run = 0; run < c_repeats; ++run) {
        prepare();
        const std::uint64_t share = records / static_cast<std::uint64_t>(threads);
        const auto start = Clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(body, share * static_cast<std::uint64_t>(t), share);
        for (auto& th : pool) th.join();
        finish();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::max(best, static_cast<double>(share * static_cast<std::uint64_t>(threads)) / seconds);
    }
    return best;
}

double OursRate(const fs::path& folder, int threads, std::uint64_t records) {
    ObLogV2::LogRoot& root = ObLog::Instance();
    std::unique_ptr<ObLogV2::Log> node;
    const std::string peer = "peer";
    return BestRate(
        threads, records,
        [&] {
            root.ChangeDirections([&](ObLogV2::LogDirections& dirs) {
                dirs.Clear();
                dirs.Add({"file", ObLogV2::CreateCsvFormatter(), ObLogV2::CreateFileOutput(folder).m_device});
            });
            node = std::make_unique<ObLogV2::Log>(root.RootNode(), "Bench", ObLogV2::CtorMode::Generator,
                                                  ObLogV2::ChildrenDetach::Forbid);
        },
        [&](std::uint64_t from, std::uint64_t count) {
            for (std::uint64_t i = from; i < from + count; ++i) {
                node->Add(ObLogV2::TagInfo(), "record {} from {}", i, peer);
            }
        },
        [&] {
            node.reset();
            root.ChangeDirections([](ObLogV2::LogDirections& dirs) { dirs.Clear(); });
        });
}

double SpdlogRate(const fs::path& folder, int threads, std::uint64_t records, bool flushEach) {
    std::shared_ptr<spdlog::logger> logger;
    const std::string peer = "peer";
    int index = 0;
    return BestRate(
        threads, records,
        [&] {
            const std::string name = "bench" + std::to_string(index++);
            logger = spdlog::basic_logger_mt(name, (folder / (name + ".log")).string(), true);
            logger->set_pattern("%H:%M:%S.%e %m/%d|%t| [%n] | [%l] |%v");
            if (flushEach) logger->flush_on(spdlog::level::info);
        },
        [&](std::uint64_t from, std::uint64_t count) {
            for (std::uint64_t i = from; i < from + count; ++i) logger->info("record {} from {}", i, peer);
        },
        [&] {
            logger->flush();
            spdlog::drop(logger->name());
            logger.reset();
        });
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
    if (records == 0) {
        std::fprintf(stderr, "usage: FileLogVsSpdlog [records per run]\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "vdi-filelog-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path folder = pattern;

    std::printf("%llu records per run, best of %d; synchronous file output\n",
                static_cast<unsigned long long>(records), c_repeats);
    std::printf("%-8s %14s %22s %8s %20s %8s\n", "threads", "ours rec/s", "spdlog flush-each rec/s", "ratio",
                "spdlog buffered rec/s", "ratio");
    for (const int threads : {1, 4}) {
        const double ours = OursRate(folder / ("ours" + std::to_string(threads)), threads, records);
        const fs::path theirs = folder / ("spdlog" + std::to_string(threads));
        fs::create_directories(theirs);
        const double flushed = SpdlogRate(theirs, threads, records, true);
        const double buffered = SpdlogRate(theirs, threads, records, false);
        std::printf("%-8d %14.0f %22.0f %8.2f %20.0f %8.2f\n", threads, ours, flushed, ours / flushed, buffered,
                    ours / buffered);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
