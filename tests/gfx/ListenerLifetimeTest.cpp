// A listener that takes another one off the engine or an element while an event is being dispatched, and
// destroys it at once: the one taken off is not called for that event any more (under the sanitizers a call
// would be a use after free), the first one goes on being called. One table over every kind of listener,
// each dispatched through the operation the engine or a program uses.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>

#include "EngineTestSupport.h"
#include "kavro/gfx/AnimationEvent.h"
#include "kavro/gfx/AnimationListener.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/InputListener.h"
#include "kavro/gfx/MouseCursor.h"
#include "kavro/gfx/MouseCursorListener.h"
#include "kavro/gfx/RedrawListener.h"
#include "kavro/gfx/Sequencer.h"

using namespace enginetest;
using kavro::gfx::AnimationEvent;
using kavro::gfx::AnimationListener;
using kavro::gfx::ImageManager;
using kavro::gfx::InputListener;
using kavro::gfx::MouseCursor;
using kavro::gfx::MouseCursorEvent;
using kavro::gfx::MouseCursorListener;
using kavro::gfx::RedrawEvent;
using kavro::gfx::RedrawListener;
using kavro::gfx::Sequencer;

namespace {

// The clock is built with this time, and the same value stamps the events and goes to frame(), so
// the two dispatches of a test happen at one and the same instant.
constexpr int64_t T = 4'000'000;

// Listens to everything; every call is counted in calls and then runs onEvent.
struct AnyListener : InputListener, AnimationListener, RedrawListener, MouseCursorListener {
    explicit AnyListener(int* calls) : calls(calls) {}
    void handleKeyEvent(KeyEvent&, Animation&) override { heard(); }
    void handleMouseEvent(MouseEvent&, Animation&) override { heard(); }
    void handleFocusEvent(FocusEvent&, Animation&) override { heard(); }
    void handleAnimationEvent(const AnimationEvent&) override { heard(); }
    void handleRedrawEvent(const RedrawEvent&) override { heard(); }
    void handleMouseCursorEvent(const MouseCursorEvent&) override { heard(); }
    // The count goes up before onEvent runs, so a call is recorded even if the handler changes the
    // listener list. The counter lives outside the listener because the test reads it after the
    // listener has been destroyed.
    void heard() {
        ++*calls;
        if (onEvent) onEvent();
    }
    int* calls;
    std::function<void()> onEvent;
};

// Declared ahead because the two types need each other: the functions of a case take the fixture,
// and the fixture is parameterized by the case.
class ListenerLifetimeTest;

// The test runs dispatch twice, so it must reach the listeners again on the second run; an
// operation that does nothing when repeated would fail the later check.
struct ListenerCase {
    const char* name;
    std::function<void(ListenerLifetimeTest&, AnyListener*)> add;
    std::function<void(ListenerLifetimeTest&, AnyListener*)> remove;
    std::function<void(ListenerLifetimeTest&)> dispatch;
};

// Test logs name a case by its name.
void PrintTo(const ListenerCase& c, std::ostream* os) {
    *os << c.name;
}

// The members are public because the functions and lambdas of the case table, which stand outside
// the class, work on them directly.
class ListenerLifetimeTest : public ::testing::TestWithParam<ListenerCase> {
  public:
    // The element covers only 20 x 20 of the 40 x 40 canvas, so the pointer case can move outside
    // it. Focus is requested here, before a listener is added, so that the key case has a focus
    // owner from the start.
    void SetUp() override {
        element->setBounds(0, 0, 20, 20);
        element->setVisible(true);
        element->setClickable(true);
        element->setFocusable(true);
        engine.setRoot(element);
        engine.requestFocus(element);
    }
    FrozenClock clock{T};
    Sequencer engine{40, 40};
    std::shared_ptr<Probe> element = probe("E");
    // Setting the cursor that is already current is not reported, so two are needed: turn makes
    // the first dispatch set cursors[0] and the second cursors[1], a real change each time.
    std::shared_ptr<MouseCursor> cursors[2] = {
        std::make_shared<MouseCursor>(ImageManager::createImage(2, 2), 0, 0),
        std::make_shared<MouseCursor>(ImageManager::createImage(2, 2), 0, 0)};
    int turn = 0;
};

void addInput(ListenerLifetimeTest& t, AnyListener* l) {
    t.element->addInputListener(l);
}
void removeInput(ListenerLifetimeTest& t, AnyListener* l) {
    t.element->removeInputListener(l);
}

const ListenerCase cases[] = {
    {"KeyToTheFocusOwner", addInput, removeInput,
     [](ListenerLifetimeTest& t) {
         KeyEvent key(KeyEvent::KEY_PRESSED, &t.engine, T, 0, KeyEvent::VK_A, u'a');
         t.engine.keyPressed(key);
     }},
    {"PointerMoveAndEntered", addInput, removeInput,
     [](ListenerLifetimeTest& t) {
         // (30, 30) lies outside the element and (5, 5) inside it. Going out first makes the
         // second move an entry on every dispatch, not only on the first one.
         MouseEvent away(MouseEvent::MOUSE_MOVED, &t.engine, T, 0, 30, 30, 0, false, 0);
         t.engine.mouseMoved(away);
         MouseEvent move(MouseEvent::MOUSE_MOVED, &t.engine, T, 0, 5, 5, 0, false, 0);
         t.engine.mouseMoved(move);
     }},
    {"FocusRequested", addInput, removeInput,
     [](ListenerLifetimeTest& t) { t.engine.requestFocus(t.element); }},
    {"AnimationEvent", [](ListenerLifetimeTest& t, AnyListener* l) { t.element->addAnimationListener(l); },
     [](ListenerLifetimeTest& t, AnyListener* l) { t.element->removeAnimationListener(l); },
     [](ListenerLifetimeTest& t) {
         t.element->processAnimationEvent(AnimationEvent(AnimationEvent::ANIMATION_LOOPED, t.element.get()));
     }},
    {"RedrawAfterAFrame", [](ListenerLifetimeTest& t, AnyListener* l) { t.engine.addRedrawListener(l); },
     [](ListenerLifetimeTest& t, AnyListener* l) { t.engine.removeRedrawListener(l); },
     [](ListenerLifetimeTest& t) { ASSERT_TRUE(t.engine.frame(T)); }},
    {"CursorChanged", [](ListenerLifetimeTest& t, AnyListener* l) { t.engine.addMouseCursorListener(l); },
     [](ListenerLifetimeTest& t, AnyListener* l) { t.engine.removeMouseCursorListener(l); },
     [](ListenerLifetimeTest& t) { t.engine.setMouseCursor(t.cursors[t.turn++ % 2]); }},
};

// The first listener must be added before the second: the expected count of zero holds only if the
// first is called, and takes the second off, before the second one's turn comes.
TEST_P(ListenerLifetimeTest, RemovedAndDestroyedDuringADispatchIsNotCalled) {
    const ListenerCase& c = GetParam();
    int firstCalls = 0;
    int secondCalls = 0;
    AnyListener first(&firstCalls);
    auto second = std::make_unique<AnyListener>(&secondCalls);
    // The handler may run several times in one dispatch. The first run takes the second listener
    // off while its pointer is still valid and only then destroys it; later runs find second empty
    // and return.
    first.onEvent = [&] {
        if (!second) return;
        c.remove(*this, second.get());
        second.reset();
    };
    c.add(*this, &first);
    c.add(*this, second.get());
    c.dispatch(*this);
    // At least one and not exactly one, since a single dispatch can bring several events, such as
    // a move and an entry.
    EXPECT_GE(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    const int before = firstCalls;
    // A second round shows that the list still works after it was changed in the middle of a
    // dispatch.
    c.dispatch(*this);
    EXPECT_GT(firstCalls, before);
    // The first listener is a local, while the engine and the element belong to the fixture and
    // outlive it, so it has to be taken off before the body ends.
    c.remove(*this, &first);
}

// GoogleTest puts the returned name into the test's name, so each case name must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, ListenerLifetimeTest, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
