// BenchMain: the main of the benchmark programs that need a Qt application: the offscreen platform unless
// the environment names another, the application object of type App (QApplication or QGuiApplication),
// then Google Benchmark with the command line.
//
// Called once, from main, on the main thread; the application lives until the benchmarks end.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace benchsupport {

template <class App>
int runBenchmarks(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport
