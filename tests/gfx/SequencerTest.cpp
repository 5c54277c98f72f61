#include "kavro/gfx/Sequencer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "EngineTestSupport.h"
#include "kavro/gfx/GfxTimerEvent.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/MouseCursor.h"
#include "kavro/gfx/RedrawListener.h"
#include "kavro/gfx/mutators/AngleKeyFrame.h"
#include "kavro/gfx/mutators/AngleMutator.h"

using namespace enginetest;
using kavro::gfx::GfxTimerEvent;
using kavro::gfx::ImageManager;
using kavro::gfx::MouseCursor;
using kavro::gfx::RedrawEvent;
using kavro::gfx::RedrawListener;
using kavro::gfx::Sequencer;
using kavro::gfx::mutators::AngleKeyFrame;
using kavro::gfx::mutators::AngleMutator;

namespace {

constexpr int64_t T = 1'000'000;

class SequencerTest : public ::testing::Test {
  protected:
    FrozenClock clock{T};
    Sequencer engine{64, 48};
    std::vector<std::string> log;

    std::shared_ptr<Probe> shown(const std::string& name, int x, int y, int w, int h) {
        return shownProbe(name, &log, x, y, w, h);
    }
};

// A dot of one colour at (x, y) in the element's own frame.
void dot(QPainter& context, int x, int y, QColor colour) {
    context.fillRect(x, y, 1, 1, colour);
}

TEST_F(SequencerTest, WalkOrderCoversTheRootsRingAndSkipsInvisibleSubtrees) {
    auto holder = probe("H");
    auto root = shown("R", 0, 0, 10, 10);
    auto sibling = shown("S", 0, 0, 10, 10);
    holder->addChild(root);
    holder->addChild(sibling);
    auto a = shown("A", 0, 0, 5, 5), b = shown("B", 0, 0, 5, 5), aa = shown("AA", 0, 0, 2, 2);
    auto hidden = probe("X", &log);
    hidden->setSize(5, 5);
    auto underHidden = shown("XX", 0, 0, 1, 1);
    root->addChild(a);
    root->addChild(hidden);
    root->addChild(b);
    a->addChild(aa);
    hidden->addChild(underHidden);
    engine.setRoot(root);
    log.clear();
    ASSERT_TRUE(engine.frame(T));
    EXPECT_EQ(joined(log), "R:update A:update AA:update B:update S:update");
}

// An element that counts how often a walk asks whether it is visible.
struct CountingProbe : Probe {
    using Probe::Probe;
    bool isVisible() const override {
        ++asked;
        return Probe::isVisible();
    }
    mutable int64_t asked = 0;
};

// A root that was once a child keeps the sibling links of its old ring, which no longer contains it: it is
// walked alone, by the drawing, the hit test and the listing alike.
TEST_F(SequencerTest, RootTakenOutOfItsRingIsWalkedAlone) {
    auto holder = probe("H");
    auto root = shown("R", 0, 0, 10, 10);
    root->setClickable(true);
    auto stale = std::make_shared<CountingProbe>("S", &log);
    stale->setSize(10, 10);  // invisible: a walk that reached it would only ask
    holder->addChild(root);
    holder->addChild(stale);
    holder->removeChild(root);
    ASSERT_EQ(root->getNext(), stale);  // the stale link
    root->addChild(shown("C", 0, 0, 1, 1));
    engine.setRoot(root);
    log.clear();
    ASSERT_TRUE(engine.frame(T));
    ASSERT_EQ(stale->asked, 0);
    EXPECT_EQ(joined(log), "R:update C:update");
    MouseEvent click(MouseEvent::MOUSE_CLICKED, &engine, T, 0, 5, 5, 1, false, MouseEvent::BUTTON1);
    engine.mouseClicked(click);
    EXPECT_EQ(engine.getMouseOver(), root);
    EXPECT_EQ(stale->asked, 0);
    EXPECT_EQ(engine.toString(), "Sequencer list:\n  R [0,0,10,10]\n    C [0,0,1,1]\n");
    // Back in a ring, its siblings are walked with it.
    holder->addChild(root, 0);
    stale->setVisible(true);
    log.clear();
    ASSERT_TRUE(engine.frame(T + 1));
    EXPECT_EQ(joined(log), "R:update C:update S:update");
}

TEST_F(SequencerTest, MutatorsRunForVisibleElementsEvenWithoutSize) {
    auto root = shown("R", 0, 0, 10, 10);
    auto flat = shown("F", 0, 0, 0, 10);
    auto hidden = probe("X", &log);
    root->addChild(flat);
    root->addChild(hidden);
    AngleMutator turnFlat(flat, nullptr), turnHidden(hidden, nullptr);
    for (AngleMutator* m : {&turnFlat, &turnHidden}) {
        m->addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 90));
        m->start();
    }
    engine.setRoot(root);
    ASSERT_TRUE(engine.frame(T + 50));
    EXPECT_EQ(flat->getAngle(), 45);
    EXPECT_EQ(flat->updates, 0);
    EXPECT_EQ(hidden->getAngle(), 0);
    hidden->setVisible(true);
    ASSERT_TRUE(engine.frame(T + 60));
    EXPECT_EQ(hidden->getAngle(), 54);  // its clock kept running while hidden
}

TEST_F(SequencerTest, ContextTransformsFollowPositionPivotAngleAndScale) {
    auto root = shown("R", 50, 50, 20, 20);
    root->setAngle(90);
    auto child = shown("C", 10, 0, 5, 5);
    root->addChild(child);
    auto spun = shown("P", 0, 0, 20, 20);
    spun->setPivot(0.5);
    spun->setAngle(90);
    auto scaled = shown("Q", 4, 6, 10, 10);
    scaled->setScale(2.0);
    scaled->setPivot(0.5);
    root->addChild(spun);
    auto holder = probe("H");
    holder->addChild(root);
    holder->addChild(scaled);
    engine.setRoot(root);
    ASSERT_TRUE(engine.frame(T));
    const QPointF childOrigin = child->transform.map(QPointF(0, 0));
    EXPECT_NEAR(childOrigin.x(), 50, 1e-9);
    EXPECT_NEAR(childOrigin.y(), 60, 1e-9);  // 10 pixels below the rotated parent's origin
    // Rotated about its centre inside the rotated parent: its own (0,0) lands at the parent's (20,0).
    const QPointF spunInParent = root->transform.inverted().map(spun->transform.map(QPointF(0, 0)));
    EXPECT_NEAR(spunInParent.x(), 20, 1e-9);
    EXPECT_NEAR(spunInParent.y(), 0, 1e-9);
    // Scaled about its centre: the corner moves out by half the size.
    const QPointF corner = scaled->transform.map(QPointF(0, 0));
    EXPECT_NEAR(corner.x(), 4 - 5, 1e-9);
    EXPECT_NEAR(corner.y(), 6 - 5, 1e-9);
}

TEST_F(SequencerTest, OpacityIsAbsoluteAndReplacesTheParents) {
    auto root = shown("R", 0, 0, 10, 10);
    root->setOpacity(0.5);
    auto child = shown("C", 0, 0, 5, 5);
    child->setOpacity(0.5);
    root->addChild(child);
    root->onUpdate = [](QPainter& context) { context.setOpacity(0.1); };
    engine.setRoot(root);
    ASSERT_TRUE(engine.frame(T));
    EXPECT_DOUBLE_EQ(root->opacity, 0.5);
    EXPECT_DOUBLE_EQ(child->opacity, 0.25);
    EXPECT_EQ(child->composition, QPainter::CompositionMode_SourceOver);
}

TEST_F(SequencerTest, ChangesAParentMakesInUpdateReachItsChildrenNotItsSiblings) {
    auto holder = probe("H");
    auto first = shown("A", 0, 0, 10, 10);
    auto second = shown("B", 0, 0, 10, 10);
    auto inner = shown("AA", 0, 0, 1, 1);
    holder->addChild(first);
    holder->addChild(second);
    first->addChild(inner);
    first->onUpdate = [](QPainter& context) { context.translate(100, 100); };
    engine.setRoot(first);
    ASSERT_TRUE(engine.frame(T));
    EXPECT_EQ(inner->transform.map(QPointF(0, 0)), QPointF(100, 100));
    EXPECT_EQ(second->transform.map(QPointF(0, 0)), QPointF(0, 0));
}

TEST_F(SequencerTest, ChildrenOfAnElementWithoutSizeArePlacedBelowIt) {
    auto layer = shown("L", 30, 40, 0, 0);
    auto child = shown("C", 1, 1, 2, 2);
    layer->addChild(child);
    engine.setRoot(layer);
    ASSERT_TRUE(engine.frame(T));
    EXPECT_EQ(layer->updates, 0);
    EXPECT_EQ(child->transform.map(QPointF(0, 0)), QPointF(31, 41));
    EXPECT_TRUE(engine.frame(T + 1));
}

TEST_F(SequencerTest, FillColourClearsAndItsAbsenceKeepsEarlierPixels) {
    auto root = shown("R", 0, 0, 10, 10);
    int frames = 0;
    root->onUpdate = [&frames](QPainter& context) {
        if (frames++ == 0) dot(context, 3, 4, Qt::red);
    };
    engine.setRoot(root);
    engine.setFillColor(QColor(Qt::blue));
    ASSERT_TRUE(engine.frame(T));
    QImage screen = engine.getScreenImage();
    ASSERT_EQ(screen.size(), QSize(64, 48));
    EXPECT_EQ(screen.pixelColor(3, 4), QColor(Qt::red));
    EXPECT_EQ(screen.pixelColor(63, 47), QColor(Qt::blue));
    engine.setFillColor(std::nullopt);
    ASSERT_TRUE(engine.frame(T + 1));
    EXPECT_EQ(engine.getScreenImage().pixelColor(3, 4), QColor(Qt::red));  // kept without a fill colour
    engine.setFillColor(QColor(Qt::blue));
    ASSERT_TRUE(engine.frame(T + 2));
    screen = engine.getScreenImage();
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) ASSERT_EQ(screen.pixelColor(x, y), QColor(Qt::blue));
    }
}

// The frame shown and the one drawn next are two buffers taking turns: a frame without a fill colour, or with
// a translucent one, still draws over the frame last shown, however many frames come in a row.
TEST_F(SequencerTest, EveryFrameDrawsOverTheFrameLastShown) {
    auto root = shown("R", 0, 0, 10, 10);
    root->onUpdate = [&root](QPainter& context) { dot(context, root->updates, 0, QColor(0, 200, 0)); };
    engine.setRoot(root);
    engine.setFillColor(QColor(Qt::blue));
    ASSERT_TRUE(engine.frame(T));
    engine.setFillColor(std::nullopt);
    for (int frame = 2; frame <= 4; ++frame) ASSERT_TRUE(engine.frame(T + frame));
    QImage screen = engine.getScreenImage();
    for (int x = 1; x <= 4; ++x) EXPECT_EQ(screen.pixelColor(x, 0), QColor(0, 200, 0)) << x;
    EXPECT_EQ(screen.pixelColor(5, 0), QColor(Qt::blue));
    // A translucent fill is laid over what was there.
    const QColor veil(255, 0, 0, 128);
    engine.setFillColor(veil);
    ASSERT_TRUE(engine.frame(T + 5));
    QImage expected = screen;
    {
        QPainter painter(&expected);
        painter.fillRect(expected.rect(), veil);
        dot(painter, 5, 0, QColor(0, 200, 0));
    }
    EXPECT_EQ(engine.getScreenImage(), expected);
    // The toolkit paints the frame shown.
    QCoreApplication::processEvents();
    EXPECT_EQ(engine.grab().toImage().convertToFormat(expected.format()), expected);
}

TEST_F(SequencerTest, DrawnPixelsLandWhereTheTransformPutsThem) {
    auto root = shown("R", 20, 10, 8, 8);
    root->onUpdate = [](QPainter& context) { context.fillRect(0, 0, 8, 8, Qt::green); };
    engine.setRoot(root);
    engine.setFillColor(QColor(Qt::black));
    ASSERT_TRUE(engine.frame(T));
    const QImage screen = engine.getScreenImage();
    EXPECT_EQ(screen.pixelColor(20, 10), QColor(Qt::green));
    EXPECT_EQ(screen.pixelColor(27, 17), QColor(Qt::green));
    EXPECT_EQ(screen.pixelColor(28, 10), QColor(Qt::black));
    EXPECT_EQ(screen.pixelColor(19, 10), QColor(Qt::black));
}

TEST_F(SequencerTest, MoveTopMost) {
    auto root = shown("R", 0, 0, 10, 10);
    auto a = shown("A", 0, 0, 1, 1), b = shown("B", 0, 0, 1, 1), c = shown("C", 0, 0, 1, 1);
    root->addChild(a);
    root->addChild(b);
    root->addChild(c);
    engine.setRoot(root);
    engine.moveTopMost(a);
    engine.moveTopMost(b);
    engine.moveTopMost(a);
    engine.moveTopMost(root);  // no parent: ignored
    EXPECT_EQ(ringOf(*root), "A,B,C");
    log.clear();
    ASSERT_TRUE(engine.frame(T));
    EXPECT_EQ(ringOf(*root), "C,B,A");
    EXPECT_EQ(joined(log), "R:update C:update B:update A:update");
    // An element taken out between the request and the frame stays out.
    engine.moveTopMost(c);
    root->removeChild(c);
    ASSERT_TRUE(engine.frame(T + 1));
    EXPECT_EQ(ringOf(*root), "B,A");
}

TEST_F(SequencerTest, FailureInAnElementStopsTheFrameAndIsTraced) {
    CapturedDiagnostics diagnostics(kavro::util::Debugger::DEBUG);
    auto root = shown("R", 0, 0, 10, 10);
    root->onUpdate = [](QPainter&) { throw std::runtime_error("broken element"); };
    engine.setRoot(root);
    engine.setRunning(true);
    EXPECT_FALSE(engine.frame(T));
    EXPECT_FALSE(engine.isRunning());
    EXPECT_GE(diagnostics.count("broken element"), 1);
    root->onUpdate = nullptr;
    EXPECT_TRUE(engine.frame(T + 1));  // the engine itself is intact
}

TEST_F(SequencerTest, TextForms) {
    EXPECT_EQ(engine.toString(), "Sequencer list:\n");
    auto root = probe("root");
    root->setBounds(0, 0, 640, 480);
    auto c = probe("c");
    c->setBounds(1, 2, 3, 4);
    root->addChild(c);
    engine.setRoot(root);
    EXPECT_EQ(engine.toString(), "Sequencer list:\n  root [0,0,640,480]\n    c [1,2,3,4]\n");
    RedrawEvent event(RedrawEvent::SCREEN_DRAWN, &engine);
    EXPECT_EQ(event.toString(),
              "RedrawEvent (id=SCREEN_DRAWN, source=Sequencer list:\n  root [0,0,640,480]\n    "
              "c [1,2,3,4]\n)\n");
    EXPECT_EQ(GfxTimerEvent(3, nullptr).toString(), "GfxTimerEvent (id=TIMER_TICKED)");
    EXPECT_EQ(GfxTimerEvent(1, nullptr).toString(), "GfxTimerEvent (id=TIMER_STARTED)");
    EXPECT_EQ(GfxTimerEvent(7, nullptr).toString(), "GfxTimerEvent (id=7)");
}

struct RedrawRecorder : RedrawListener {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<const RedrawEvent*> events;
    std::set<std::thread::id> threads;
    std::function<void()> onRedraw;
    void handleRedrawEvent(const RedrawEvent& event) override {
        if (onRedraw) onRedraw();
        std::lock_guard guard(mutex);
        events.push_back(&event);
        threads.insert(std::this_thread::get_id());
        changed.notify_all();
    }
    // Waits until count frames have ended. The bound only keeps a test that fails from hanging: the wait
    // ends at the frame, and a loaded machine can hold the loop's thread off for seconds.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= count; });
    }
};

TEST_F(SequencerTest, RedrawListenersGetTheSameEventAfterEveryFrame) {
    RedrawRecorder recorder;
    engine.addRedrawListener(&recorder);
    engine.addRedrawListener(&recorder);
    engine.addRedrawListener(nullptr);
    auto root = shown("R", 0, 0, 1, 1);
    engine.setRoot(root);
    recorder.onRedraw = [&] { EXPECT_EQ(root->updates, static_cast<int>(recorder.events.size()) + 1); };
    ASSERT_TRUE(engine.frame(T));
    ASSERT_TRUE(engine.frame(T + 1));
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0], recorder.events[1]);
    EXPECT_EQ(recorder.events[0]->getID(), RedrawEvent::SCREEN_DRAWN);
    EXPECT_EQ(recorder.events[0]->getSource(), &engine);
    engine.removeRedrawListener(&recorder);
    ASSERT_TRUE(engine.frame(T + 2));
    EXPECT_EQ(recorder.events.size(), 2u);
}

TEST_F(SequencerTest, FrameRateTextAndCursorAreDrawnOnTopUntransformed) {
    auto root = shown("R", 0, 0, 64, 48);
    root->setScale(3.0);
    root->onUpdate = [](QPainter& context) { context.fillRect(0, 0, 64, 48, Qt::black); };
    engine.setRoot(root);
    engine.setFpsShown(true);
    // The text as the base context draws it: white, default font, baseline at (20, 30), untransformed.
    auto fpsText = [](const QString& text) {
        QImage expected(64, 48, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::black);
        QPainter painter(&expected);
        painter.setFont(QFont());
        painter.setPen(Qt::white);
        painter.drawText(QPoint(20, 30), text);
        return expected;
    };
    ASSERT_TRUE(engine.frame(T));  // no time has passed since the measurement began
    EXPECT_EQ(engine.getScreenImage(), fpsText("FPS: 0"));
    clock.set(T);
    engine.setSleepTime(0);
    ASSERT_TRUE(engine.frame(T + 500));
    QImage screen = engine.getScreenImage();
    EXPECT_EQ(screen, fpsText("FPS: 2"));  // one frame in half a second
    // One frame in two seconds also counts as 0.
    engine.setSleepTime(0);
    ASSERT_TRUE(engine.frame(T + 2000));
    EXPECT_EQ(engine.getScreenImage(), fpsText("FPS: 0"));
    engine.setFpsShown(false);
    auto sheet = ImageManager::createImage(4, 4);
    sheet->getImage().fill(Qt::red);
    auto cursor = std::make_shared<MouseCursor>(sheet, 1, 1);
    cursor->setLocation(10, 10);
    engine.setMouseCursor(cursor);
    ASSERT_TRUE(engine.frame(T + 501));
    screen = engine.getScreenImage();
    EXPECT_EQ(screen.pixelColor(9, 9), QColor(Qt::red));
    EXPECT_EQ(screen.pixelColor(12, 12), QColor(Qt::red));
    EXPECT_EQ(screen.pixelColor(13, 13), QColor(Qt::black));
    EXPECT_EQ(screen.pixelColor(8, 8), QColor(Qt::black));
}

TEST(SequencerGlobalsTest, FirstEngineIsTheProcessWideOneUntilDestroyed) {
    ASSERT_EQ(Animation::gfx.load(), nullptr);
    {
        Sequencer first(10, 10);
        {
            Sequencer second(10, 10);
            EXPECT_EQ(Animation::gfx.load(), &first);
            EXPECT_EQ(ImageManager::gfx.load(), &first);
        }
        EXPECT_EQ(Animation::gfx.load(), &first);
        EXPECT_EQ(first.getMouseTickDelay(), Sequencer::DEFAULT_MOUSE_TICK_DELAY);
        EXPECT_EQ(first.sizeHint(), QSize(10, 10));
        EXPECT_EQ(first.getParent(), nullptr);
    }
    EXPECT_EQ(Animation::gfx.load(), nullptr);
    EXPECT_EQ(ImageManager::gfx.load(), nullptr);
}

// A visible probe filling the engine's canvas of size x size, as its root.
std::shared_ptr<Probe> shownRoot(Sequencer& engine, int size) {
    auto root = std::make_shared<Probe>("R");
    root->setBounds(0, 0, size, size);
    root->setVisible(true);
    engine.setRoot(root);
    return root;
}

TEST(SequencerThreadTest, LoopRunsOnItsOwnThreadStopsAndStartsAgain) {
    RedrawRecorder recorder;  // outlives the engine and its loop
    Sequencer engine(32, 32);
    auto root = std::make_shared<Probe>("R");
    root->setBounds(0, 0, 32, 32);
    root->setVisible(true);
    engine.setRoot(root);
    engine.setFillColor(QColor(Qt::yellow));
    engine.setSleepTime(1);
    engine.addRedrawListener(&recorder);
    engine.start();
    engine.start();  // already running: nothing
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_TRUE(engine.isRunning());
    {
        std::lock_guard guard(recorder.mutex);
        EXPECT_EQ(recorder.threads.size(), 1u);
        EXPECT_EQ(recorder.threads.count(std::this_thread::get_id()), 0u);
    }
    engine.setRunning(false);
    for (int i = 0; i < 500 && engine.isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(engine.isRunning());
    // The frame shown reaches the canvas through the toolkit's paint path.
    QCoreApplication::processEvents();
    const QImage painted = engine.grab().toImage();
    EXPECT_EQ(painted.pixelColor(5, 5), QColor(Qt::yellow));
    size_t before;
    {
        std::lock_guard guard(recorder.mutex);
        before = recorder.events.size();
    }
    engine.start();
    ASSERT_TRUE(recorder.waitFor(before + 2));
    {
        std::lock_guard guard(recorder.mutex);
        EXPECT_EQ(recorder.threads.count(std::this_thread::get_id()), 0u);
    }
}

// A second start before the loop thread has begun does nothing, so the loop still ends when told to stop
// (it must not take the second start for a restart of a loop that was told to stop).
TEST(SequencerThreadTest, SecondStartBeforeTheLoopBeganDoesNotOutliveTheStop) {
    RedrawRecorder recorder;
    std::mutex endGuard;
    std::condition_variable endChanged;
    bool loopEnded = false;
    Sequencer engine(8, 8);
    shownRoot(engine, 8);
    engine.setSleepTime(1);
    engine.addRedrawListener(&recorder);
    engine.setLoopEndHook([&] {
        std::lock_guard guard(endGuard);
        loopEnded = true;
        endChanged.notify_all();
    });
    {
        // The loop's first step takes the engine's lock: held here, the thread cannot begin yet.
        std::lock_guard hold(engine.getEngineLock());
        engine.start();
        engine.start();
        EXPECT_FALSE(engine.isRunning()) << "the loop sets the flag itself once it has begun";
    }
    ASSERT_TRUE(recorder.waitFor(2));
    engine.setRunning(false);
    size_t drawn;
    {
        std::lock_guard guard(recorder.mutex);
        drawn = recorder.events.size();
    }
    {
        // A loop that started over would draw on instead of ending its thread.
        std::unique_lock guard(endGuard);
        EXPECT_TRUE(endChanged.wait_for(guard, std::chrono::seconds(10), [&] { return loopEnded; }))
            << "the loop started again after the stop";
    }
    EXPECT_FALSE(engine.isRunning());
    std::lock_guard guard(recorder.mutex);
    EXPECT_LE(recorder.events.size(), drawn + 1) << "frames drawn after the stop";
}

TEST(SequencerThreadTest, FailingLoopEndsAndCanBeRestarted) {
    CapturedDiagnostics diagnostics(kavro::util::Debugger::DEBUG);
    RedrawRecorder recorder;
    Sequencer engine(8, 8);
    auto root = std::make_shared<Probe>("R");
    root->setBounds(0, 0, 8, 8);
    root->setVisible(true);
    std::atomic<bool> failing{true};
    root->onUpdate = [&failing](QPainter&) {
        if (failing) throw std::runtime_error("frame failure");
    };
    engine.setRoot(root);
    engine.setSleepTime(1);
    engine.addRedrawListener(&recorder);
    engine.start();
    for (int i = 0; i < 500 && diagnostics.count("frame failure") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 500 && engine.isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(diagnostics.count("frame failure"), 1);
    EXPECT_FALSE(engine.isRunning());
    failing = false;
    engine.start();
    EXPECT_TRUE(recorder.waitFor(2));
}

}  // namespace

namespace {

// At sleep time 0 the loop takes the lock again right after each frame. An input dispatch that is waiting
// for the lock when a frame ends is let in before the next frame is drawn, every time.
TEST(SequencerThreadTest, InputWaitingWhenAFrameEndsGoesBeforeTheNextFrame) {
    Sequencer engine(16, 16);
    auto root = std::make_shared<Probe>("R");
    root->setBounds(0, 0, 16, 16);
    root->setVisible(true);
    std::mutex gate;
    std::condition_variable changed;
    bool held = false;      // the frame thread is inside a frame, holding the engine's lock
    bool released = false;  // it may finish that frame
    std::atomic<bool> armed{false};
    root->onUpdate = [&](QPainter&) {
        if (!armed.exchange(false)) return;
        std::unique_lock lock(gate);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    int framesAtInput = -1;
    root->onKey = [&](KeyEvent&) { framesAtInput = root->updates; };  // under the engine's lock
    engine.setRoot(root);
    engine.requestFocus(root);
    engine.setSleepTime(0);
    engine.start();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        {
            std::unique_lock lock(gate);
            held = released = false;
        }
        armed = true;
        {
            std::unique_lock lock(gate);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
        }
        const int frameHeld = root->updates;  // the frame thread waits in that frame's update
        std::thread input([&] {
            KeyEvent key(KeyEvent::KEY_PRESSED, &engine, 0, 0, KeyEvent::VK_A, u'a');
            engine.keyPressed(key);
        });
        for (int i = 0; i < 10000 && engine.getWaitingInputCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(engine.getWaitingInputCount(), 1);
        {
            std::lock_guard lock(gate);
            released = true;
        }
        changed.notify_all();
        input.join();
        std::lock_guard guard(engine.getEngineLock());
        EXPECT_EQ(framesAtInput, frameHeld);
    }
    engine.setRunning(false);
}

// The application changes the tree under the engine's lock while the loop draws and hit tests run: the lock
// keeps every walk on a consistent ring (run under the sanitizers, a missing lock shows as a use after free).
TEST(SequencerThreadTest, TreeChangesUnderTheLockWhileTheLoopRuns) {
    RedrawRecorder recorder;
    Sequencer engine(64, 64);
    auto root = shownRoot(engine, 64);
    engine.addRedrawListener(&recorder);
    engine.start();
    ASSERT_TRUE(recorder.waitFor(1));
    std::thread application([&] {
        for (int i = 0; i < 300; ++i) {
            std::lock_guard guard(engine.getEngineLock());
            auto child = std::make_shared<Probe>("c" + std::to_string(i));
            child->setBounds(i % 50, i % 40, 10, 10);
            child->setVisible(true);
            child->setClickable(true);
            root->addChild(child, i % 3);
            if (root->countChildren() > 20) root->removeChild(i % 7);
            engine.moveTopMost(root->getChild(i % 5));
        }
    });
    for (int i = 0; i < 300; ++i) {
        MouseEvent move(MouseEvent::MOUSE_MOVED, &engine, 0, 0, i % 64, (i * 3) % 64, 0, false, 0);
        engine.mouseMoved(move);
    }
    application.join();
    const size_t before = recorder.events.size();
    ASSERT_TRUE(recorder.waitFor(before + 2));
    engine.setRunning(false);
    std::lock_guard guard(engine.getEngineLock());
    EXPECT_LE(root->countChildren(), 21);
}

}  // namespace
