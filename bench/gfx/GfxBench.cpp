// Picture cache look-ups, text measuring and the image file container's placement.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "BenchMain.h"
#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/SecureCrypt.h"
#include "kavro/util/Debugger.h"

using kavro::gfx::FontManager;
using kavro::gfx::Image;
using kavro::gfx::ImageManager;
using kavro::util::Debugger;
using kavro::util::SecureCrypt;

namespace {

// A cache hit on the last of N entries (the look-up walks the entries in order).
void BM_CacheHit(benchmark::State& state) {
    // Static, so the files and the base path stay valid across the repeated calls of this
    // function, as the cache outlives each call.
    static QTemporaryDir dir;
    Debugger::setBasePath(dir.path().toStdString() + "/");
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    picture.save(dir.path() + "/p.png", "PNG");
    const int64_t entries = state.range(0);
    // Starts from the entries already cached, so a larger row only adds what is missing: with 10
    // present, the row of 100 loads p10.png to p99.png. Each entry needs its own copy under its
    // own name. This relies on nothing else having filled the cache.
    for (int64_t i = static_cast<int64_t>(ImageManager::getCacheSize()); i < entries; ++i) {
        QFile::copy(dir.path() + "/p.png", dir.path() + "/p" + QString::number(i) + ".png");
        ImageManager::loadManagedImage("p" + std::to_string(i) + ".png");
    }
    const std::string last = "p" + std::to_string(entries - 1) + ".png";
    for (auto _ : state) benchmark::DoNotOptimize(ImageManager::loadManagedImage(last));
}
BENCHMARK(BM_CacheHit)->Arg(10)->Arg(100)->Arg(1000);

void BM_StringWidth(benchmark::State& state) {
    const QFont font = FontManager::createFont("SansSerif", 0, 12.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(FontManager::getStringWidth(&font, "Clients connected: 1234"));
}
// Each thread runs the whole function with its own font, so the row of four shows what concurrent
// calls of getStringWidth cost.
BENCHMARK(BM_StringWidth)->Threads(1)->Threads(4);

void BM_ContainerOpening(benchmark::State& state) {
    auto picture =
        ImageManager::createImage(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        // Constructed inside the loop, so the time covers building and destroying the object as
        // well as getBytes; the picture is made once and shared by the passes.
        SecureCrypt crypt(picture, std::string("password"), static_cast<int32_t>(state.range(2)));
        benchmark::DoNotOptimize(crypt.getBytes());
    }
}
BENCHMARK(BM_ContainerOpening)
    ->Args({640, 480, 6})
    ->Args({640, 480, 12})
    ->Args({1920, 1080, 6})
    ->Unit(benchmark::kMillisecond);

void BM_ContainerAddFile(benchmark::State& state) {
    auto picture = ImageManager::createImage(640, 480);
    SecureCrypt crypt(picture, std::string("password"), 6);
    const SecureCrypt::Bytes data(65536, 0x5A);
    for (auto _ : state) {
        // Formatting before each add keeps files from piling up under the same name. It is timed
        // too, while the throughput counts just the 65,536 bytes of data.
        crypt.formatData();
        benchmark::DoNotOptimize(crypt.addFile("data.bin", data));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ContainerAddFile)->Unit(benchmark::kMillisecond);

}  // namespace

// Qt's font code needs a QGuiApplication, which BENCHMARK_MAIN would not create.
int main(int argc, char** argv) {
    return benchsupport::runBenchmarks<QGuiApplication>(argc, argv);
}
