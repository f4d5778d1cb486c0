// The cost of one record: through a tag that is disabled on its node (the level test
// alone), and through an enabled tag into a device that drops the line.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchLogs.h"
#include "BenchMain.h"
#include "ObLogV2/DefaultCfg/ObLogDefaultCfg.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/ThreadNames.h"

namespace {

using namespace ObLogV2;

// The text of the record, as a plain line formatter would hand it on.
class TextFormatter : public IFormatter {
public:
    std::wstring Format(const LogRecord& record) override { return record.Text(); }
    std::wstring Header() override { return {}; }
    std::wstring Footer() override { return {}; }
    std::wstring Info() override { return {}; }
};

struct NullLog {
    NullLog() {
        root.ChangeDirections([](LogDirections& dirs) {
            dirs.Clear();
            dirs.Add({"null", std::make_shared<TextFormatter>(), std::make_shared<DevNull>()});
        });
    }

    LogRoot root;
    Log node{root.RootNode(), "Bench", CtorMode::Unique, ChildrenDetach::Forbid};
    Tag tag{"Bench", 16};
};

void DisabledTag(benchmark::State& state) {
    NullLog log;
    log.node.SetLevel(LevelToMask(7), false);
    const std::string name = "peer";
    std::int64_t i = 0;
    for (auto _ : state) {
        log.node.Add(log.tag, "record {} from {}", ++i, name);
    }
    benchmark::DoNotOptimize(i);
}
BENCHMARK(DisabledTag);

void EnabledTagIntoNullDevice(benchmark::State& state) {
    NullLog log;
    const std::string name = "peer";
    std::int64_t i = 0;
    for (auto _ : state) {
        log.node.Add(log.tag, "record {} from {}", ++i, name);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EnabledTagIntoNullDevice);

void EnabledTagPlainText(benchmark::State& state) {
    NullLog log;
    for (auto _ : state) {
        log.node.Add(log.tag, "a record without arguments");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EnabledTagPlainText);

}  // namespace

int main(int argc, char** argv) {
    // Each log root made here starts with a file of its own in the temporary folder.
    const BenchEnv::PrivateLog privateLog;
    Utils::ThreadNames::GetGlobal();  // the calling thread is "main", as in the program
    return BenchEnv::RunBenchmarks(argc, argv);
}
