// Input side of the engine: hit test, routing, focus, entered and exited events, held-button ticks and the
// translation of the toolkit's events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <stdexcept>
#include <thread>

#include "EngineTestSupport.h"
#include "kavro/gfx/Sequencer.h"

using namespace enginetest;
using kavro::gfx::InputEvent;
using kavro::gfx::Sequencer;

namespace {

// Start time of the frozen clock. The event and frame times in these cases are this value or
// offsets from it, such as T + 334.
constexpr int64_t T = 2'000'000;

class SequencerInputTest : public ::testing::Test {
  protected:
    // Members are constructed in this order and destroyed in reverse, so the clock is in place
    // before the engine exists and outlives it.
    FrozenClock clock{T};
    Sequencer engine{200, 200};
    std::vector<std::string> log;
    // Covers the whole canvas but is never expected as a hit: the cases below read "none" or a
    // null mouse-over wherever no other element qualifies.
    std::shared_ptr<Probe> root;

    // The root is visible from the start because a hidden parent takes its whole subtree out of
    // the hit test.
    void SetUp() override {
        root = probe("R", &log);
        root->setBounds(0, 0, 200, 200);
        root->setVisible(true);
        engine.setRoot(root);
    }
    // Bounds are relative to the parent, which is the root unless another is given. A later call
    // under the same parent puts its element above the earlier ones, so the order of calls decides
    // which of two overlapping elements is hit.
    std::shared_ptr<Probe> element(const std::string& name, int x, int y, int w, int h, bool clickable = true,
                                   bool focusable = false, std::shared_ptr<Probe> under = nullptr) {
        auto e = probe(name, &log);
        e->setBounds(x, y, w, h);
        e->setVisible(true);
        e->setClickable(clickable);
        e->setFocusable(focusable);
        (under ? under : root)->addChild(e);
        return e;
    }
    // Builds an engine event directly, bypassing the toolkit translation. Modifiers are 0 and the
    // click count is 1, so any button mask an element sees later was added by the engine.
    MouseEvent mouse(int32_t id, int x, int y, int32_t button = MouseEvent::NOBUTTON) {
        return MouseEvent(id, &engine, fakeNow.load(), 0, x, y, 1, false, button);
    }
    // Finds the hit through its side effect: a click makes the element it hits the mouse-over
    // element, or clears that when nothing is hit. Each call therefore changes the engine's state
    // and adds to the log.
    std::string hitAt(int x, int y) {
        MouseEvent event = mouse(MouseEvent::MOUSE_CLICKED, x, y);
        engine.mouseClicked(event);
        auto over = engine.getMouseOver();
        // "none" means no hit at all, while "null" would be a hit on an element without a name.
        return over ? over->getName().value_or("null") : "none";
    }
    void press(int x, int y, int32_t button = MouseEvent::BUTTON1) {
        MouseEvent event = mouse(MouseEvent::MOUSE_PRESSED, x, y, button);
        engine.mousePressed(event);
    }
    void release(int x, int y, int32_t button = MouseEvent::BUTTON1) {
        MouseEvent event = mouse(MouseEvent::MOUSE_RELEASED, x, y, button);
        engine.mouseReleased(event);
    }
    void move(int x, int y) {
        MouseEvent event = mouse(MouseEvent::MOUSE_MOVED, x, y);
        engine.mouseMoved(event);
    }
    // Reading also empties the log, so each expectation covers only what happened since the
    // previous call. Cases call it without using the result to discard the events of their setup.
    std::string logged() {
        std::string all = joined(log);
        log.clear();
        return all;
    }
};

// Right and bottom edges belong to the element. With origin 10 and size 20 the range is 10 to 30
// inclusive, so (30,30) hits while 31 and 9 miss.
TEST_F(SequencerInputTest, HitTestTable) {
    auto box = element("box", 10, 10, 20, 20);
    const struct {
        int x;
        int y;
        const char* hit;
    } cases[] = {{10, 10, "box"}, {30, 30, "box"}, {31, 10, "none"}, {9, 9, "none"}, {20, 30, "box"}};
    for (const auto& k : cases) EXPECT_EQ(hitAt(k.x, k.y), k.hit) << k.x << "," << k.y;
}

// Candidates accumulate through the case, so each later expectation also depends on the elements
// added before it.
TEST_F(SequencerInputTest, HitTestPicksTheTopMostCandidate) {
    auto lower = element("lower", 0, 0, 50, 50);
    auto upper = element("upper", 20, 20, 50, 50);
    EXPECT_EQ(hitAt(25, 25), "upper");
    EXPECT_EQ(hitAt(10, 10), "lower");
    auto child = element("child", 5, 5, 10, 10, true, false, upper);  // absolute (25,25)
    EXPECT_EQ(hitAt(26, 26), "child");
    // Covers both "upper" and "child" and was added last, yet it is passed over: an element must
    // be clickable or focusable to be a candidate.
    auto glass = element("glass", 0, 0, 100, 100, false, false);  // neither focusable nor clickable
    EXPECT_EQ(hitAt(26, 26), "child");
    auto hiddenParent = element("hp", 0, 0, 100, 100, false, false);
    // The child added next is itself visible and clickable and lies on top, but an invisible
    // parent excludes it.
    hiddenParent->setVisible(false);
    element("hc", 0, 0, 100, 100, true, false, hiddenParent);
    EXPECT_EQ(hitAt(26, 26), "child");
    // Unrotated it spans x 150 to 190 and y 150 to 160. That contains (185,155) but not (151,185),
    // and turning it by 90 degrees changes neither answer.
    auto turned = element("turned", 150, 150, 40, 10);
    turned->setAngle(90);
    EXPECT_EQ(hitAt(185, 155), "turned");  // its unrotated rectangle
    EXPECT_EQ(hitAt(151, 185), "none");
    turned->setEnabled(false);
    EXPECT_EQ(hitAt(185, 155), "turned");  // enabled plays no part
    // Being focusable is enough on its own, without being clickable.
    auto focusOnly = element("focusOnly", 100, 0, 10, 10, false, true);
    EXPECT_EQ(hitAt(105, 5), "focusOnly");
}

// The order matters: the pressed element gets the press (501) first, then the old owner hears of
// its loss (1005), and last the new owner of its gain (1004).
TEST_F(SequencerInputTest, PressMovesTheFocus) {
    auto a = element("A", 0, 0, 10, 10, false, true);
    auto b = element("B", 50, 0, 10, 10, false, true);
    engine.requestFocus(b);
    logged();
    press(3, 4);
    EXPECT_EQ(logged(), "A:501@3,4 B:1005 A:1004");
    EXPECT_EQ(engine.getFocusOwner(), a);
    // Pressing the element that already owns the focus sends no focus events, unlike an explicit
    // requestFocus on the owner.
    press(3, 4);
    EXPECT_EQ(logged(), "A:501@3,4");
    // A press on nothing leaves the focus where it is.
    press(150, 150);
    EXPECT_EQ(logged(), "");
    EXPECT_EQ(engine.getFocusOwner(), a);
    EXPECT_EQ(engine.getMouseOver(), nullptr);
    // A clickable element that is not focusable gets the press but not the focus.
    element("K", 100, 0, 10, 10, true, false);
    press(101, 1);
    EXPECT_EQ(logged(), "K:501@1,1");
    EXPECT_EQ(engine.getFocusOwner(), a);
}

// The pressed element gains the focus and loses it again at once, because the pending forward is
// applied after the normal change. C becomes the owner without being told, but it does hear of its
// loss on the next press.
TEST_F(SequencerInputTest, PendingForwardTakesTheFocusWithoutEvents) {
    auto a = element("A", 0, 0, 10, 10, false, true);
    auto b = element("B", 50, 0, 10, 10, false, true);
    auto c = element("C", 100, 0, 10, 10, false, true);
    engine.requestFocus(b);
    engine.forwardFocusTo(c);
    logged();
    press(1, 1);
    EXPECT_EQ(logged(), "A:501@1,1 B:1005 A:1004 A:1005");
    EXPECT_EQ(engine.getFocusOwner(), c);
    press(1, 1);  // the forward was one-shot
    EXPECT_EQ(logged(), "A:501@1,1 C:1005 A:1004");
    EXPECT_EQ(engine.getFocusOwner(), a);
}

TEST_F(SequencerInputTest, RequestFocus) {
    auto a = element("A", 0, 0, 10, 10, false, false);
    auto b = element("B", 50, 0, 10, 10, false, false);
    engine.requestFocus(a);
    EXPECT_EQ(logged(), "A:1004");
    EXPECT_EQ(engine.getFocusOwner(), a);  // need not be focusable
    // Requesting the focus for its present owner is not skipped: it is told of a loss and then of
    // a gain.
    engine.requestFocus(a);
    EXPECT_EQ(logged(), "A:1005 A:1004");
    engine.requestFocus(nullptr);
    EXPECT_EQ(logged(), "A:1005");
    EXPECT_EQ(engine.getFocusOwner(), nullptr);
    // A pending forward is applied even when the request is for null. Nobody owned the focus, so
    // no loss is sent, and B takes it silently.
    engine.forwardFocusTo(b);
    engine.requestFocus(nullptr);
    EXPECT_EQ(logged(), "");
    EXPECT_EQ(engine.getFocusOwner(), b);
    engine.forwardFocusTo(a);
    // A null target does not mean "forward to nobody": the request that follows still leaves A as
    // the owner.
    engine.forwardFocusTo(nullptr);
    engine.requestFocus(a);
    EXPECT_EQ(engine.getFocusOwner(), a);
}

// Losing and regaining the toolkit's focus notifies the owner but does not change who it is, so
// the same element continues when the widget is focused again.
TEST_F(SequencerInputTest, ToolkitFocusChangesTellTheOwnerOnly) {
    auto a = element("A", 0, 0, 10, 10, false, true);
    FocusEvent lost(FocusEvent::FOCUS_LOST, &engine);
    engine.focusLost(lost);  // no owner: nothing
    engine.requestFocus(a);
    engine.setFocused(true);
    logged();
    engine.focusLost(lost);
    FocusEvent gained(FocusEvent::FOCUS_GAINED, &engine);
    engine.focusGained(gained);
    EXPECT_EQ(logged(), "A:1005 A:1004");
    EXPECT_EQ(engine.getFocusOwner(), a);
    EXPECT_TRUE(engine.isFocused());
}

// Tab is delivered like any other key and moves no focus inside the engine. The log shows pressed
// (401), typed (400) and released (402) in the order they were sent.
TEST_F(SequencerInputTest, KeysGoToTheFocusOwnerUnchanged) {
    auto a = element("A", 0, 0, 10, 10, false, true);
    KeyEvent key(KeyEvent::KEY_PRESSED, &engine, T, InputEvent::SHIFT_DOWN_MASK, KeyEvent::VK_TAB, u'\t');
    engine.keyPressed(key);  // no owner: dropped
    EXPECT_EQ(logged(), "");
    engine.requestFocus(a);
    logged();
    engine.keyPressed(key);
    // Typed events carry a character but key code 0, hence the 0 in the middle of the expected
    // codes.
    KeyEvent typed(KeyEvent::KEY_TYPED, &engine, T, 0, 0, u'x');
    engine.keyTyped(typed);
    KeyEvent released(KeyEvent::KEY_RELEASED, &engine, T, 0, KeyEvent::VK_TAB, u'\t');
    engine.keyReleased(released);
    EXPECT_EQ(logged(), "A:401 A:400 A:402");
    EXPECT_EQ(a->keys, (std::vector<int32_t>{KeyEvent::VK_TAB, 0, KeyEvent::VK_TAB}));
}

TEST_F(SequencerInputTest, MovingFromOneElementIntoAnother) {
    auto a = element("A", 0, 0, 20, 20);
    auto b = element("B", 30, 40, 20, 20);
    move(5, 5);
    EXPECT_EQ(logged(), "A:503@5,5 A:504@5,5");
    // B is told of the move and the entry before A is told of the exit. The exit keeps the
    // position already translated for B: (35,45) less B's origin (30,40) gives (5,5), although A
    // sits at the canvas origin.
    move(35, 45);
    EXPECT_EQ(logged(), "B:503@5,5 B:504@5,5 A:505@5,5");
    EXPECT_EQ(engine.getMouseOver(), b);
    move(150, 150);
    EXPECT_EQ(logged(), "B:505@150,150");  // not delivered: canvas coordinates
    EXPECT_EQ(engine.getMouseOver(), nullptr);
}

// The press makes A the focus owner as well as the element under the pointer. A drag or release
// that hits nothing then falls back to the owner, in its own coordinates: (100,120) less (10,10)
// is (90,110).
TEST_F(SequencerInputTest, ReleaseAndDragOutsideEveryElementGoToTheFocusOwner) {
    auto a = element("A", 10, 10, 20, 20, false, true);
    press(15, 15);
    logged();
    MouseEvent drag = mouse(MouseEvent::MOUSE_DRAGGED, 100, 120);
    engine.mouseDragged(drag);
    // Besides the drag itself (506), A gets an exit (505), since the pointer is no longer over it.
    EXPECT_EQ(logged(), "A:506@90,110 A:505@90,110");
    release(100, 120);
    EXPECT_EQ(logged(), "A:502@90,110");
    EXPECT_EQ(engine.getMouseOver(), nullptr);  // release leaves it as it was
}

// The release goes to B, which it hits, not to A, which was pressed. No entered or exited events
// are sent, and A stays the mouse-over element until some other event updates it.
TEST_F(SequencerInputTest, ReleaseLeavesTheElementUnderThePointerUnchanged) {
    auto a = element("A", 0, 0, 10, 10);
    auto b = element("B", 50, 0, 10, 10);
    press(1, 1);
    release(51, 1);
    EXPECT_EQ(logged(), "A:501@1,1 B:502@1,1");
    EXPECT_EQ(engine.getMouseOver(), a);
}

// A tick is due 334 after the press and then 334 after the previous tick, so T + 333 and T + 667
// stay silent. Ticks repeat the press position in the element's coordinates: (20,30) less (10,10)
// is (10,20).
TEST_F(SequencerInputTest, HeldButtonsTickOnTheFrameLoop) {
    auto a = element("A", 10, 10, 50, 50);
    press(20, 30);
    logged();
    const struct {
        int64_t at;
        const char* expected;
    } frames[] = {{T + 333, ""}, {T + 334, "A:508@10,20"}, {T + 667, ""}, {T + 668, "A:508@10,20"}};
    for (const auto& f : frames) {
        ASSERT_TRUE(engine.frame(f.at));
        std::string ticks;
        // Frames can log other entries than ticks, such as drawing, so only the 508 lines are
        // compared.
        for (const auto& line : log) {
            if (line.find(":508") != std::string::npos) ticks += (ticks.empty() ? "" : " ") + line;
        }
        log.clear();
        EXPECT_EQ(ticks, f.expected) << f.at;
    }
    // The press was sent with modifiers 0, so the button mask seen here comes from the engine's
    // record of held buttons.
    EXPECT_EQ(a->lastMouseModifiers, InputEvent::BUTTON1_DOWN_MASK);
    EXPECT_EQ(a->lastButton, MouseEvent::BUTTON1);
    // A second button held as well: one tick per button, left before right.
    press(20, 30, MouseEvent::BUTTON3);
    // Runs before the recorder is installed, so ticks due in this frame are not counted. The next
    // frame is 400 later, which is long enough for one tick of each button.
    ASSERT_TRUE(engine.frame(T + 1100));
    std::vector<int32_t> buttons;
    a->onMouse = [&buttons](MouseEvent& e) {
        if (e.getID() == Sequencer::MOUSE_TICKED) buttons.push_back(e.getButton());
    };
    ASSERT_TRUE(engine.frame(T + 1500));
    EXPECT_EQ(buttons, (std::vector<int32_t>{1, 3}));
    buttons.clear();
    release(20, 30);
    release(20, 30, MouseEvent::BUTTON3);
    // Another 500 after the last frame: a button still held would tick here, so the empty list
    // shows that both releases took effect.
    ASSERT_TRUE(engine.frame(T + 2000));
    EXPECT_TRUE(buttons.empty());
}

// A delay below the minimum is raised to it rather than rejected, and larger values are kept as
// given.
TEST_F(SequencerInputTest, TickDelayHasAFloor) {
    engine.setMouseTickDelay(10);
    EXPECT_EQ(engine.getMouseTickDelay(), Sequencer::MINIMUM_MOUSE_TICK_DELAY);
    engine.setMouseTickDelay(1000);
    EXPECT_EQ(engine.getMouseTickDelay(), 1000);
}

TEST_F(SequencerInputTest, WheelEnteredAndExitedAreRoutedToTheHit) {
    auto a = element("A", 10, 10, 20, 20);
    MouseEvent wheel(MouseEvent::MOUSE_WHEEL, &engine, T, 0, 15, 15, 0, false, 0, 2);
    int32_t rotation = 0;
    a->onMouse = [&rotation](MouseEvent& e) {
        if (e.getID() == MouseEvent::MOUSE_WHEEL) rotation = e.getWheelRotation();
    };
    engine.mouseWheelMoved(wheel);
    MouseEvent entered = mouse(MouseEvent::MOUSE_ENTERED, 11, 11);
    engine.mouseEntered(entered);
    // (30,30) is the far corner of A, still inside because edges are inclusive. The exit is
    // therefore delivered to A at (20,20), and A remains the mouse-over element.
    MouseEvent exited = mouse(MouseEvent::MOUSE_EXITED, 30, 30);
    engine.mouseExited(exited);
    EXPECT_EQ(logged(), "A:507@5,5 A:504@1,1 A:505@20,20");
    EXPECT_EQ(rotation, 2);
    EXPECT_EQ(engine.getMouseOver(), a);
}

// ---- Toolkit translation ----

class SequencerAdapterTest : public SequencerInputTest {
  protected:
    // Covers the canvas from its origin and owns the focus, so both mouse and key events reach it,
    // and positions in the log equal the widget positions sent.
    std::shared_ptr<Probe> owner;
    std::vector<std::tuple<int32_t, int32_t, char16_t, int32_t>> keys;  // id, code, character, modifiers

    // The base setup must run first, since element() adds to the root created there. The final
    // logged() discards the focus gain caused by requestFocus.
    void SetUp() override {
        SequencerInputTest::SetUp();
        owner = element("O", 0, 0, 100, 100, true, true);
        engine.requestFocus(owner);
        owner->onKey = [this](KeyEvent& e) {
            keys.emplace_back(e.getID(), e.getKeyCode(), e.getKeyChar(), e.getModifiers());
        };
        logged();
    }
    // sendEvent delivers synchronously and does not take ownership, so events can live on the
    // stack and results can be checked right after the call.
    void send(QEvent& event) { QApplication::sendEvent(&engine, &event); }
};

TEST_F(SequencerAdapterTest, KeyTable) {
    // Each row gives a toolkit key and the engine event expected for it. Backtab becomes Tab (9)
    // with the shift flag, and the carriage return of Return and Enter arrives as a line feed.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        // The keypad modifier selects a different code instead of setting a flag: 4 is 52 on the
        // main block and 100 on the keypad, plus is 521 or 107. Percent and ampersand have no code
        // of their own and give 0.
        int32_t code;
        // Empty text, as for arrows or Delete, is expected as CHAR_UNDEFINED.
        char16_t character;
        // Shift is 64, Control 128 and Alt 512. The Shift key's own press carries 64 even though
        // the toolkit event reports no modifier.
        int32_t flags;
    } cases[] = {
        {Qt::Key_Tab, Qt::NoModifier, "\t", 9, u'\t', 0},
        {Qt::Key_Backtab, Qt::ShiftModifier, "", 9, KeyEvent::CHAR_UNDEFINED, 64},
        {Qt::Key_Return, Qt::NoModifier, "\r", 10, u'\n', 0},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", 10, u'\n', 0},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", 27, u'\x1b', 0},
        {Qt::Key_Delete, Qt::NoModifier, "", 127, KeyEvent::CHAR_UNDEFINED, 0},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", 8, u'\b', 0},
        {Qt::Key_Plus, Qt::ShiftModifier, "+", 521, u'+', 64},
        {Qt::Key_Plus, Qt::KeypadModifier, "+", 107, u'+', 0},
        {Qt::Key_Minus, Qt::KeypadModifier, "-", 109, u'-', 0},
        {Qt::Key_Minus, Qt::NoModifier, "-", 45, u'-', 0},
        {Qt::Key_4, Qt::KeypadModifier, "4", 100, u'4', 0},
        {Qt::Key_4, Qt::NoModifier, "4", 52, u'4', 0},
        {Qt::Key_Left, Qt::KeypadModifier, "", 226, KeyEvent::CHAR_UNDEFINED, 0},
        {Qt::Key_Right, Qt::KeypadModifier, "", 227, KeyEvent::CHAR_UNDEFINED, 0},
        {Qt::Key_Left, Qt::NoModifier, "", 37, KeyEvent::CHAR_UNDEFINED, 0},
        {Qt::Key_PageUp, Qt::NoModifier, "", 33, KeyEvent::CHAR_UNDEFINED, 0},
        {Qt::Key_Percent, Qt::ShiftModifier, "%", 0, u'%', 64},
        {Qt::Key_Ampersand, Qt::ShiftModifier, "&", 0, u'&', 64},
        {Qt::Key_A, Qt::NoModifier, "a", 65, u'a', 0},
        {Qt::Key_V, Qt::ControlModifier, "\x16", 86, u'\x16', 128},
        {Qt::Key_Z, Qt::AltModifier, "z", 90, u'z', 512},
        {Qt::Key_Shift, Qt::NoModifier, "", 16, KeyEvent::CHAR_UNDEFINED, 64},
        {Qt::Key_Space, Qt::NoModifier, " ", 32, u' ', 0},
    };
    for (const auto& k : cases) {
        keys.clear();
        QKeyEvent pressed(QEvent::KeyPress, k.key, k.modifiers, k.text);
        send(pressed);
        // Stops the case if nothing arrived, since the next lines read the first entry.
        ASSERT_GE(keys.size(), 1u) << k.key;
        EXPECT_EQ(std::get<0>(keys[0]), KeyEvent::KEY_PRESSED);
        EXPECT_EQ(std::get<1>(keys[0]), k.code) << std::hex << k.key;
        EXPECT_EQ(std::get<2>(keys[0]), k.character) << std::hex << k.key;
        EXPECT_EQ(std::get<3>(keys[0]), k.flags) << std::hex << k.key;
        // One typed event per character, without a key code.
        EXPECT_EQ(keys.size(), k.text.isEmpty() ? 1u : 2u) << std::hex << k.key;
        if (keys.size() == 2) {
            EXPECT_EQ(std::get<0>(keys[1]), KeyEvent::KEY_TYPED);
            EXPECT_EQ(std::get<1>(keys[1]), 0);
            EXPECT_EQ(std::get<2>(keys[1]), k.character);
        }
        keys.clear();
        QKeyEvent released(QEvent::KeyRelease, k.key, k.modifiers, k.text);
        send(released);
        // A release gives exactly one event even when it carries text: typed events come from the
        // press only.
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(std::get<0>(keys[0]), KeyEvent::KEY_RELEASED);
        EXPECT_EQ(std::get<1>(keys[0]), k.code);
    }
}

// Follows one full gesture, then checks click counts. The modifiers an element sees combine the
// keyboard modifiers with the buttons still held, so they change from event to event.
TEST_F(SequencerAdapterTest, MouseTranslation) {
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 6), QPointF(5, 6), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    send(move);
    EXPECT_EQ(logged(), "O:503@5,6 O:504@5,6");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(7, 8), QPointF(7, 8), Qt::LeftButton, Qt::LeftButton,
                      Qt::ShiftModifier);
    send(press);
    EXPECT_EQ(owner->lastMouseModifiers, InputEvent::SHIFT_DOWN_MASK | InputEvent::BUTTON1_DOWN_MASK);
    // A toolkit move reports no button of its own. It becomes a drag (506) rather than a move
    // (503) because the left button is among those held.
    QMouseEvent drag(QEvent::MouseMove, QPointF(7, 9), QPointF(7, 9), Qt::NoButton, Qt::LeftButton,
                     Qt::ControlModifier);
    send(drag);
    EXPECT_EQ(owner->lastMouseModifiers, InputEvent::CTRL_DOWN_MASK | InputEvent::BUTTON1_DOWN_MASK);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(7, 8), QPointF(7, 8), Qt::LeftButton,
                        Qt::NoButton, Qt::AltModifier);
    send(release);
    // The release is followed by a click event (500). The drag to (7,9) in between does not
    // suppress it, the release being back at the press position.
    EXPECT_EQ(logged(), "O:501@7,8 O:506@7,9 O:502@7,8 O:500@7,8");
    // The left button is no longer held once released, so only Alt remains.
    EXPECT_EQ(owner->lastMouseModifiers, InputEvent::ALT_DOWN_MASK);
    // A quick second press counts as a double click; right button is button 3 and the popup trigger.
    std::vector<std::pair<int32_t, int32_t>> clicks;  // click count, button
    // Overwritten by every press, so at the end it holds the value of the right-button press.
    bool popup = false;
    owner->onMouse = [&](MouseEvent& e) {
        if (e.getID() == MouseEvent::MOUSE_PRESSED) {
            clicks.emplace_back(e.getClickCount(), e.getButton());
            popup = e.isPopupTrigger();
        }
    };
    // The toolkit sends this type in place of the second press. The engine reports it as an
    // ordinary press with click count 2, and the right button that follows starts again at 1.
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(7, 8), QPointF(7, 8), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    send(second);
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(7, 8), QPointF(7, 8), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    send(right);
    EXPECT_EQ(clicks, (std::vector<std::pair<int32_t, int32_t>>{{2, 1}, {1, 3}}));
    EXPECT_TRUE(popup);
}

// The enter and the move use different positions, so the leave shows that the latest one is
// remembered. The second enter shows that an event with a position of its own uses that instead.
TEST_F(SequencerAdapterTest, EnterAndLeaveUseThePointerPosition) {
    QEnterEvent enter(QPointF(12, 13), QPointF(12, 13), QPointF(12, 13));
    send(enter);
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 21), QPointF(20, 21), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    send(move);
    logged();
    QEvent leave(QEvent::Leave);
    send(leave);  // carries no position: the last one known is used
    EXPECT_EQ(logged(), "O:505@20,21");
    QEnterEvent again(QPointF(12, 13), QPointF(12, 13), QPointF(12, 13));
    send(again);
    EXPECT_EQ(logged(), "O:504@12,13");
}

// One notch is 120 units and the sign is reversed. -120 gives 1, the first -60 gives no event, the
// second completes the notch and gives 1, and 240 gives -2.
TEST_F(SequencerAdapterTest, WheelNotchesAccumulate) {
    std::vector<int32_t> rotations;
    owner->onMouse = [&](MouseEvent& e) {
        if (e.getID() == MouseEvent::MOUSE_WHEEL) rotations.push_back(e.getWheelRotation());
    };
    auto wheel = [this](int dy) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        send(event);
    };
    wheel(-120);
    wheel(-60);
    wheel(-60);
    wheel(240);
    EXPECT_EQ(rotations, (std::vector<int32_t>{1, 1, -2}));
}

// An exception from a handler is reported to the diagnostics and goes no further, so the engine
// keeps working for later events.
TEST_F(SequencerAdapterTest, FailingHandlerEndsOneDispatchAndReleasesTheLock) {
    CapturedDiagnostics diagnostics(kavro::util::Debugger::DEBUG);
    owner->onKey = [](KeyEvent&) { throw std::runtime_error("handler failure"); };
    QKeyEvent pressed(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    send(pressed);
    EXPECT_EQ(diagnostics.count("handler failure"), 2);  // pressed and typed, each ended on its own
    bool lockable = false;
    // The attempt has to come from another thread: on the thread that dispatched the event it
    // could not tell a released lock from one that thread still held.
    std::thread other([&] {
        lockable = engine.getEngineLock().try_lock();
        if (lockable) engine.getEngineLock().unlock();
    });
    // Joining first makes the write to lockable visible here and ends the thread before the locals
    // it refers to go away.
    other.join();
    EXPECT_TRUE(lockable);
    owner->onKey = nullptr;
    send(pressed);
    // The first pair belongs to the failed dispatch: the element logs an event before calling its
    // handler, so the throw did not keep it out of the log.
    EXPECT_EQ(logged(), "O:401 O:400 O:401 O:400");
}

TEST_F(SequencerAdapterTest, TabReachesTheEngineAndFocusEventsAreTranslated) {
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    QApplication::sendEvent(&engine, &tab);  // through QWidget::event, which would move the focus
    // at() fails the case with an exception if no key event reached the element, where plain
    // indexing would be undefined.
    EXPECT_EQ(std::get<1>(keys.at(0)), KeyEvent::VK_TAB);
    logged();
    QFocusEvent out(QEvent::FocusOut);
    send(out);
    QFocusEvent in(QEvent::FocusIn);
    send(in);
    // Toolkit focus events reach the owner as lost (1005) and gained (1004), in the order they
    // were sent.
    EXPECT_EQ(logged(), "O:1005 O:1004");
}

}  // namespace
