#pragma once

// The shared main of the Google Benchmark programs; the others take only BenchEnv.h and
// need not link the benchmark library.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "BenchEnv.h"
#include "BenchLogs.h"

namespace BenchEnv {

// The main of a Google Benchmark program: its cases (shown by the reporter given, else the
// default one), then the machine line. It takes Google Benchmark's options only: anything
// else prints the usage and gives 2, as the other benchmarks do for a bad argument.
inline int RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr) {
    const PrivateLog privateLog;
    benchmark::Initialize(&argc, argv);
    if (argc > 1) {
        const char* slash = std::strrchr(argv[0], '/');
        std::fprintf(stderr, "usage: %s [--benchmark_<option>=<value>...]; not an option: %s\n",
                     slash != nullptr ? slash + 1 : argv[0], argv[1]);
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    PrintMachine();
    return 0;
}

}  // namespace BenchEnv
