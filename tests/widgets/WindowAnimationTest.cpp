/*
 * Drives a window widget directly through its mouse and key handlers and checks its size, its
 * drawn frame and its place in the parent. Pictures come from a temporary directory owned by the
 * fixture and encode each pixel's own position in its colour, so a drawn canvas tells which
 * picture pixel landed where. The buffer tests also read the diagnostic log kept with those
 * pictures to learn when the window redraws its buffer. Drag tests go through press, drag and
 * release in that order, because a drag has an effect only between a press and a release of button
 * 1.
 */
#include "kavro/gfx/animations/WindowAnimation.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "SpriteTestSupport.h"
#include "kavro/gfx/FocusEvent.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/animations/LayerAnimation.h"

using kavro::gfx::Animation;
using kavro::gfx::ImageManager;
using kavro::gfx::KeyEvent;
using kavro::gfx::MouseEvent;
using kavro::gfx::Sequencer;
using kavro::gfx::animations::LayerAnimation;
using kavro::gfx::animations::WindowAnimation;
using namespace spritetest;

namespace {

// Exposes the protected drag placement.
class Window : public WindowAnimation {
  public:
    using WindowAnimation::setDragLocation;
    using WindowAnimation::WindowAnimation;
};

// Coordinates are relative to the window, not its parent, so the same drag event sent twice moves
// the window twice.
MouseEvent mouse(int32_t id, int32_t x, int32_t y, int32_t button = MouseEvent::BUTTON1) {
    return MouseEvent(id, nullptr, 0, 0, x, y, 1, false, button);
}

// Each test gets a fresh fixture and with it a fresh log, so the counts of log lines start at
// zero.
class WindowAnimationTest : public ::testing::Test {
  protected:
    // 30 x 30 divides into nine cells of 10 x 10, the numbers the frame expectations below rely
    // on.
    void SetUp() override { files.write("frame.png", gradient(30, 30)); }
    // Pictures are managed by name and the tests reuse the names, so they are unloaded here; one
    // test even changes the pixels of the loaded frame.png.
    void TearDown() override {
        for (const char* name : {"frame.png", "odd.png"}) ImageManager::unloadManagedImage(name);
    }
    // Sends a press at (px, py) and a drag that would put the window's origin at (x, y).
    void dragTo(Window& w, int32_t x, int32_t y, int32_t px = 5, int32_t py = 5) {
        // The press comes first because it fixes the grab point (px, py) from which the drag is
        // measured.
        MouseEvent press = mouse(MouseEvent::MOUSE_PRESSED, px, py);
        w.handleMouseEvent(press);
        // The target is converted to window coordinates: for a window at x = 50, a target of 250
        // and px = 5 the event carries 205, which is 200 right of the grab point and asks for 50 +
        // 200 = 250. The window may still clamp that.
        MouseEvent drag = mouse(MouseEvent::MOUSE_DRAGGED, x - w.getX() + px, y - w.getY() + py);
        w.handleMouseEvent(drag);
        MouseEvent release = mouse(MouseEvent::MOUSE_RELEASED, 0, 0);
        w.handleMouseEvent(release);
    }
    // Counts over the whole log since the fixture was made, so the expected numbers are running
    // totals within a test.
    int count(const std::string& needle) const {
        const std::string all = files.log();
        int n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
        return n;
    }
    PictureDir files;
};

// Where a pixel of the frame comes from along one side: the first cell, then the middle cell repeated, the
// last cell at the far end.
int sourceOf(int position, int side, int cell) {
    // With side 65 and cell 10, position 54 is still in the middle and maps to 10 + 44 % 10 = 14,
    // while position 55 starts the last cell at 20. The middle tiles are cut off at the right or
    // bottom, not stretched. Picture columns from 3 * cell on are never a source.
    if (position < cell) return position;
    if (position >= side - cell) return 2 * cell + position - (side - cell);
    return cell + (position - cell) % cell;
}

// a and b are the cell's width and height. The assertion leaves this function at the first wrong
// pixel, so a broken frame reports one position instead of thousands; the calling test carries on.
void expectFrame(const QImage& canvas, int width, int height, int a, int b) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(canvas.pixel(x, y), qRgba(sourceOf(x, width, a), sourceOf(y, height, b), 77, 255))
                << "at " << x << "," << y;
        }
    }
}

// Each axis is raised on its own: 65 x 10 becomes 65 x 30, and a negative width counts as too
// small like any other. The position is left alone.
TEST_F(WindowAnimationTest, SizeIsRaisedToThePicture) {
    struct Case {
        int width, height;
        QRect bounds;
    };
    for (const Case& c : {Case{20, 10, QRect(4, 5, 30, 30)}, Case{65, 10, QRect(4, 5, 65, 30)},
                          Case{-3, 45, QRect(4, 5, 30, 45)}, Case{100, 80, QRect(4, 5, 100, 80)}}) {
        Window w("frame.png", 4, 5, c.width, c.height);
        EXPECT_EQ(w.getBounds(), c.bounds);
    }
    Window named("frame.png", 0, 0, 1, 1, "dialog");
    Window plain("frame.png", 0, 0, 1, 1);
    EXPECT_EQ(named.getName(), std::optional<std::string>("dialog"));
    EXPECT_EQ(plain.getName(), std::optional<std::string>("WindowAnimation"));
    // All flags start off, which is why later tests switch on just those they need.
    EXPECT_FALSE(plain.isEnabled() || plain.isVisible() || plain.isFocusable() || plain.isClickable());
    EXPECT_FALSE(plain.isClosable() || plain.isMovable());
}

TEST_F(WindowAnimationTest, UnusablePicturesFailConstruction) {
    // A width of 2 gives cells of 2 / 3 = 0 columns, from which no frame can be tiled.
    files.write("tiny.png", gradient(2, 5));
    EXPECT_THROW(Window("missing.png", 0, 0, 10, 10), std::runtime_error);
    EXPECT_THROW(Window("tiny.png", 0, 0, 10, 10), std::runtime_error);
}

TEST_F(WindowAnimationTest, FrameIsTiledFromNineCells) {
    Window w("frame.png", 0, 0, 65, 45);
    const QImage canvas = render(w, 70, 50);
    expectFrame(canvas, 65, 45, 10, 10);
    // Top edge tiles at 10, 20, 30, 40 and five columns at 50; the right column starts at 55.
    EXPECT_EQ(canvas.pixel(50, 0), qRgba(10, 0, 77, 255));
    EXPECT_EQ(canvas.pixel(54, 0), qRgba(14, 0, 77, 255));
    EXPECT_EQ(canvas.pixel(55, 0), qRgba(20, 0, 77, 255));
    EXPECT_EQ(canvas.pixel(0, 34), qRgba(0, 14, 77, 255));
    EXPECT_EQ(canvas.pixel(0, 35), qRgba(0, 20, 77, 255));
    EXPECT_EQ(canvas.pixel(66, 20), 0u) << "nothing beside the window";
}

// The cell is a third of the picture side, rounded down: 32 x 31 gives 10 x 10 and leaves the
// spare columns and row unused. For 9 x 12 on 10 x 13 the cell is 3 x 4, and the four middle
// columns come from 3, 4, 5 and 3 again.
TEST_F(WindowAnimationTest, FrameSizesTable) {
    struct Case {
        int pictureWidth, pictureHeight, width, height;
    };
    // Exactly the picture, picture sides that are not multiples of 3, one-cell edges, remainders of one.
    for (const Case& c : {Case{30, 30, 30, 30}, Case{32, 31, 65, 45}, Case{9, 12, 10, 13},
                          Case{30, 30, 31, 30}, Case{30, 30, 200, 150}}) {
        SCOPED_TRACE(std::to_string(c.pictureWidth) + "x" + std::to_string(c.pictureHeight) + " on " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        files.write("odd.png", gradient(c.pictureWidth, c.pictureHeight));
        // odd.png is rewritten for each case, so the picture held under that name must be dropped
        // before the next window loads it.
        ImageManager::unloadManagedImage("odd.png");
        Window w("odd.png", 0, 0, c.width, c.height);
        expectFrame(render(w, c.width, c.height), c.width, c.height, c.pictureWidth / 3, c.pictureHeight / 3);
    }
}

TEST_F(WindowAnimationTest, BufferIsDrawnOnlyWhenMade) {
    Window w("frame.png", 0, 0, 40, 40);
    render(w, 40, 40);
    EXPECT_EQ(count("WindowAnimation.update: buffer created"), 1);
    // Changing the loaded picture behind the window's back tells a copied buffer from a redrawn
    // one: the old colour must stay until the resize forces a new buffer.
    w.getImage()->getImage().setPixel(0, 0, qRgba(1, 2, 3, 255));
    EXPECT_EQ(render(w, 40, 40).pixel(0, 0), qRgba(0, 0, 77, 255)) << "the buffer is copied unchanged";
    EXPECT_EQ(count("WindowAnimation.update: buffer created"), 1);
    w.setSize(50, 40);
    EXPECT_EQ(render(w, 50, 40).pixel(0, 0), qRgba(1, 2, 3, 255));
    EXPECT_EQ(count("WindowAnimation.update: buffer created"), 2);
}

TEST_F(WindowAnimationTest, LostBufferIsRemadeOnlyWhileTheEngineHasTheFocus) {
    Sequencer engine(50, 50);
    Window w("frame.png", 0, 0, 40, 40);
    render(w, 40, 40);
    auto first = w.getBuffer();
    ASSERT_TRUE(first && first->isAccelerated());
    // While the engine has no focus the lost buffer stays in place; the focus set below lets the
    // next update replace it.
    first->setContentsLost(true);
    render(w, 40, 40);
    EXPECT_EQ(w.getBuffer(), first);
    engine.setFocused(true);
    expectFrame(render(w, 40, 40), 40, 40, 10, 10);
    EXPECT_NE(w.getBuffer(), first);
    // The three lines must be adjacent, so the loss is logged once, by the update that remakes the
    // buffer, and not by the unfocused one before it.
    EXPECT_NE(files.log().find("WindowAnimation.update: buffer created\n"
                               "WindowAnimation.update: buffer contents lost\n"
                               "WindowAnimation.update: buffer created\n"),
              std::string::npos);
}

TEST_F(WindowAnimationTest, EscapeHidesAnEnabledClosableWindow) {
    struct Case {
        bool enabled, closable;
        int32_t id, key;
        bool hidden;
    };
    // Each row after the first changes one condition. All carry the escape character, so the last
    // row shows that the key code decides and not the character.
    const Case cases[] = {
        {true, true, KeyEvent::KEY_PRESSED, KeyEvent::VK_ESCAPE, true},
        {false, true, KeyEvent::KEY_PRESSED, KeyEvent::VK_ESCAPE, false},
        {true, false, KeyEvent::KEY_PRESSED, KeyEvent::VK_ESCAPE, false},
        {true, true, KeyEvent::KEY_RELEASED, KeyEvent::VK_ESCAPE, false},
        {true, true, KeyEvent::KEY_TYPED, KeyEvent::VK_ESCAPE, false},
        {true, true, KeyEvent::KEY_PRESSED, KeyEvent::VK_ENTER, false},
    };
    for (const Case& c : cases) {
        Window w("frame.png", 0, 0, 30, 30);
        w.setVisible(true);
        w.setEnabled(c.enabled);
        w.setClosable(c.closable);
        KeyEvent key(c.id, nullptr, 0, 0, c.key, u'\x1b');
        w.handleKeyEvent(key);
        EXPECT_EQ(w.isVisible(), !c.hidden) << c.enabled << c.closable << c.id << " " << c.key;
    }
}

TEST_F(WindowAnimationTest, DraggingKeepsTheWindowInsideItsParent) {
    struct Case {
        int width, toX, toY, x, y;
    };
    // The parent is 300 x 200, so a window of 100 x 50 may reach x = 300 - 100 = 200 and y = 200 -
    // 50 = 150. A window of width 400 has the limit 300 - 400 = -100, which wins over the lower
    // bound 0 and pins it there.
    const Case cases[] = {
        {100, 250, 20, 200, 20}, {100, -5, 20, 0, 20},  {100, 120, 180, 120, 150}, {100, 30, -1, 30, 0},
        {400, 250, 0, -100, 0},  {400, -5, 0, -100, 0}, {400, 0, 0, -100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " to " + std::to_string(c.toX) + "," + std::to_string(c.toY));
        auto parent = std::make_shared<LayerAnimation>(0, 0, 300, 200);
        auto w = std::make_shared<Window>("frame.png", 50, 50, c.width, 50);
        parent->addChild(w);
        w->setMovable(true);
        dragTo(*w, c.toX, c.toY);
        EXPECT_EQ(w->getLocation(), QPoint(c.x, c.y));
    }
}

TEST_F(WindowAnimationTest, PressPointStaysUnderTheMouse) {
    auto parent = std::make_shared<LayerAnimation>(0, 0, 300, 200);
    auto w = std::make_shared<Window>("frame.png", 50, 50, 100, 50);
    parent->addChild(w);
    w->setMovable(true);
    MouseEvent press = mouse(MouseEvent::MOUSE_PRESSED, 7, 9);
    w->handleMouseEvent(press);
    // The points are relative to the window as it moves: from (50, 50) it goes to (60, 60), (60,
    // 55) and (53, 46), all inside the parent, so no clamping blurs the result.
    for (const QPoint& at : {QPoint(17, 19), QPoint(7, 4), QPoint(0, 0)}) {
        const QPoint before = w->getLocation();
        MouseEvent drag = mouse(MouseEvent::MOUSE_DRAGGED, at.x(), at.y());
        w->handleMouseEvent(drag);
        EXPECT_EQ(w->getLocation(), before + at - QPoint(7, 9));
    }
}

TEST_F(WindowAnimationTest, PressMovesAMovableWindowToTheTop) {
    auto parent = std::make_shared<LayerAnimation>(0, 0, 300, 200);
    auto w = std::make_shared<Window>("frame.png", 0, 0, 30, 30, "w");
    auto a = std::make_shared<LayerAnimation>(0, 0, 1, 1, "a");
    auto b = std::make_shared<LayerAnimation>(0, 0, 1, 1, "b");
    parent->addChild(w);
    parent->addChild(a);
    parent->addChild(b);
    MouseEvent press = mouse(MouseEvent::MOUSE_PRESSED, 1, 1);
    w->handleMouseEvent(press);
    EXPECT_EQ(parent->getChild(0), w) << "not movable: stays";
    w->setMovable(true);
    MouseEvent right = mouse(MouseEvent::MOUSE_PRESSED, 1, 1, MouseEvent::BUTTON3);
    w->handleMouseEvent(right);
    EXPECT_EQ(parent->getChild(0), w) << "only button 1";
    // The last child is the top one. The others keep their order, and the parent and the count
    // checked below show that the window was neither lost nor added twice.
    w->handleMouseEvent(press);
    EXPECT_EQ(parent->getChild(0), a);
    EXPECT_EQ(parent->getChild(1), b);
    EXPECT_EQ(parent->getChild(2), w);
    EXPECT_EQ(w->getParent(), parent);
    EXPECT_EQ(parent->countChildren(), 3);
}

TEST_F(WindowAnimationTest, ReleaseOfButtonOneEndsTheDrag) {
    auto parent = std::make_shared<LayerAnimation>(0, 0, 300, 200);
    auto w = std::make_shared<Window>("frame.png", 50, 50, 30, 30);
    parent->addChild(w);
    w->setMovable(true);
    MouseEvent press = mouse(MouseEvent::MOUSE_PRESSED, 0, 0);
    w->handleMouseEvent(press);
    // Movability is consulted at the press only, so clearing it now must not stop the drag.
    w->setMovable(false);
    MouseEvent drag = mouse(MouseEvent::MOUSE_DRAGGED, 10, 0);
    w->handleMouseEvent(drag);
    EXPECT_EQ(w->getX(), 60) << "a drag under way goes on";
    MouseEvent otherRelease = mouse(MouseEvent::MOUSE_RELEASED, 0, 0, MouseEvent::BUTTON3);
    w->handleMouseEvent(otherRelease);
    w->handleMouseEvent(drag);
    EXPECT_EQ(w->getX(), 70) << "button 3 does not end it";
    MouseEvent release = mouse(MouseEvent::MOUSE_RELEASED, 0, 0);
    w->handleMouseEvent(release);
    w->handleMouseEvent(drag);
    EXPECT_EQ(w->getX(), 70);
}

TEST_F(WindowAnimationTest, DisabledWindowsDragToo) {
    auto parent = std::make_shared<LayerAnimation>(0, 0, 300, 200);
    auto w = std::make_shared<Window>("frame.png", 50, 50, 30, 30);
    parent->addChild(w);
    w->setMovable(true);
    ASSERT_FALSE(w->isEnabled());
    dragTo(*w, 80, 90);
    EXPECT_EQ(w->getLocation(), QPoint(80, 90));
}

// Without a parent there is no upper limit, only the lower bound 0 on each axis. The window lives
// on the stack, so dragging must also work without shared ownership.
TEST_F(WindowAnimationTest, WindowWithoutParentOnlyKeepsPositiveCoordinates) {
    Window w("frame.png", 50, 50, 30, 30);  // not even shared
    w.setMovable(true);
    dragTo(w, 500, 400);
    EXPECT_EQ(w.getLocation(), QPoint(500, 400));
    dragTo(w, -5, -6);
    EXPECT_EQ(w.getLocation(), QPoint(0, 0));
    // Called directly because dragTo would compute INT32_MAX - 0 + 5, which overflows.
    w.setDragLocation(INT32_MAX, 3);
    EXPECT_EQ(w.getLocation(), QPoint(INT32_MAX, 3));
}

TEST_F(WindowAnimationTest, SetDragLocationClampsLowThenHigh) {
    auto parent = std::make_shared<LayerAnimation>(0, 0, 300, 200);
    auto w = std::make_shared<Window>("frame.png", 0, 0, 400, 250);
    parent->addChild(w);
    // On x, -50 is first raised to 0 and then lowered to 300 - 400 = -100; on y, 0 is lowered to
    // 200 - 250 = -50. The extremes below end at the same point.
    w->setDragLocation(-50, -50);
    EXPECT_EQ(w->getLocation(), QPoint(-100, -50));
    w->setDragLocation(INT32_MAX, INT32_MIN);
    EXPECT_EQ(w->getLocation(), QPoint(-100, -50));
}

}  // namespace
