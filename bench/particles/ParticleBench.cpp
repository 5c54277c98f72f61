// Frame time of a particle effect against its particle count (one 1024 x 768 picture, one emitter per 1000
// particles flying over the full circle), the cost of turning a picture into an explosion definition, and
// the one-time tiling of a window frame into its buffer. Runs headless: QT_QPA_PLATFORM=offscreen is set
// unless the caller chose a platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "BenchMain.h"
#include "kavro/gfx/Image.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/animations/ParticleAnimation.h"
#include "kavro/gfx/animations/WindowAnimation.h"
#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"
#include "kavro/xml/XMLTree.h"

using namespace kavro::gfx;
using kavro::gfx::animations::ParticleAnimation;
using kavro::gfx::animations::WindowAnimation;

namespace {

int64_t benchNow = 1'000'000;

std::string definition(int64_t particles) {
    std::string text = "<anim width=\"1024\" height=\"768\">\n";
    for (int64_t left = particles; left > 0; left -= 1000) {
        text += "  <emitter particles=\"" + std::to_string(std::min<int64_t>(left, 1000)) +
                "\" x=\"512\" y=\"384\" sx=\"50\" sy=\"50\" color=\"FF8000FF\">\n"
                "    <mutation distance=\"300\" duration=\"1000000000\" spread=\"360\"/>\n  </emitter>\n";
    }
    return text + "</anim>\n";
}

void BM_ParticleFrame(benchmark::State& state) {
    kavro::util::Clock::setSource([] { return benchNow; });
    ParticleAnimation effect(kavro::xml::XMLTree(definition(state.range(0))));
    effect.setDropShadow(state.range(1) != 0);
    effect.start(0);
    QImage canvas(1024, 768, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        benchNow += 16;
        canvas.fill(Qt::black);
        QPainter context(&canvas);
        effect.update(context, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    kavro::util::Clock::reset();
}
BENCHMARK(BM_ParticleFrame)
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ImageExplosion(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    QImage pixels(side, side, QImage::Format_ARGB32);
    pixels.fill(qRgba(200, 100, 50, 255));
    const Image picture(pixels, false);
    for (auto _ : state) {
        auto tree = ParticleAnimation::createImageExplosion(&picture);
        ParticleAnimation effect(*tree);
        benchmark::DoNotOptimize(effect.getLength());
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_ImageExplosion)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_WindowTiling(benchmark::State& state) {
    QTemporaryDir dir;
    kavro::util::Debugger::setBasePath(dir.path().toStdString());
    QImage frame(30, 30, QImage::Format_ARGB32);
    frame.fill(qRgba(90, 90, 120, 255));
    frame.save(dir.path() + "/frame.png", "PNG");
    WindowAnimation window("frame.png", 0, 0, 1920, 1080);
    QImage canvas(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    int32_t width = 1920;
    for (auto _ : state) {
        window.setSize(width ^= 1, 1080);  // a new size every time: the buffer is made and tiled again
        QPainter context(&canvas);
        window.update(context, nullptr);
    }
    ImageManager::unloadManagedImage("frame.png");
    kavro::util::Debugger::setBasePath(std::nullopt);
}
BENCHMARK(BM_WindowTiling)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks<QApplication>(argc, argv);
}
