/*
 * Tests a cursor picture on its own and then the engine's handling of cursors. The first tests cut
 * a generated sheet into frames, pick one and draw it shifted by its hot spot. The later ones
 * share a fixture whose listener logs each reported change, and tell apart the changes that are
 * reported, those made silently by pointer movement, and the switch of the platform's own cursor.
 */
#include "kavro/gfx/MouseCursor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "EngineTestSupport.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/MouseCursorEvent.h"
#include "kavro/gfx/MouseCursorListener.h"
#include "kavro/gfx/Sequencer.h"

using namespace enginetest;
using kavro::gfx::Image;
using kavro::gfx::ImageManager;
using kavro::gfx::MouseCursor;
using kavro::gfx::MouseCursorEvent;
using kavro::gfx::MouseCursorListener;
using kavro::gfx::Sequencer;

namespace {

// A sheet of 4 x 2 frames of 16 x 16, each frame filled with its own colour (red = frame index x 20).
std::shared_ptr<Image> sheet() {
    auto image = ImageManager::createImage(64, 32);
    QPainter painter(&image->getImage());
    // Frames run row by row: index 5 is column 1 of row 1 and has red 100, the colour the drawing
    // test looks for.
    for (int i = 0; i < 8; ++i)
        painter.fillRect((i % 4) * 16, (i / 4) * 16, 16, 16, QColor(i * 20, 100, 200));
    return image;
}

TEST(MouseCursorTest, FramesOfTheSheet) {
    MouseCursor cursor(sheet(), 3, 4, 4, 2);
    EXPECT_EQ(cursor.getWidth(), 16);
    EXPECT_EQ(cursor.getHeight(), 16);
    EXPECT_EQ(cursor.getImageCount(), 8);
    EXPECT_EQ(cursor.getHrzImageCount(), 4);
    EXPECT_EQ(cursor.getVrtImageCount(), 2);
    EXPECT_EQ(cursor.getHotSpotX(), 3);
    EXPECT_EQ(cursor.getHotSpotY(), 4);
    cursor.setImageIndex(5);
    EXPECT_EQ(cursor.getImageIndex(), 5);
    // Valid indexes are 0 to 7. One outside that range is ignored and the index stays at 5; it is
    // neither clamped nor wrapped around.
    for (int32_t ignored : {8, -1, 1000}) {
        cursor.setImageIndex(ignored);
        EXPECT_EQ(cursor.getImageIndex(), 5);
    }
    // A count below 1 in either direction makes the whole sheet a single frame, even when the
    // other count could be used, as the 4 in the second pair.
    for (auto [nx, ny] : {std::pair{0, 2}, std::pair{4, -1}}) {
        MouseCursor whole(sheet(), 0, 0, nx, ny);
        EXPECT_EQ(whole.getImageCount(), 1);
        EXPECT_EQ(whole.getWidth(), 64);
        EXPECT_EQ(whole.getHeight(), 32);
    }
}

TEST(MouseCursorTest, DrawsTheCurrentFrameAtTheHotSpot) {
    MouseCursor cursor(sheet(), 3, 4, 4, 2);
    cursor.setImageIndex(5);  // sheet rectangle (16, 16, 16, 16)
    // The location is where the hot spot goes, so the frame's top left corner is (40 - 3, 30 - 4)
    // = (37, 26) and its last pixel (52, 41). The four points checked lie just inside and just
    // outside two opposite corners.
    cursor.setLocation(40, 30);
    QImage target(100, 100, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    {
        // The block ends the painter before the pixels of the target are read.
        QPainter painter(&target);
        cursor.update(painter, nullptr);
    }
    EXPECT_EQ(target.pixelColor(37, 26), QColor(100, 100, 200));
    EXPECT_EQ(target.pixelColor(52, 41), QColor(100, 100, 200));
    EXPECT_EQ(target.pixelColor(53, 42), QColor(Qt::black));
    EXPECT_EQ(target.pixelColor(36, 25), QColor(Qt::black));
}

TEST(MouseCursorTest, MissingPictureGivesAnEmptyCursorThatDrawsNothing) {
    CapturedDiagnostics diagnostics(kavro::util::Debugger::ERROR);
    MouseCursor cursor(std::string("no/such/cursor.png"), 1, 1, 2, 2);
    EXPECT_EQ(cursor.getImage(), nullptr);
    EXPECT_EQ(cursor.getWidth(), 0);
    // The count comes from the numbers given, 2 x 2, and stays even though there is no picture to
    // cut up.
    EXPECT_EQ(cursor.getImageCount(), 4);
    QImage target(8, 8, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    QPainter painter(&target);
    cursor.update(painter, nullptr);
    painter.end();
    EXPECT_EQ(target.pixelColor(0, 0), QColor(Qt::black));
}

TEST(MouseCursorTest, DragObjectIsCarriedUnchanged) {
    MouseCursor cursor(sheet(), 0, 0);
    EXPECT_FALSE(cursor.getDragObject().has_value());
    cursor.setDragObject(std::string("sword"));
    // any_cast throws unless the stored type is exactly the one asked for. This is why a
    // std::string is stored above: a bare literal would be kept as a const char pointer.
    EXPECT_EQ(std::any_cast<std::string>(cursor.getDragObject()), "sword");
}

// The log holds shared pointers, so the cursors of a past event stay alive and can be compared
// later. The text is taken during the call, since the event is only passed by reference.
struct CursorLog : MouseCursorListener {
    std::vector<std::pair<std::shared_ptr<MouseCursor>, std::shared_ptr<MouseCursor>>> changes;
    std::string lastText;
    void handleMouseCursorEvent(const MouseCursorEvent& event) override {
        changes.emplace_back(event.getOldCursor(), event.getNewCursor());
        lastText = event.toString();
    }
};

class EngineCursorTest : public ::testing::Test {
  protected:
    FrozenClock clock;
    Sequencer engine{100, 100};
    CursorLog listener;
    std::shared_ptr<MouseCursor> arrow = std::make_shared<MouseCursor>(sheet(), 0, 0, 4, 2);
    std::shared_ptr<MouseCursor> hand = std::make_shared<MouseCursor>(sheet(), 1, 1, 4, 2);
    void SetUp() override { engine.addMouseCursorListener(&listener); }
};

TEST_F(EngineCursorTest, SetMouseCursor) {
    engine.setMouseCursor(nullptr);  // no default, nothing current: no change
    EXPECT_TRUE(listener.changes.empty());
    engine.setDefaultCursor(arrow);
    EXPECT_EQ(engine.getMouseCursor(), nullptr);  // the current cursor is not changed
    // Null now stands for the default cursor, so the same call that did nothing above makes the
    // arrow current and is reported.
    engine.setMouseCursor(nullptr);
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0].first, nullptr);
    EXPECT_EQ(listener.changes[0].second, arrow);
    // rfind with position 0 tests whether the text starts with the given words.
    EXPECT_EQ(listener.lastText.rfind("MouseCursorEvent (id=CURSOR_CHANGED, oldCursor=", 0), 0u);
    EXPECT_EQ(listener.lastText,
              "MouseCursorEvent (id=CURSOR_CHANGED, oldCursor=null, newCursor=MouseCursor "
              "[0,0,16,16])");
    engine.setMouseCursor(nullptr);  // the default is already current
    EXPECT_EQ(listener.changes.size(), 1u);
    // The arrow is moved away from (0, 0) before the switch; otherwise the hand would show the
    // same position whether it took it over or not.
    arrow->setLocation(20, 30);
    engine.setMouseCursor(hand);
    ASSERT_EQ(listener.changes.size(), 2u);
    EXPECT_EQ(listener.changes[1].first, arrow);
    EXPECT_EQ(listener.changes[1].second, hand);
    EXPECT_EQ(hand->getX(), 20);  // takes over the position
    EXPECT_EQ(hand->getY(), 30);
    // Setting the cursor that is already current is no change and sends no event.
    engine.setMouseCursor(hand);
    EXPECT_EQ(listener.changes.size(), 2u);
    hand->setLocation(5, 6);
    engine.setMouseCursor(nullptr);
    EXPECT_EQ(engine.getMouseCursor(), arrow);
    // The default takes over the position as well when null brings it back.
    EXPECT_EQ(arrow->getX(), 5);
    EXPECT_EQ(listener.changes.size(), 3u);
    engine.removeMouseCursorListener(&listener);
    // The cursor still changes here, but the listener has been taken off and its log stays at
    // three entries.
    engine.setMouseCursor(hand);
    EXPECT_EQ(listener.changes.size(), 3u);
}

// The button covers 10 to 29 in both directions, so (15, 16) is over it and (60, 70) over the root
// alone. The root has no cursor of its own, which leaves the default there.
TEST_F(EngineCursorTest, PointerMovementPicksTheElementsCursorSilently) {
    auto root = probe("R");
    root->setBounds(0, 0, 100, 100);
    root->setVisible(true);
    auto button = probe("B");
    button->setBounds(10, 10, 20, 20);
    button->setVisible(true);
    button->setClickable(true);
    button->setCursor(hand);
    root->addChild(button);
    engine.setRoot(root);
    engine.setDefaultCursor(arrow);
    MouseEvent over(MouseEvent::MOUSE_MOVED, &engine, 0, 0, 15, 16, 0, false, 0);
    engine.mouseMoved(over);
    EXPECT_EQ(engine.getMouseCursor(), hand);
    EXPECT_EQ(hand->getX(), 15);  // canvas position
    EXPECT_EQ(hand->getY(), 16);
    MouseEvent away(MouseEvent::MOUSE_MOVED, &engine, 0, 0, 60, 70, 0, false, 0);
    engine.mouseMoved(away);
    EXPECT_EQ(engine.getMouseCursor(), arrow);
    EXPECT_EQ(arrow->getX(), 60);
    EXPECT_TRUE(listener.changes.empty());
    // Leaving the canvas returns to the default through setMouseCursor(null), which is heard.
    MouseEvent overAgain(MouseEvent::MOUSE_MOVED, &engine, 0, 0, 15, 16, 0, false, 0);
    engine.mouseMoved(overAgain);  // events are moved in place: each dispatch needs its own
    EXPECT_EQ(engine.getMouseCursor(), hand);
    // The position is still inside the button, so it is the kind of event, not the place, that
    // brings the default back.
    MouseEvent exited(MouseEvent::MOUSE_EXITED, &engine, 0, 0, 15, 16, 0, false, 0);
    engine.mouseExited(exited);
    // The old cursor in this event is the hand, though the pointer had picked it without an event:
    // silent changes still count as current.
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0].first, hand);
    EXPECT_EQ(listener.changes[0].second, arrow);
}

// While a default cursor is set, the platform's pointer is blank, so that two pointers are not
// seen at once; a null default brings the arrow shape back.
TEST_F(EngineCursorTest, DefaultCursorSwitchesThePlatformCursor) {
    engine.setDefaultCursor(arrow);
    EXPECT_EQ(engine.cursor().shape(), Qt::BlankCursor);
    engine.setDefaultCursor(nullptr);
    EXPECT_EQ(engine.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(Sequencer::CURSOR().shape(), Qt::BlankCursor);
    // From another thread the switch is posted to the toolkit's thread.
    std::thread other([this] { engine.setDefaultCursor(hand); });
    other.join();
    // The new default can be read as soon as the other thread is done; only the platform shape has
    // to wait for the event loop.
    EXPECT_EQ(engine.getDefaultCursor(), hand);
    // Posted work runs only when this thread processes events. The loop is bounded, so a switch
    // that never comes fails the check below instead of hanging.
    for (int i = 0; i < 100 && engine.cursor().shape() != Qt::BlankCursor; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(engine.cursor().shape(), Qt::BlankCursor);
}

}  // namespace
