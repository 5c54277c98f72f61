// The engine as a program uses it: its canvas is the central widget of a real main window, its own frame
// loop draws, input goes to the window's platform window (and from there through the toolkit's routing to
// the canvas), and what reaches the screen is read back from the screen. On the offscreen platform the same
// steps run; the screen is then the platform's backing store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DisplayWait.h"
#include "kavro/gfx/Animation.h"
#include "kavro/gfx/FocusEvent.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/RedrawListener.h"
#include "kavro/gfx/Sequencer.h"

using kavro::gfx::Animation;
using kavro::gfx::FocusEvent;
using kavro::gfx::KeyEvent;
using kavro::gfx::MouseEvent;
using kavro::gfx::RedrawEvent;
using kavro::gfx::RedrawListener;
using kavro::gfx::Sequencer;

namespace {

using displaytest::waitFor;

// A rectangle of one colour that logs the input reaching it ("btn:501@20,15", "btn:401:65") and turns
// green once clicked. Its state is read and written under the engine's lock.
class Patch : public Animation {
  public:
    Patch(std::string name, QColor colour) : Animation(name), colour(colour) {}
    void update(QPainter& context, Sequencer*) override {
        context.fillRect(0, 0, getWidth(), getHeight(), colour);
    }
    void handleKeyEvent(KeyEvent& event) override {
        log.push_back(std::to_string(event.getID()) + ":" + std::to_string(event.getKeyCode()));
    }
    void handleMouseEvent(MouseEvent& event) override {
        log.push_back(std::to_string(event.getID()) + "@" + std::to_string(event.getX()) + "," +
                      std::to_string(event.getY()));
        if (event.getID() == MouseEvent::MOUSE_CLICKED) colour = QColor(0, 255, 0);
    }
    void handleFocusEvent(FocusEvent& event) override { log.push_back(std::to_string(event.getID())); }

    QColor colour;
    std::vector<std::string> log;
};

struct FrameCount : RedrawListener {
    void handleRedrawEvent(const RedrawEvent&) override {
        std::lock_guard guard(mutex);
        ++frames;
    }
    int64_t count() {
        std::lock_guard guard(mutex);
        return frames;
    }
    std::mutex mutex;
    int64_t frames = 0;
};

class EngineWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = new Sequencer(160, 120, &window);
        window.setCentralWidget(engine);
        window.move(60, 60);
        root->setBounds(0, 0, 160, 120);
        root->setVisible(true);
        button->setBounds(20, 20, 40, 30);
        button->setVisible(true);
        button->setClickable(true);
        button->setFocusable(true);
        root->addChild(button);
        engine->setRoot(root);
        engine->setFillColor(QColor(Qt::black));
        engine->setSleepTime(5);
        engine->addRedrawListener(&frames);
    }
    // A button held when a check failed is let go, so later tests start with none held.
    void TearDown() override {
        if (pressed) QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at(pressedAt));
        engine->setRunning(false);
    }

    // A point of the canvas in the window's coordinates, where the platform window's input lands.
    QPoint at(QPoint canvasPoint) const { return engine->mapTo(&window, canvasPoint); }

    // The colour on the screen at a point of the canvas; invalid when the screen cannot be read.
    QColor onScreen(QPoint canvasPoint) const {
        const QPoint global = engine->mapToGlobal(canvasPoint);
        const QImage shot = window.screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage();
        return shot.isNull() ? QColor() : shot.pixelColor(0, 0);
    }
    bool shows(QPoint canvasPoint, QColor colour) {
        return waitFor([&] { return onScreen(canvasPoint) == colour; });
    }

    std::vector<std::string> inputLog() {
        std::lock_guard guard(engine->getEngineLock());
        return button->log;
    }
    bool logged(const std::string& entry) {
        return waitFor([&] {
            const auto log = inputLog();
            return std::find(log.begin(), log.end(), entry) != log.end();
        });
    }

    FrameCount frames;  // outlives the engine's loop
    QMainWindow window;
    Sequencer* engine = nullptr;  // owned by the window
    std::shared_ptr<Patch> root = std::make_shared<Patch>("root", QColor(0, 0, 255));
    std::shared_ptr<Patch> button = std::make_shared<Patch>("btn", QColor(255, 0, 0));
    bool pressed = false;
    QPoint pressedAt;
};

TEST_F(EngineWindowTest, FramesReachTheScreenAndInputReachesTheElements) {
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    ASSERT_EQ(engine->geometry(), window.rect()) << "the canvas fills the window";
    engine->start();
    ASSERT_TRUE(waitFor([&] { return frames.count() >= 3; }));
    EXPECT_TRUE(engine->isRunning());

    // What the elements drew, read back from the screen.
    ASSERT_TRUE(onScreen(QPoint(0, 0)).isValid()) << "the screen cannot be read";
    EXPECT_TRUE(shows(QPoint(40, 35), QColor(255, 0, 0)));
    EXPECT_TRUE(shows(QPoint(150, 110), QColor(0, 0, 255)));

    // Pointer and keyboard input through the platform window.
    window.activateWindow();
    engine->setFocus();
    ASSERT_TRUE(waitFor([&] { return engine->hasFocus(); }));
    QWindow* platformWindow = window.windowHandle();
    QTest::mouseMove(platformWindow, at(QPoint(30, 25)));
    EXPECT_TRUE(logged("503@10,5"));
    QTest::mouseClick(platformWindow, Qt::LeftButton, {}, at(QPoint(40, 35)));
    EXPECT_TRUE(logged("500@20,15"));
    EXPECT_EQ(engine->getFocusOwner(), button) << "the click gives the element the focus";
    QTest::keyClick(platformWindow, Qt::Key_A);
    EXPECT_TRUE(logged("402:65"));
    // The move in, the click (which moves the pointer there first), the focus it gives, the key.
    const std::vector<std::string> expected = {"503@10,5",  "504@10,5",  "503@20,15", "501@20,15", "1004",
                                               "502@20,15", "500@20,15", "401:65",    "400:0",     "402:65"};
    EXPECT_EQ(inputLog(), expected);

    // The click changed what the element draws; the next frames show it.
    EXPECT_TRUE(shows(QPoint(40, 35), QColor(0, 255, 0)));

    // A held button repeats on the frame loop.
    pressedAt = QPoint(40, 35);
    QTest::mousePress(platformWindow, Qt::LeftButton, {}, at(pressedAt));
    pressed = true;
    EXPECT_TRUE(logged(std::to_string(Sequencer::MOUSE_TICKED) + "@20,15"));
    QTest::mouseRelease(platformWindow, Qt::LeftButton, {}, at(QPoint(40, 35)));
    pressed = false;

    engine->setRunning(false);
    EXPECT_TRUE(waitFor([&] { return !engine->isRunning(); }));
}

}  // namespace
