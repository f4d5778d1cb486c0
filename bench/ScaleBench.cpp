// Costs that must grow linearly with the input: JSON documents of many values (flat and
// deeply nested), an owning list of many objects, an INI document of many items; and the
// refusal of the longest JSON text the reader takes, an array of zeros.

#include <benchmark/benchmark.h>

#include <string>

#include "BenchMain.h"
#include "Utils/JsonNode.h"
#include "Utils/ManagedList.h"
#include "Utils/StdIniFile.h"
#include "Utils/StringList.h"

namespace {

// Times parsing, list filling and INI loading at growing input sizes and passes each size to the
// benchmark library, which fits the timings to a linear cost. The JSON cases share one text
// builder and prepare their text before the timed loop, so only the reader's work is measured. One
// further case checks a result: it reports an error if the text is accepted.
std::wstring NestedZeros(std::size_t depth, std::size_t count) {
    std::wstring text(depth, L'[');
    // The comma goes before each zero but the first, so depth 2 and count 3 give [[0,0,0]], and
    // count 0 leaves the innermost array empty.
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? L"0" : L",0";
    return text + std::wstring(depth, L']');
}

void JsonFlatArray(benchmark::State& state) {
    const std::wstring text = NestedZeros(1, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Utils::JsonNode(text).Children().size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(JsonFlatArray)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);

void JsonArrayInsideDeepArrays(benchmark::State& state) {
    // The depth is fixed, so the brackets add the same 240 characters at every size and only the
    // number of zeros grows.
    const std::wstring text = NestedZeros(120, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Utils::JsonNode(text).Children().size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(JsonArrayInsideDeepArrays)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);

void JsonLongestTextOfZerosIsRefused(benchmark::State& state) {
    // One level with n zeros takes 2n + 1 characters, so this n is the largest that stays within
    // c_maxTextLength.
    const std::wstring text = NestedZeros(1, (Utils::JsonReader::c_maxTextLength - 1) / 2);
    for (auto _ : state) {
        if (Utils::JsonNode::IsValidJson(text)) state.SkipWithError("the text was taken");
    }
}
BENCHMARK(JsonLongestTextOfZerosIsRefused)->Iterations(3)->Unit(benchmark::kMillisecond);

void ManagedListAdd(benchmark::State& state) {
    for (auto _ : state) {
        // A new list for each iteration puts the allocations and the list's destruction inside the
        // timed part.
        Utils::ManagedList<int> list;
        for (std::int64_t i = 0; i < state.range(0); ++i) list.Add(new int(0));
        benchmark::DoNotOptimize(list.Size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(ManagedListAdd)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);

void IniDocumentOfDistinctItems(benchmark::State& state) {
    Utils::StringList lines;
    // The index makes each name different: "name0 = 0", "name1 = 1".
    for (std::int64_t i = 0; i < state.range(0); ++i) lines.push_back("name" + std::to_string(i) + " = " + std::to_string(i));
    for (auto _ : state) benchmark::DoNotOptimize(Utils::StdIniFile(lines).SectionsCount());
    state.SetComplexityN(state.range(0));
}
// The sizes are 1024, 4096, 16384, 65536 and then the upper bound 131072, which is only a
// doubling.
BENCHMARK(IniDocumentOfDistinctItems)->RangeMultiplier(4)->Range(1 << 10, 1 << 17)->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) { return BenchEnv::RunBenchmarks(argc, argv); }
