#pragma once

// The shared main of the Google Benchmark programs; the others take only BenchEnv.h and
// need not link the benchmark library.

#include <benchmark/benchmark.h>

#include "BenchEnv.h"

namespace BenchEnv {

// The main of a Google Benchmark program: its cases (shown by the reporter given, else the
// default one), then the machine line.
inline int RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    PrintMachine();
    return 0;
}

}  // namespace BenchEnv
