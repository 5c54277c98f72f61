// Frame time of the engine against the number of elements (drawing 32 x 32 sprites, turned and half
// transparent, or drawing nothing to isolate the walk), frames in which many elements leave their rings or
// move to the top of them, the hit test behind every pointer move, mutator updates, and how long input waits
// for the running frame loop at sleep time 0. Runs headless: QT_QPA_PLATFORM=offscreen is set unless the
// caller chose a platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "kavro/gfx/Animation.h"
#include "kavro/gfx/FocusEvent.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/OpenGLSurface.h"
#include "kavro/gfx/RedrawListener.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/mutators/AngleKeyFrame.h"
#include "kavro/gfx/mutators/AngleMutator.h"
#include "kavro/util/Debugger.h"

using namespace kavro::gfx;

namespace {

class Sprite : public Animation {
  public:
    explicit Sprite(bool paints, std::shared_ptr<Image> picture = nullptr)
        : Animation(std::string("s")), paints(paints), picture(std::move(picture)) {}
    void update(QPainter& context, Sequencer*) override {
        if (!paints) return;
        if (picture) {
            context.drawImage(0, 0, picture->getImage());
        } else {
            context.fillRect(0, 0, getWidth(), getHeight(), QColor(200, 80, 40));
        }
    }
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}

  private:
    bool paints;
    std::shared_ptr<Image> picture;  // drawn instead of the filled square
};

std::shared_ptr<Animation> scene(int64_t count, bool paints, int width, int height,
                                 const std::shared_ptr<Image>& picture = nullptr) {
    auto root = std::make_shared<Sprite>(false);
    root->setBounds(0, 0, width, height);
    root->setVisible(true);
    for (int64_t i = 0; i < count; ++i) {
        auto sprite = std::make_shared<Sprite>(paints, picture);
        sprite->setBounds(static_cast<int32_t>((i * 37) % (width - 32)),
                          static_cast<int32_t>((i * 53) % (height - 32)), 32, 32);
        sprite->setVisible(true);
        sprite->setClickable(true);
        sprite->setAngle(static_cast<int32_t>(i % 360));
        sprite->setPivot(0.5);
        sprite->setOpacity(0.5);
        root->addChild(sprite);
    }
    return root;
}

void frames(benchmark::State& state, bool paints, int width, int height) {
    Sequencer engine(width, height);
    engine.setFillColor(QColor(Qt::black));
    engine.setRoot(scene(state.range(0), paints, width, height));
    int64_t now = 0;
    for (auto _ : state) engine.frame(++now);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FrameDrawing640x480(benchmark::State& state) {
    frames(state, true, 640, 480);
}
BENCHMARK(BM_FrameDrawing640x480)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FrameDrawing1920x1080(benchmark::State& state) {
    frames(state, true, 1920, 1080);
}
BENCHMARK(BM_FrameDrawing1920x1080)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same frames (BM_FrameDrawing640x480 is their raster run), and frames of 32 x 32 pictures, through
// either pipeline: "-xrender" (raster) or "-opengl". A canvas that gets no OpenGL context (Qt's offscreen
// platform) reports an error instead of figures: run under xvfb-run with QT_QPA_PLATFORM=xcb. The label
// names the OpenGL renderer.
void pipelineFrames(benchmark::State& state, const char* pipeline, bool pictures, int width, int height) {
    const kavro::util::Debugger::RenderSettings before = kavro::util::Debugger::getRenderSettings();
    const std::vector<std::string> chosen = {pipeline};
    kavro::util::Debugger::checkArguments(&chosen);
    {
        Sequencer engine(width, height);
        engine.setFillColor(QColor(Qt::black));
        std::shared_ptr<Image> picture;
        if (pictures) {
            picture = ImageManager::createImage(32, 32, true);
            picture->getImage().fill(QColor(200, 80, 40));
        }
        engine.setRoot(scene(state.range(0), true, width, height, picture));
        OpenGLSurface* surface = OpenGLSurface::of(&engine);
        if (std::string(pipeline) == "-opengl" && surface == nullptr) {
            state.SkipWithError("no OpenGL context (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
        } else {
            if (surface != nullptr) state.SetLabel(surface->getRenderer());
            int64_t now = 0;
            engine.frame(now);  // buffers, shaders and textures are made in the first frame
            for (auto _ : state) engine.frame(++now);
            state.SetItemsProcessed(state.iterations() * state.range(0));
        }
    }
    kavro::util::Debugger::setRenderSettings(before);
}

void BM_FrameOpenGL640x480(benchmark::State& state) {
    pipelineFrames(state, "-opengl", false, 640, 480);
}
BENCHMARK(BM_FrameOpenGL640x480)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FramePicturesRaster640x480(benchmark::State& state) {
    pipelineFrames(state, "-xrender", true, 640, 480);
}
BENCHMARK(BM_FramePicturesRaster640x480)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FramePicturesOpenGL640x480(benchmark::State& state) {
    pipelineFrames(state, "-opengl", true, 640, 480);
}
BENCHMARK(BM_FramePicturesOpenGL640x480)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FrameWalkOnly640x480(benchmark::State& state) {
    frames(state, false, 640, 480);
}
BENCHMARK(BM_FrameWalkOnly640x480)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// How a Clearer takes the children out, last child first: by index, or by element (as a game that keeps
// its sprites in a list removes them).
enum class Removal { LAST_CHILD, BY_ELEMENT };

// An element whose update takes every child out of the given holders; it draws nothing itself.
class Clearer : public Animation {
  public:
    Clearer(const std::vector<std::shared_ptr<Animation>>* holders, Removal removal)
        : Animation(std::string("c")), holders(holders), removal(removal) {}
    void update(QPainter&, Sequencer*) override {
        for (const auto& holder : *holders) {
            while (Animation* first = holder->firstChild()) {
                if (removal == Removal::BY_ELEMENT) {
                    holder->removeChild(first->prevSibling());
                } else {
                    holder->removeLastChild();
                }
            }
        }
    }
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}

  private:
    const std::vector<std::shared_ptr<Animation>>* holders;
    Removal removal;
};

// A frame of range(0) sprites in which the first update takes range(1) elements out of rings of range(2)
// outside the drawn tree (sprites that leave a layer shown by nothing this frame), last child first (by
// index, or by element with range(3) 1), so that every sprite is walked after the removals; range(1) 0 is
// the same frame without them. The elements are put back before each frame, untimed; the engine holds them
// until the frame ends, the bench keeps them afterwards.
void framesAfterRemovals(benchmark::State& state, bool paints) {
    Sequencer engine(640, 480);
    engine.setFillColor(QColor(Qt::black));
    std::vector<std::shared_ptr<Animation>> holders;
    std::vector<std::shared_ptr<Animation>> leaving;
    for (int64_t i = 0; i < state.range(1); ++i) {
        if (i % state.range(2) == 0) holders.push_back(std::make_shared<Sprite>(false));
        leaving.push_back(std::make_shared<Sprite>(false));
    }
    auto root = scene(state.range(0), paints, 640, 480);
    auto clearer =
        std::make_shared<Clearer>(&holders, state.range(3) == 1 ? Removal::BY_ELEMENT : Removal::LAST_CHILD);
    clearer->setBounds(0, 0, 1, 1);
    clearer->setVisible(true);
    root->addChild(clearer, 0);
    engine.setRoot(root);
    int64_t now = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < leaving.size(); ++i) {
            holders[i / static_cast<size_t>(state.range(2))]->addChild(leaving[i]);
        }
        state.ResumeTiming();
        engine.frame(++now);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// 10,000 sprites: no removals, 1,000 and 10,000 from rings of 100, 10,000 and 20,000 from one ring, by index
// and by element.
void removalCases(benchmark::internal::Benchmark* rows) {
    rows->ArgNames({"sprites", "removed", "ring", "byElement"});
    rows->Args({10000, 0, 100, 0})->Args({10000, 1000, 100, 0})->Args({10000, 10000, 100, 0});
    for (int64_t removed : {10000, 20000}) {
        rows->Args({10000, removed, removed, 0})->Args({10000, removed, removed, 1});
    }
    rows->Unit(benchmark::kMillisecond);
}

void BM_FrameAfterRemovals640x480(benchmark::State& state) {
    framesAfterRemovals(state, true);
}
BENCHMARK(BM_FrameAfterRemovals640x480)->Apply(removalCases);

void BM_FrameWalkOnlyAfterRemovals640x480(benchmark::State& state) {
    framesAfterRemovals(state, false);
}
BENCHMARK(BM_FrameWalkOnlyAfterRemovals640x480)->Apply(removalCases);

// A frame of range(0) sprites (drawing nothing) in which every one of them is first moved to the top of its
// ring (Sequencer::moveTopMost), the last one of the ring first (which turns the ring round). The moves are
// asked for before each frame, untimed.
void BM_FrameMoveToTopWalkOnly640x480(benchmark::State& state) {
    Sequencer engine(640, 480);
    engine.setFillColor(QColor(Qt::black));
    auto root = scene(state.range(0), false, 640, 480);
    engine.setRoot(root);
    std::vector<std::shared_ptr<Animation>> moving;
    int64_t now = 0;
    for (auto _ : state) {
        state.PauseTiming();
        moving.clear();
        Animation* last = root->firstChild()->prevSibling();
        Animation* e = last;
        do {
            moving.push_back(e->shared_from_this());
            e = e->prevSibling();
        } while (e != last);
        for (const auto& element : moving) engine.moveTopMost(element);
        state.ResumeTiming();
        engine.frame(++now);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FrameMoveToTopWalkOnly640x480)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_PointerMove(benchmark::State& state) {
    Sequencer engine(640, 480);
    engine.setRoot(scene(state.range(0), false, 640, 480));
    int32_t x = 0;
    for (auto _ : state) {
        x = (x + 7) % 640;
        MouseEvent move(MouseEvent::MOUSE_MOVED, &engine, 0, 0, x, 200, 0, false, 0);
        engine.mouseMoved(move);
    }
}
BENCHMARK(BM_PointerMove)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_MutatorUpdates(benchmark::State& state) {
    auto root = scene(state.range(0), false, 640, 480);
    std::vector<std::unique_ptr<mutators::AngleMutator>> all;
    for (auto e = root->getChild(); all.size() < static_cast<size_t>(state.range(0)); e = e->getNext()) {
        auto m = std::make_unique<mutators::AngleMutator>(e, nullptr);
        m->addKeyFrame(std::make_shared<mutators::AngleKeyFrame>(1000, 0, 359));
        m->start(-1);
        all.push_back(std::move(m));
    }
    int64_t now = 0;
    for (auto _ : state) {
        ++now;
        for (auto& m : all) m->update(now);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MutatorUpdates)->Arg(10000)->Unit(benchmark::kMicrosecond);

struct FrameCounter : RedrawListener {
    std::atomic<int64_t> frames{0};
    void handleRedrawEvent(const RedrawEvent&) override { ++frames; }
};

// Input against the running loop at sleep time 0: each iteration is one pointer move dispatched from this
// thread while the loop draws the scene on its own; the time is from the call until the dispatch is done
// (waiting for the engine's lock, then the hit test and delivery). The gaps between moves are random (a
// fixed seed) up to one frame, so that moves fall at any point of a frame. Counters: median and maximum
// wait, and the loop's mean frame time.
void BM_InputWaitAtSleep0(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    FrameCounter counter;  // outlives the engine's loop
    Sequencer engine(640, 480);
    engine.setFillColor(QColor(Qt::black));
    engine.setRoot(scene(state.range(0), true, 640, 480));
    engine.setSleepTime(0);
    engine.addRedrawListener(&counter);
    engine.start();
    for (int i = 0; i < 20000 && counter.frames < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto warmUp = Clock::now();
    const int64_t warmUpFrames = counter.frames;
    for (int i = 0; i < 20000 && counter.frames < warmUpFrames + 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double warmUpMs = std::chrono::duration<double, std::milli>(Clock::now() - warmUp).count();
    std::mt19937 random(14);
    std::uniform_real_distribution<double> gapMs(
        0.0, warmUpMs / std::max<int64_t>(counter.frames - warmUpFrames, 1));
    std::vector<double> waits;
    const int64_t framesBefore = counter.frames;
    const auto begun = Clock::now();
    int32_t x = 0;
    for (auto _ : state) {
        x = (x + 7) % 640;
        MouseEvent move(MouseEvent::MOUSE_MOVED, &engine, 0, 0, x, 200, 0, false, 0);
        const auto start = Clock::now();
        engine.mouseMoved(move);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        waits.push_back(seconds * 1000.0);
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(gapMs(random)));
    }
    const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
    const int64_t framesDrawn = counter.frames - framesBefore;
    engine.setRunning(false);
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
        state.counters["wait_median_ms"] = waits[waits.size() / 2];
        state.counters["wait_max_ms"] = waits.back();
    }
    state.counters["frame_ms"] = framesDrawn > 0 ? elapsedMs / static_cast<double>(framesDrawn) : 0.0;
}
BENCHMARK(BM_InputWaitAtSleep0)
    ->Arg(300)
    ->Arg(1000)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks<QApplication>(argc, argv);
}
