// File helper costs the store pays on the dispatcher thread: small whole-file saves (temporary file, flush to
// disk, rename) and reading large text files line by line, and the login-proof digest.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kavro/util/FileManager.h"
#include "kavro/util/SecureHash.h"

using kavro::util::FileManager;

namespace {

// The process id keeps two runs at once apart, but within one process each call returns the same
// folder, so a benchmark has to remove it at its end or the next one starts with its files.
std::string scratchFolder() {
    std::string folder =
        (std::filesystem::temp_directory_path() / ("filemanager-bench-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(folder);
    return folder;
}

void BM_WriteSmallFile(benchmark::State& state) {
    std::string folder = scratchFolder();
    std::string text(static_cast<size_t>(state.range(0)), 'x');
    // Each pass writes the same path, so after the first pass an existing file is being replaced.
    for (auto _ : state)
        benchmark::DoNotOptimize(FileManager::writeFile(folder + "/account.xml", text, true));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteSmallFile)->Arg(512)->Arg(16384)->Unit(benchmark::kMicrosecond);

void BM_AppendLine(benchmark::State& state) {
    std::string folder = scratchFolder();
    // The log grows by the 8 bytes of the line with each pass; removing the folder below lets the
    // next run begin without it.
    for (auto _ : state)
        benchmark::DoNotOptimize(FileManager::appendFile(folder + "/log.xml", "<line/>\n", true));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_AppendLine)->Unit(benchmark::kMicrosecond);

void BM_ReadTextFile(benchmark::State& state) {
    std::string folder = scratchFolder();
    std::string text;
    // Whole 35-byte lines are added until the size is reached, so the text may overshoot: for 1 <<
    // 20 it takes 29,960 lines, 1,048,600 bytes. The throughput below therefore counts
    // text.size(), not the argument.
    while (text.size() < static_cast<size_t>(state.range(0)))
        text += "<hero name=\"someone\" level=\"12\"/>\r\n";
    FileManager::writeFile(folder + "/big.xml", text, true);
    for (auto _ : state) benchmark::DoNotOptimize(FileManager::readFile(folder + "/big.xml", true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadTextFile)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_CreateHash(benchmark::State& state) {
    std::optional<std::string> text = std::string("e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4");
    for (auto _ : state)
        benchmark::DoNotOptimize(kavro::util::SecureHash::createHash(text, "20240305T090102M007"));
}
BENCHMARK(BM_CreateHash);

}  // namespace

BENCHMARK_MAIN();
