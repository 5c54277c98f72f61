/*
 * Exercises a message box that holds a text area as child 0 and an "Okay" button as child 1. The
 * fixture writes three pictures, builds one box with a recording listener, and feeds mouse and key
 * events straight into the button. The button reports to the box, and the box answers its own
 * listener with itself as the source and the command it holds at that moment. Some tests send the
 * input through an engine instead, to cover hit testing, focus, and a box destroyed while one of
 * its children is still in use. Compile-time checks near the end fix which kinds of listener
 * pointer the children accept.
 */
#include "kavro/gfx/animations/MessageBoxAnimation.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "SpriteTestSupport.h"
#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/animations/LayerAnimation.h"

using kavro::gfx::ImageManager;
using kavro::gfx::KeyEvent;
using kavro::gfx::MouseEvent;
using kavro::gfx::animations::ActionEvent;
using kavro::gfx::animations::ActionListener;
using kavro::gfx::animations::ButtonAnimation;
using kavro::gfx::animations::LayerAnimation;
using kavro::gfx::animations::MessageBoxAnimation;
using kavro::gfx::animations::TextAreaAnimation;
using namespace spritetest;

namespace {

// One received event, copied out so that it can be checked after the call. The source is a bare
// address used for identity checks, so nothing here keeps the sending widget alive.
struct Received {
    const void* source;
    int32_t id;
    std::optional<std::string> command;
};

// Records every action event it receives; can run something inside the call.
struct Listener : ActionListener {
    void actionPerformed(const ActionEvent& event) override {
        events.push_back({event.getSource(), event.getID(), event.getActionCommand()});
        // Runs after the event is stored, so code in the hook that looks at events.size() already
        // counts the event being delivered.
        if (during) during();
    }
    std::vector<Received> events;
    std::function<void()> during;
};

// Gives each test a box at (40, 30), 200 x 120 in size, with its text area at (10, 10) and its
// button at (70, 85) inside it. The box starts hidden and without a command, so a test calls show
// or sets these itself.
class MessageBoxAnimationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        files.write("window.png", gradient(30, 30));
        files.write("bar.png", gradient(36, 18));
        files.write("button.png", gradient(30, 60));
        // The arguments run: window picture, box rectangle, scroll-bar picture, text area
        // rectangle, button picture, button x, y and width, listener.
        box = MessageBoxAnimation::create("window.png", 40, 30, 200, 120, std::string("bar.png"), 10, 10, 180,
                                          70, "button.png", 70, 85, 60, &listener);
        // The cast gives null if child 1 is not a button; the first test asserts that it is one
        // before it uses it.
        button = std::dynamic_pointer_cast<ButtonAnimation>(box->getChild(1));
    }
    // Pictures are managed by file name, and each test writes its files under the same three
    // names, so the entries are dropped between tests.
    void TearDown() override {
        for (const char* name : {"window.png", "bar.png", "button.png"})
            ImageManager::unloadManagedImage(name);
    }
    // Calls the button's handler directly and so bypasses the engine's search for the widget under
    // the pointer. A click is a press followed by a release at the same point.
    void click() {
        MouseEvent press(MouseEvent::MOUSE_PRESSED, nullptr, 0, 0, 5, 5, 1, false, MouseEvent::BUTTON1);
        MouseEvent release(MouseEvent::MOUSE_RELEASED, nullptr, 0, 0, 5, 5, 1, false, MouseEvent::BUTTON1);
        button->handleMouseEvent(press);
        button->handleMouseEvent(release);
    }
    // Sends a press without a matching release; for Enter the press is enough to set the button
    // off.
    void key(int32_t code, int32_t modifiers = 0) {
        KeyEvent event(KeyEvent::KEY_PRESSED, nullptr, 0, modifiers, code, KeyEvent::CHAR_UNDEFINED);
        button->handleKeyEvent(event);
    }

    PictureDir files;
    // Declared before the box and so destroyed after it, because the box is given its bare
    // address.
    Listener listener;
    std::shared_ptr<MessageBoxAnimation> box;
    // A second owner of the button, so it stays usable after a test has moved it out of the box.
    std::shared_ptr<ButtonAnimation> button;
};

TEST_F(MessageBoxAnimationTest, BuildsTextAreaThenButton) {
    EXPECT_EQ(box->getName(), std::optional<std::string>("MessageBoxAnimationAnimation"));
    EXPECT_EQ(box->getBounds(), QRect(40, 30, 200, 120));
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->getActionListener(), &listener);
    EXPECT_FALSE(box->getActionCommand().has_value());
    ASSERT_EQ(box->countChildren(), 2);
    auto area = std::dynamic_pointer_cast<TextAreaAnimation>(box->getChild(0));
    ASSERT_TRUE(area);
    ASSERT_TRUE(button);
    EXPECT_EQ(box->getFocusTarget(), button);
    EXPECT_EQ(area->getBounds(), QRect(10, 10, 180, 70));
    EXPECT_EQ(area->getAlign(), TextAreaAnimation::ALIGN_CENTER);
    EXPECT_EQ(area->getColor(), QColor(223, 159, 0));
    // The children report to the box, not to the test's listener. The box sits in between and
    // turns their events into its own.
    EXPECT_EQ(area->getActionListener(), box.get());
    // The children are visible and enabled from the start while the box is hidden, so making the
    // box visible is enough to bring them up.
    EXPECT_TRUE(area->isVisible() && area->isEnabled());
    EXPECT_EQ(button->getText(), std::optional<std::string>("Okay"));
    EXPECT_EQ(button->getActionListener(), box.get());
    EXPECT_EQ(button->getLocation(), QPoint(70, 85));
    EXPECT_TRUE(button->isVisible() && button->isEnabled());
}

// Both children are linked to the box from the start: they sit where the box puts them before any frame
// or show, and moving one elsewhere takes it out of the box.
TEST_F(MessageBoxAnimationTest, ChildrenAreLinkedFromTheStart) {
    auto area = box->getChild(0);
    EXPECT_EQ(area->getParent(), box);
    EXPECT_EQ(button->getParent(), box);
    EXPECT_EQ(button->getAbsoluteX(), 40 + 70);
    EXPECT_EQ(button->getAbsoluteY(), 30 + 85);
    // Depth grows by one for each level of the tree.
    EXPECT_EQ(area->getDepth(), box->getDepth() + 1);
    auto other = std::make_shared<LayerAnimation>(0, 0, 10, 10);
    // Adding the button to a second layer must also take it off the first parent's list, so the
    // count falls from 2 to 1 without a call to remove it.
    other->addChild(button);
    EXPECT_FALSE(box->hasChild(button.get()));
    EXPECT_EQ(box->countChildren(), 1);
    EXPECT_EQ(button->getParent(), other);
}

// Through the engine's input dispatch at canvas coordinates, with the box made visible without show and
// no frame drawn: the click reaches "Okay" at its place in the box.
TEST_F(MessageBoxAnimationTest, OkayAnswersAClickOnTheCanvasBeforeAnyFrame) {
    // This engine is not started. The test calls its mouse handlers directly, so the whole path
    // runs on the test's own thread.
    kavro::gfx::Sequencer engine(400, 300);
    auto root = std::make_shared<LayerAnimation>(0, 0, 400, 300);
    root->setVisible(true);
    engine.setRoot(root);
    root->addChild(box);
    box->setActionCommand("CMD");
    box->setVisible(true);
    // The button's rectangle on the canvas starts at (40 + 70, 30 + 85).
    MouseEvent press(MouseEvent::MOUSE_PRESSED, &engine, 0, 0, 115, 120, 1, false, MouseEvent::BUTTON1);
    MouseEvent release(MouseEvent::MOUSE_RELEASED, &engine, 0, 0, 115, 120, 1, false, MouseEvent::BUTTON1);
    // (115, 120) lies 5 pixels right of and below the button's corner at (110, 115), so the engine
    // has to go from the root through the box to reach the button.
    engine.mousePressed(press);
    engine.mouseReleased(release);
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].source, box.get());
    EXPECT_EQ(listener.events[0].command, std::optional<std::string>("CMD"));
}

TEST_F(MessageBoxAnimationTest, DefaultsAndFonts) {
    EXPECT_EQ(MessageBoxAnimation::DEFAULT_COLOR, QColor(223, 159, 0));
    EXPECT_TRUE(MessageBoxAnimation::DEFAULT_FONT().bold());
    EXPECT_EQ(box->getTextFont(), MessageBoxAnimation::DEFAULT_FONT());
    const QFont small = kavro::gfx::FontManager::createFont("SansSerif", kavro::gfx::FontManager::PLAIN, 9);
    box->setTextFont(small);
    EXPECT_EQ(box->getTextFont(), small);
    box->setButtonFont(small);
    EXPECT_EQ(box->getButtonFont(), small);
    box->setClickBounds(1, 2, 3, 4);
    EXPECT_EQ(button->getClickBounds(), QRect(1, 2, 3, 4));
    box->setFocusBounds(1, 2, 30, 15);
    // Focus bounds come back one pixel smaller each way, 30 x 15 becoming 29 x 14, while the click
    // bounds above come back as they were given.
    EXPECT_EQ(button->getFocusBounds(), QRect(1, 2, 29, 14));
}

TEST_F(MessageBoxAnimationTest, ShowSetsTextCommandAndVisibility) {
    box->show("Saved.", "SAVED");
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->getText(), std::optional<std::string>("Saved."));
    EXPECT_EQ(box->getActionCommand(), std::optional<std::string>("SAVED"));
    box->setText("Other");
    EXPECT_EQ(box->getText(), std::optional<std::string>("Other"));
}

TEST_F(MessageBoxAnimationTest, OkaySendsTheCommandOnce) {
    box->show("Saved.", "SAVED");
    click();
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].source, box.get());
    EXPECT_EQ(listener.events[0].id, 1001);
    EXPECT_EQ(listener.events[0].command, std::optional<std::string>("SAVED"));
    // Sending the answer uses the command up. A further click still sends an event, but one
    // without a command, so a listener has to cope with that.
    EXPECT_FALSE(box->getActionCommand().has_value());
    EXPECT_TRUE(box->isVisible()) << "the box does not hide itself";
    click();
    ASSERT_EQ(listener.events.size(), 2u);
    EXPECT_FALSE(listener.events[1].command.has_value());
    // Enter takes the same path as a click: one key press adds one event.
    key(KeyEvent::VK_ENTER);
    EXPECT_EQ(listener.events.size(), 3u);
}

TEST_F(MessageBoxAnimationTest, TraversalKeysAndOtherSourcesAreIgnored) {
    box->show("Saved.", "SAVED");
    key(KeyEvent::VK_TAB);
    key(KeyEvent::VK_TAB, KeyEvent::SHIFT_DOWN_MASK);
    key(KeyEvent::VK_ESCAPE);
    // The box's handler looks at the source: an event from the text area does not count as an
    // answer.
    box->actionPerformed(ActionEvent(box->getChild(0).get(), 1001, std::nullopt));
    // The right source is not enough either, since an event from the button with an unrelated
    // command is dropped too.
    box->actionPerformed(ActionEvent(button.get(), 1001, std::string("ELSE")));
    EXPECT_TRUE(listener.events.empty());
    // An ignored event must leave the command in place, or the real answer that follows would go
    // out without it.
    EXPECT_EQ(box->getActionCommand(), std::optional<std::string>("SAVED"));
}

TEST_F(MessageBoxAnimationTest, WithoutListenerNothingIsSentAndTheCommandStays) {
    box->setActionListener(nullptr);
    box->show("Saved.", "SAVED");
    // With nobody to tell, the click must not use the command up. The listener set afterwards
    // still receives "SAVED" on the next click.
    click();
    EXPECT_EQ(box->getActionCommand(), std::optional<std::string>("SAVED"));
    Listener other;
    box->setActionListener(&other);
    click();
    ASSERT_EQ(other.events.size(), 1u);
    EXPECT_EQ(other.events[0].command, std::optional<std::string>("SAVED"));
    EXPECT_TRUE(listener.events.empty());
}

TEST_F(MessageBoxAnimationTest, ListenerMayShowTheNextMessage) {
    listener.during = [this] {
        // The size check limits this to the first answer; without it the second click would show
        // the message again.
        if (listener.events.size() == 1) box->show("Second.", "NEXT");
    };
    box->show("First.", "FIRST");
    click();
    EXPECT_EQ(box->getText(), std::optional<std::string>("Second."));
    // The box has to clear its command before it calls the listener. If it cleared it afterwards,
    // the "NEXT" set inside the call would be wiped and the second click would carry no command.
    EXPECT_EQ(box->getActionCommand(), std::optional<std::string>("NEXT"));
    click();
    ASSERT_EQ(listener.events.size(), 2u);
    EXPECT_EQ(listener.events[1].command, std::optional<std::string>("NEXT"));
}

TEST_F(MessageBoxAnimationTest, NeverDraggedButClosedByEscape) {
    auto parent = std::make_shared<LayerAnimation>(0, 0, 640, 480);
    auto other = std::make_shared<LayerAnimation>(0, 0, 1, 1);
    // The box goes in first and so has index 0. Still finding it there after the press shows that
    // pressing it did not reorder the siblings.
    parent->addChild(box);
    parent->addChild(other);
    box->setMovable(true);
    MouseEvent press(MouseEvent::MOUSE_PRESSED, nullptr, 0, 0, 5, 5, 1, false, MouseEvent::BUTTON1);
    MouseEvent drag(MouseEvent::MOUSE_DRAGGED, nullptr, 0, 0, 50, 50, 1, false, MouseEvent::BUTTON1);
    box->handleMouseEvent(press);
    box->handleMouseEvent(drag);
    // The pointer moved by (45, 45) with the button held, yet the box stays put although
    // setMovable(true) was called.
    EXPECT_EQ(box->getLocation(), QPoint(40, 30));
    EXPECT_EQ(parent->getChild(0), box);

    box->show("Bye.", "BYE");
    box->setEnabled(true);
    box->setClosable(true);
    KeyEvent escape(KeyEvent::KEY_PRESSED, nullptr, 0, 0, KeyEvent::VK_ESCAPE, u'\x1b');
    // The key goes to the box itself here, not to the button, and the box has been made closable.
    // In the traversal test Escape went to the button and had no effect.
    box->handleKeyEvent(escape);
    EXPECT_FALSE(box->isVisible());
    // Closing by Escape hides the box without sending an answer, so a listener that waits for one
    // is not told.
    EXPECT_TRUE(listener.events.empty());
}

TEST_F(MessageBoxAnimationTest, DrawsTheWindowFrame) {
    const QImage canvas = render(*box, 200, 120);
    EXPECT_EQ(canvas.pixel(0, 0), qRgba(0, 0, 77, 255));
    // Red and green 29 match the last column and row of the 30 x 30 picture, so its far corner
    // lands on the far corner of the 200 x 120 box.
    EXPECT_EQ(canvas.pixel(199, 119), qRgba(29, 29, 77, 255));
    EXPECT_NE(files.log().find("WindowAnimation.update: buffer created"), std::string::npos);
}

TEST_F(MessageBoxAnimationTest, MissingPicturesFailConstruction) {
    // The other pictures exist in each call, so the one missing name accounts for the exception.
    // The window and button pictures are required, unlike the scroll-bar picture.
    EXPECT_THROW(MessageBoxAnimation::create("none.png", 0, 0, 10, 10, std::string("bar.png"), 0, 0, 5, 5,
                                             "button.png", 0, 0, 5, nullptr),
                 std::runtime_error);
    EXPECT_THROW(MessageBoxAnimation::create("window.png", 0, 0, 10, 10, std::string("bar.png"), 0, 0, 5, 5,
                                             "none.png", 0, 0, 5, nullptr),
                 std::runtime_error);
}

// A scroll-bar picture that cannot be loaded gives a text area without bars, and the box works.
TEST_F(MessageBoxAnimationTest, MissingScrollBarPictureGivesATextAreaWithoutBars) {
    auto plain = MessageBoxAnimation::create("window.png", 0, 0, 200, 120, std::string("none.png"), 10, 10,
                                             180, 70, "button.png", 70, 85, 60, &listener);
    auto area = std::dynamic_pointer_cast<TextAreaAnimation>(plain->getChild(0));
    ASSERT_TRUE(area);
    EXPECT_EQ(area->getScrollBar(), TextAreaAnimation::NO_BARS);
    EXPECT_EQ(area->getScrollBarImage(), nullptr);
    plain->show("Saved.", "SAVED");
    EXPECT_EQ(plain->getText(), std::optional<std::string>("Saved."));
    // Points the fixture's button at the new box, so that click() drives this box rather than the
    // one from SetUp.
    button = plain->getFocusTarget();
    click();
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].command, std::optional<std::string>("SAVED"));
}

// As a program uses the box, through the running engine and its canvas's own input handlers: a child of
// the box holds the focus when the box is removed from the tree and dropped, by its listener answering
// "Okay" (typed or clicked) or by the program. The engine keeps the focused child, and Enter and a click
// still reach it, but never the box that is gone.
TEST_F(MessageBoxAnimationTest, BoxDroppedWhileItsChildHoldsTheFocusIsNeverCalledAgain) {
    // The ways the box goes: from inside its own listener call, after a key or after a click, or
    // from outside by a plain removal.
    enum class Drop { OnOkayTyped, OnOkayClicked, ByTheProgram };
    const struct {
        const char* name;
        int32_t focused;  // child index: 0 the text area, 1 "Okay"
        Drop drop;
        size_t answers;  // events the listener gets in all
    } cases[] = {{"Enter on Okay", 1, Drop::OnOkayTyped, 1},
                 {"click on Okay", 1, Drop::OnOkayClicked, 1},
                 {"Okay focused, dropped by the program", 1, Drop::ByTheProgram, 0},
                 {"text area focused, dropped by the program", 0, Drop::ByTheProgram, 0}};
    // One engine serves all four cases, so each case also starts with what the case before it left
    // behind.
    kavro::gfx::Sequencer engine(400, 300);
    auto root = std::make_shared<LayerAnimation>(0, 0, 400, 300);
    root->setVisible(true);
    engine.setRoot(root);
    engine.setSleepTime(1);
    // From here the engine runs by itself, so the test holds the engine lock whenever it changes
    // the tree.
    engine.start();
    // The canvas's handlers, as the toolkit calls them. "Okay" lies at (110, 115) to (170, 135).
    auto enter = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
        // sendEvent delivers at once and returns when the handler has finished, so the results can
        // be checked right after the call.
        QCoreApplication::sendEvent(&engine, &press);
        QCoreApplication::sendEvent(&engine, &release);
    };
    auto clickOkay = [&] {
        const QPointF at(115, 120);
        QMouseEvent press(QEvent::MouseButtonPress, at, engine.mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // For a release, Qt lists the buttons still held afterwards, so that argument is NoButton,
        // unlike in the press.
        QMouseEvent release(QEvent::MouseButtonRelease, at, engine.mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&engine, &press);
        QCoreApplication::sendEvent(&engine, &release);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner block, so it outlives the box that holds its address.
        Listener answers;
        std::weak_ptr<MessageBoxAnimation> gone;
        {
            std::lock_guard guard(engine.getEngineLock());
            auto shown = MessageBoxAnimation::create("window.png", 40, 30, 200, 120, std::string("bar.png"),
                                                     10, 10, 180, 70, "button.png", 70, 85, 60, &answers);
            // A weak pointer lets the test see the box go without keeping it alive.
            gone = shown;
            root->addChild(shown);
            shown->setEnabled(true);
            shown->show("Bye.", "BYE");
            engine.requestFocus(shown->getChild(c.focused));
            // The box lives in the tree alone from here on.
            answers.during = [&] { root->removeChild(gone.lock()); };
        }
        if (c.drop == Drop::OnOkayTyped) enter();
        if (c.drop == Drop::OnOkayClicked) clickOkay();
        if (c.drop == Drop::ByTheProgram) {
            std::lock_guard guard(engine.getEngineLock());
            root->removeChild(gone.lock());
        }
        // Fails if anything still owns the box, which would make the checks below meaningless.
        ASSERT_TRUE(gone.expired()) << "the box is gone";
        const std::shared_ptr<kavro::gfx::Animation> focused = engine.getFocusOwner();
        ASSERT_NE(focused, nullptr) << "the engine keeps the focus owner";
        enter();
        clickOkay();
        enter();
        // The three further inputs must not add an answer: the count stays at 1 where "Okay"
        // caused the drop and at 0 where the program removed the box.
        EXPECT_EQ(answers.events.size(), c.answers);
        EXPECT_EQ(engine.getFocusOwner(), focused);
    }
    // Ends the engine's loop before root and the engine go out of scope.
    engine.setRunning(false);
}

// Which listener forms a widget takes. A shared pointer given to setActionListener does not compile (it
// used to convert to the weakly held form and the listener was gone at once); the weak form has a name of
// its own and refuses a temporary.
template <class Widget, class Argument>
concept TakesListener = requires(Widget& w) {
    // declval of a plain type stands for a temporary, and declval of a reference type for a named
    // variable. This is how the checks below tell a temporary shared pointer from one the caller
    // keeps.
    w.setActionListener(std::declval<Argument>());
};
template <class Widget, class Argument>
concept TakesWeakListener = requires(Widget& w) {
    w.setWeakActionListener(std::declval<Argument>());
};

// True if the plain setter takes a bare pointer and refuses shared and weak ones, while the weak
// setter takes a weak pointer or a named shared pointer. A temporary shared pointer is refused
// because it may be the last owner, which would leave the listener dead after the call. A change
// to these overloads stops the build instead of failing a test run.
template <class Widget>
constexpr bool listenerFormsAreSafe() {
    return TakesListener<Widget, Listener*> && !TakesListener<Widget, std::shared_ptr<Listener>> &&
           !TakesListener<Widget, std::shared_ptr<Listener>&> &&
           !TakesListener<Widget, std::weak_ptr<ActionListener>> &&
           TakesWeakListener<Widget, std::weak_ptr<ActionListener>> &&
           TakesWeakListener<Widget, std::shared_ptr<Listener>&> &&
           !TakesWeakListener<Widget, std::shared_ptr<Listener>> &&
           !TakesWeakListener<Widget, std::shared_ptr<ActionListener>>;
}
static_assert(listenerFormsAreSafe<ButtonAnimation>());
static_assert(listenerFormsAreSafe<TextAreaAnimation>());

// The weakly held listener of the box's children: called while its owner keeps it, then nobody.
TEST_F(MessageBoxAnimationTest, WeaklyHeldListenerIsCalledWhileItsOwnerKeepsIt) {
    auto area = std::dynamic_pointer_cast<TextAreaAnimation>(box->getChild(0));
    ASSERT_TRUE(area);
    // Gives the box a command to send, so the last check would notice if a click still reached it.
    box->show("Saved.", "SAVED");
    auto held = std::make_shared<Listener>();
    // Replaces the box as the button's listener, so clicks from here on no longer pass through the
    // box.
    button->setWeakActionListener(held);
    area->setWeakActionListener(held);
    EXPECT_EQ(button->getActionListener(), held.get());
    EXPECT_EQ(area->getActionListener(), held.get());
    click();
    EXPECT_EQ(held->events.size(), 1u);
    // Drops the last owner. The widgets are not told; their getters report null once the listener
    // has gone, and the next click must be harmless.
    held.reset();
    EXPECT_EQ(button->getActionListener(), nullptr);
    EXPECT_EQ(area->getActionListener(), nullptr);
    click();
    EXPECT_TRUE(listener.events.empty()) << "the box is no longer the listener";
}

}  // namespace
