// A screen of 200 captioned push buttons drawn from their cached buffers (one copy each) against the same
// screen repainted every frame, and the word wrap of a text area for texts of growing size. Runs headless:
// QT_QPA_PLATFORM=offscreen is set unless the caller chose a platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/animations/ButtonAnimation.h"
#include "kavro/gfx/animations/TextAreaAnimation.h"

using namespace kavro::gfx;
using kavro::gfx::animations::ButtonAnimation;
using kavro::gfx::animations::TextAreaAnimation;

namespace {

// Lays the buttons out in 10 columns and 20 rows, 100 by 30 pixels apart: button 37 lands at x
// 700, y 90. The last, at x 900, y 570, still starts inside the 1000 by 600 canvas of drawScreen.
std::vector<std::shared_ptr<ButtonAnimation>> screen(const std::string& picture) {
    std::vector<std::shared_ptr<ButtonAnimation>> buttons;
    for (int i = 0; i < 200; ++i) {
        auto b = std::make_shared<ButtonAnimation>(picture, (i % 10) * 100, (i / 10) * 30, 96, nullptr);
        b->setText("Button " + std::to_string(i));
        b->setEnabled(true);
        b->setVisible(true);
        buttons.push_back(b);
    }
    return buttons;
}

void drawScreen(benchmark::State& state, bool repaint) {
    QTemporaryDir dir;
    const std::string picture = dir.filePath("button.png").toStdString();
    QImage strip(60, 72, QImage::Format_ARGB32);
    strip.fill(QColor(40, 60, 90));
    // Must be on disk before screen() hands its path to the buttons; the directory and file go
    // when dir leaves scope.
    strip.save(QString::fromStdString(picture));
    auto buttons = screen(picture);
    QImage canvas(1000, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // Made anew for each frame, so its setup and teardown count in the measured time.
        QPainter context(&canvas);
        for (auto& b : buttons) {
            if (repaint) b->setPressed(!b->isPressed());  // marks the picture for repaint
            // Undoes the translation after each button; otherwise offsets would add up, and button
            // 2 would be drawn at x 300 instead of 200.
            context.save();
            context.translate(b->getX(), b->getY());
            b->update(context, nullptr);
            context.restore();
        }
    }
    ImageManager::unloadManagedImage(picture);
}

// Differs from BM_RepaintedScreen only in the flag, so the gap between their times is the cost of
// repainting.
void BM_CachedScreen(benchmark::State& state) {
    drawScreen(state, false);
}
void BM_RepaintedScreen(benchmark::State& state) {
    drawScreen(state, true);
}
BENCHMARK(BM_CachedScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintedScreen)->Unit(benchmark::kMillisecond);

void BM_TextAreaWrap(benchmark::State& state) {
    std::string text;
    while (static_cast<int64_t>(text.size()) < state.range(0)) text += "lorem ipsum dolor sit amet, ";
    auto area = std::make_shared<TextAreaAnimation>(std::nullopt, 0, 0, 400, 300, nullptr);
    for (auto _ : state) area->setText(text);
    // Uses the real length, since whole 28-byte phrases overshoot the target: 1024 gives 37
    // phrases, 1036 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
// With a wrap of linear cost, bytes per second stay roughly level across the three sizes.
BENCHMARK(BM_TextAreaWrap)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks<QApplication>(argc, argv);
}
