/*
 * Exercises the element tree behind Probe through its public calls: a ring of children held by a
 * parent, geometry and display setters, and event dispatch to listeners. The tests build small
 * trees from fresh probes, change them, then compare the child order as text such as "A,B,C", or a
 * log that probes and listeners append to in call order. Table-driven tests state the index and
 * range rules row by row. Ownership is checked through weak pointers, because a parent shares
 * ownership of its children and a removal must give up just that share.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "EngineTestSupport.h"
#include "kavro/gfx/AnimationEvent.h"
#include "kavro/gfx/AnimationListener.h"
#include "kavro/gfx/InputListener.h"

using namespace enginetest;
using kavro::gfx::AnimationEvent;

namespace {

class AnimationTest : public ::testing::Test {
  protected:
    // Runs before each test and is also called by hand inside table loops. It makes new elements
    // instead of reusing the old ones, because used elements carry parent and neighbour links that
    // would leak from one row into the next. Nothing is linked yet when it returns.
    void SetUp() override {
        parent = probe("P");
        a = probe("A");
        b = probe("B");
        c = probe("C");
        d = probe("D");
    }
    void addABC() {
        parent->addChild(a);
        parent->addChild(b);
        parent->addChild(c);
    }
    std::shared_ptr<Probe> parent, a, b, c, d;
};

TEST_F(AnimationTest, NewElementHasTheInitialValues) {
    auto e = probe("e");
    EXPECT_FALSE(e->isVisible());
    EXPECT_FALSE(e->isEnabled());
    EXPECT_FALSE(e->isFocusable());
    EXPECT_FALSE(e->isClickable());
    EXPECT_EQ(e->getBounds(), QRect(0, 0, 0, 0));
    EXPECT_EQ(e->getScaleX(), 1.0);
    EXPECT_EQ(e->getScaleY(), 1.0);
    EXPECT_EQ(e->getPivotX(), 0.0);
    EXPECT_EQ(e->getOpacity(), 1.0);
    EXPECT_EQ(e->getAngle(), 0);
    EXPECT_EQ(e->getChild(), nullptr);
    EXPECT_EQ(e->getParent(), nullptr);
    // The sibling list is circular, so a lone element is its own next and previous neighbour, not
    // null.
    EXPECT_EQ(e->getNext(), e);
    EXPECT_EQ(e->getPrev(), e);
    EXPECT_EQ(e->countChildren(), 0);
    EXPECT_EQ(e->getDepth(), 0);
    EXPECT_EQ(e->getCursor(), nullptr);
    EXPECT_EQ(Animation::FOCUS_TRAVERSE_FORWARD, "FOCUS_TRAVERSE_FORWARD");
    EXPECT_EQ(Animation::FOCUS_TRAVERSE_BACKWARD, "FOCUS_TRAVERSE_BACKWARD");
    EXPECT_EQ(Animation::FOCUS_TRAVERSE_ESCAPE, "FOCUS_TRAVERSE_ESCAPE");
    EXPECT_EQ(Animation::FOCUS_TRAVERSE_SELECT, "FOCUS_TRAVERSE_SELECT");
}

TEST_F(AnimationTest, TextForm) {
    a->setBounds(10, 20, 30, 40);
    EXPECT_EQ(a->toString(), "A [10,20,30,40]");
    // A name is optional. The text form prints "null" for a missing one, which differs from an
    // element really named "null" as far as lookups go.
    a->setName(std::nullopt);
    EXPECT_EQ(a->toString(), "null [10,20,30,40]");
}

// Negative indices count back from the end: with three children, -1 is C and -3 is A, while -4 and
// 3 fall outside and give null. Positions do not wrap round the ring, and the INT_MIN and INT_MAX
// rows cover the extremes of the index type.
TEST_F(AnimationTest, ChildByPosition) {
    EXPECT_EQ(parent->getChild(0), nullptr);
    EXPECT_EQ(parent->getChild(-1), nullptr);
    parent->addChild(a);
    EXPECT_EQ(parent->getLastChild(), a);
    parent->addChild(b);
    parent->addChild(c);
    const struct {
        int32_t index;
        std::shared_ptr<Probe> expected;
    } cases[] = {{0, a},  {1, b},  {2, c},        {3, nullptr},       {-1, c},
                 {-2, b}, {-3, a}, {-4, nullptr}, {INT_MIN, nullptr}, {INT_MAX, nullptr}};
    for (const auto& k : cases) EXPECT_EQ(parent->getChild(k.index), k.expected) << k.index;
    EXPECT_EQ(ringOf(*parent), "A,B,C");
}

// Unlike lookup, insertion does not count negative positions from the end: anything below zero or
// past the last child appends. So -1 gives "A,B,C,D", not "A,B,D,C".
TEST_F(AnimationTest, InsertionPositions) {
    const struct {
        int32_t index;
        const char* ring;
    } cases[] = {{0, "D,A,B,C"},  {1, "A,D,B,C"},  {2, "A,B,D,C"},  {3, "A,B,C,D"},
                 {99, "A,B,C,D"}, {-1, "A,B,C,D"}, {-5, "A,B,C,D"}, {INT_MIN, "A,B,C,D"}};
    for (const auto& k : cases) {
        // Each row needs an untouched ring of three, so the fixture is rebuilt before the
        // insertion.
        SetUp();
        addABC();
        parent->addChild(d, k.index);
        EXPECT_EQ(ringOf(*parent), k.ring) << k.index;
        EXPECT_EQ(d->getParent(), parent);
    }
}

TEST_F(AnimationTest, RemovalKeepsTheParentLinkAndTheRingWhole) {
    addABC();
    parent->removeChild(a);
    EXPECT_EQ(ringOf(*parent), "B,C");
    EXPECT_EQ(parent->getChild(), b);
    // Removal takes the element out of the ring but leaves its parent link in place, so
    // getParent() alone does not prove membership; hasChild() or the ring does.
    EXPECT_EQ(a->getParent(), parent);
    // A second removal of the removed element must not relink its stale neighbours.
    parent->removeChild(a);
    EXPECT_EQ(ringOf(*parent), "B,C");
    // Neither null nor a child of another element (which keeps its place there) is a child.
    a->addChild(d);
    parent->removeChild(d);
    // The cast selects the pointer overload, as removeChild also accepts names and indices.
    parent->removeChild(static_cast<Animation*>(nullptr));
    EXPECT_FALSE(parent->hasChild(d.get()));
    EXPECT_EQ(ringOf(*parent), "B,C");
    EXPECT_EQ(ringOf(*a), "D");
    // Shrinks the ring to one child and then to none, where the parent's link to its first child
    // has to become null. Removing from an empty parent returns null.
    parent->removeChild(c);
    EXPECT_EQ(ringOf(*parent), "B");
    EXPECT_EQ(parent->removeFirstChild(), b);
    EXPECT_EQ(parent->getChild(), nullptr);
    EXPECT_EQ(parent->countChildren(), 0);
    EXPECT_EQ(parent->removeLastChild(), nullptr);
}

TEST_F(AnimationTest, RemovalByNameAndIndex) {
    addABC();
    auto unnamed = std::make_shared<Probe>("x");
    unnamed->setName(std::nullopt);
    parent->addChild(unnamed);
    // An unnamed child prints as "null" but must not be matched by that text, either in removal or
    // in search.
    EXPECT_EQ(parent->removeChild(std::string("null")), nullptr);
    EXPECT_EQ(parent->findChild("null"), nullptr);
    EXPECT_EQ(parent->removeChild(std::string("B")), b);
    // By now the ring is A, C and the unnamed child, so -1 picks the unnamed one. Index 5 is out
    // of range, returns null and removes nothing.
    EXPECT_EQ(parent->removeChild(-1), unnamed);
    EXPECT_EQ(parent->removeChild(5), nullptr);
    EXPECT_EQ(ringOf(*parent), "A,C");
    EXPECT_EQ(parent->findChild("C"), c);
    EXPECT_EQ(parent->findChild("c"), nullptr);
}

TEST_F(AnimationTest, RemovedElementSurvivesWhileHeld) {
    std::weak_ptr<Probe> watch = a;
    parent->addChild(a);
    a.reset();
    EXPECT_FALSE(watch.expired());  // the parent holds it
    // The returned pointer takes over as the sole owner, which is why the element outlives its
    // removal until that pointer is reset.
    auto removed = parent->removeChild(0);
    EXPECT_FALSE(watch.expired());
    removed.reset();
    EXPECT_TRUE(watch.expired());
}

// Whatever the order of removals, each one drops the parent's own reference to that child and to no other.
TEST_F(AnimationTest, EachRemovalReleasesTheRemovedChildAlone) {
    std::vector<std::weak_ptr<Animation>> watch;
    // The local pointer goes out of scope on each pass, leaving the parent as the only owner, so a
    // weak pointer expires exactly when the parent lets go.
    for (const char* name : {"0", "1", "2", "3", "4"}) {
        auto e = probe(name);
        parent->addChild(e);
        watch.push_back(e);
    }
    const struct {
        const char* removed;
        size_t index;
        const char* ring;
    } steps[] = {{"0", 0, "1,2,3,4"}, {"4", 4, "1,2,3"}, {"2", 2, "1,3"}, {"1", 1, "3"}, {"3", 3, ""}};
    std::vector<bool> gone(watch.size(), false);
    for (const auto& step : steps) {
        parent->removeChild(std::string(step.removed));
        gone[step.index] = true;
        EXPECT_EQ(ringOf(*parent), step.ring) << step.removed;
        // Checks all five elements after each step, so both a reference kept too long and one
        // dropped from the wrong child show up.
        for (size_t i = 0; i < watch.size(); ++i) EXPECT_EQ(watch[i].expired(), gone[i]) << step.removed << i;
    }
}

TEST_F(AnimationTest, AddingAnElementStillInARingMovesIt) {
    auto other = probe("O");
    addABC();
    // An element can sit in one ring at a time, so adding B elsewhere first takes it out of its
    // former parent's ring.
    other->addChild(b);
    EXPECT_EQ(ringOf(*parent), "A,C");
    EXPECT_EQ(ringOf(*other), "B");
    parent->addChild(a);  // added twice to the same parent: moved to the end
    EXPECT_EQ(ringOf(*parent), "C,A");
}

TEST_F(AnimationTest, CyclesAreRefused) {
    parent->addChild(a);
    a->addChild(b);
    // The chain is P, A, B, so putting P under B would close a loop, and an element under itself
    // is the shortest loop. Both calls leave the tree as it was: A still has one child and B stays
    // at depth 2.
    b->addChild(parent);
    a->addChild(a);
    EXPECT_EQ(parent->getParent(), nullptr);
    EXPECT_EQ(a->countChildren(), 1);
    EXPECT_EQ(b->getDepth(), 2);
}

// Only rings that really hold an element make a cycle: a parent link left behind by a removal (or by a move
// to another parent) does not stop a later insertion.
TEST_F(AnimationTest, InsertionsAfterRemovalsFollowOnlyRealParents) {
    struct Case {
        const char* name;
        std::function<void(Probe& g, Probe& p, Probe& a, Probe& q)> before;
        bool accepted;  // whether a.addChild(g or p) links it
        bool addGrandparent;
    };
    const Case cases[] = {
        {"parent removed its child, child adopts the parent",
         [](Probe&, Probe& p, Probe& a, Probe&) { p.removeChild(&a); }, true, false},
        {"child moved to another parent adopts the old one",
         [](Probe&, Probe&, Probe& a, Probe& q) { q.addChild(a.shared_from_this()); }, true, false},
        {"grandparent removed the parent, grandchild adopts the grandparent",
         [](Probe& g, Probe& p, Probe&, Probe&) { g.removeChild(&p); }, true, true},
        {"removed and added again: the parent holds it",
         [](Probe&, Probe& p, Probe& a, Probe&) {
             p.removeChild(&a);
             p.addChild(a.shared_from_this());
         },
         false, false},
        {"still held: the grandparent is an ancestor", [](Probe&, Probe&, Probe&, Probe&) {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = probe("G"), p = probe("P"), a = probe("A"), q = probe("Q");
        g->addChild(p);
        p->addChild(a);
        c.before(*g, *p, *a, *q);
        // The ancestor to insert is P or G depending on the row; in both cases it was above A
        // before the row's own step ran.
        const std::shared_ptr<Probe> added = c.addGrandparent ? g : p;
        a->addChild(added);
        if (c.accepted) {
            EXPECT_EQ(ringOf(*a), added->getName().value());
            EXPECT_EQ(added->getParent(), a);
        } else {
            EXPECT_EQ(a->countChildren(), 0);
            // A refused insertion must not touch the candidate's parent link either.
            EXPECT_NE(added->getParent(), a);
        }
    }
}

// Covers distant pairs, adjacent pairs and a ring of two, where each element is the other's
// neighbour on both sides. Here -1 means the last child, so (-1, 0) gives the same ring as (0, 3).
// Equal indices or one out of range change nothing.
TEST_F(AnimationTest, SwapTable) {
    const struct {
        int count;
        int32_t i;
        int32_t j;
        const char* ring;
    } cases[] = {{3, 0, 2, "C,B,A"},   {2, 0, 1, "B,A"},     {4, 1, 2, "A,C,B,D"}, {4, 0, 3, "D,B,C,A"},
                 {4, 2, 2, "A,B,C,D"}, {4, 0, 9, "A,B,C,D"}, {4, -1, 0, "D,B,C,A"}};
    for (const auto& k : cases) {
        SetUp();
        std::shared_ptr<Probe> all[] = {a, b, c, d};
        for (int n = 0; n < k.count; ++n) parent->addChild(all[n]);
        parent->swapChildren(k.i, k.j);
        EXPECT_EQ(ringOf(*parent), k.ring) << k.i << "," << k.j;
        // Swapping position 0 must also move the parent's link to its first child, otherwise the
        // ring would be read from the wrong start.
        EXPECT_EQ(parent->getChild()->getName().value(), std::string(1, k.ring[0]));
    }
}

TEST_F(AnimationTest, SwapByElementChecksMembership) {
    addABC();
    // D is not a child of this parent, so the swap is ignored as a whole.
    parent->swapChildren(a, d);
    EXPECT_EQ(ringOf(*parent), "A,B,C");
    parent->swapChildren(c, a);
    EXPECT_EQ(ringOf(*parent), "C,B,A");
    parent->swapChildren(b, b);
    EXPECT_EQ(ringOf(*parent), "C,B,A");
}

TEST_F(AnimationTest, SetterRules) {
    const struct {
        int32_t in;
        int32_t stored;
    } angles[] = {{720, 0}, {-90, 270}, {-360, 360}, {359, 359}, {360, 0}, {INT_MIN, 232}, {-1, 359}};
    for (const auto& k : angles) {
        a->setAngle(k.in);
        EXPECT_EQ(a->getAngle(), k.stored) << k.in;
    }
    // Negative scales are stored as zero, while pivots and opacities outside 0 to 1 are ignored
    // and the previous value stays.
    a->setScale(-2);
    EXPECT_EQ(a->getScaleX(), 0.0);
    EXPECT_EQ(a->getScaleY(), 0.0);
    a->setScale(3.5, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(a->getScaleX(), 3.5);
    EXPECT_EQ(a->getScaleY(), 0.0);
    a->setPivot(0.25);
    a->setPivot(1.5);
    EXPECT_EQ(a->getPivotX(), 0.25);
    // The two axes are judged separately: 0.5 is accepted for X although 2.0 is rejected for Y,
    // which keeps its earlier 0.25.
    a->setPivot(0.5, 2.0);
    EXPECT_EQ(a->getPivotX(), 0.5);
    EXPECT_EQ(a->getPivotY(), 0.25);
    a->setPivotY(std::nan(""));
    EXPECT_EQ(a->getPivotY(), 0.25);
    for (double ignored : {-0.1, 1.1, std::nan("")}) {
        // Resetting to 0.5 first tells ignoring from clamping, since a clamped value would read
        // 0.0 or 1.0.
        a->setOpacity(0.5);
        a->setOpacity(ignored);
        EXPECT_EQ(a->getOpacity(), 0.5);
    }
    a->setOpacity(0.0);
    EXPECT_EQ(a->getOpacity(), 0.0);
    a->setOpacity(1.0);
    EXPECT_EQ(a->getOpacity(), 1.0);
}

// Every geometry setter ends in setBounds(x, y, w, h).
TEST_F(AnimationTest, GeometrySettersFunnelIntoSetBounds) {
    struct Counting : Probe {
        using Probe::Probe;
        int calls = 0;
        void setBounds(int32_t x, int32_t y, int32_t w, int32_t h) override {
            ++calls;
            Probe::setBounds(x, y, w, h);
        }
        using Probe::setBounds;
    };
    auto e = std::make_shared<Counting>("e");
    e->setX(1);
    e->setY(2);
    e->setWidth(3);
    e->setHeight(4);
    e->setLocation(5, 6);
    e->setSize(7, 8);
    e->setBounds(QRect(9, 10, 11, 12));
    EXPECT_EQ(e->calls, 7);
    EXPECT_EQ(e->getBounds(), QRect(9, 10, 11, 12));
    // Right and bottom are exclusive edges, position plus size: 9 + 11 = 20 and 10 + 12 = 22.
    // QRect's own right() would give 19.
    EXPECT_EQ(e->getRight(), 20);
    EXPECT_EQ(e->getBottom(), 22);
}

// Locations and angles add up along the parent chain, while opacities and scales multiply. The
// parent's scale of 0.5 does not shrink the child's offset, so X is 10 + 5 = 15. The absolute
// angle is not wrapped: 300 + 100 stays 400.
TEST_F(AnimationTest, AbsoluteValues) {
    parent->setLocation(10, 20);
    parent->setOpacity(0.5);
    parent->setAngle(300);
    parent->setScale(0.5);
    parent->addChild(a);
    a->setLocation(5, 5);
    a->setOpacity(0.5);
    a->setAngle(100);
    a->setScale(0.5, 2.0);
    EXPECT_EQ(a->getAbsoluteX(), 15);
    EXPECT_EQ(a->getAbsoluteY(), 25);
    EXPECT_DOUBLE_EQ(a->getAbsoluteOpacity(), 0.25);
    EXPECT_EQ(a->getAbsoluteAngle(), 400);
    EXPECT_DOUBLE_EQ(a->getAbsoluteScaleX(), 0.25);
    EXPECT_DOUBLE_EQ(a->getAbsoluteScaleY(), 1.0);
    EXPECT_EQ(a->getDepth(), 1);
}

TEST_F(AnimationTest, DeepFlagsCallDescendantsInPreOrder) {
    std::vector<std::string> log;
    auto root = probe("R", &log);
    auto x = probe("X", &log), y = probe("Y", &log), xx = probe("XX", &log);
    root->addChild(x);
    root->addChild(y);
    x->addChild(xx);
    // Recording is switched on after the tree is built, so the log holds just the calls made by
    // the deep setters.
    for (auto* e : {root.get(), x.get(), y.get(), xx.get()}) e->recordFlags = true;
    root->setEnabled(true, true);
    // A parent comes before its children, and X's subtree is finished before Y. The root's own
    // flag changes without an entry in the log.
    EXPECT_EQ(joined(log), "X:setEnabled=1 XX:setEnabled=1 Y:setEnabled=1");
    EXPECT_TRUE(root->isEnabled());
    EXPECT_TRUE(xx->isEnabled());
    log.clear();
    root->setVisible(true, false);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(root->isVisible());
    EXPECT_FALSE(x->isVisible());
    root->setVisible(true, true);
    EXPECT_EQ(joined(log), "X:setVisible=1 XX:setVisible=1 Y:setVisible=1");
}

// Writes one entry per event into a log shared with the probes, which makes the relative order of
// handlers visible. The log is borrowed and has to outlive the listener. The optional onEvent hook
// runs for key events, after the entry is written, so a test can change the registrations in the
// middle of a dispatch.
struct RecordingListener : kavro::gfx::InputListener, kavro::gfx::AnimationListener {
    std::vector<std::string>* log;
    std::string name;
    std::function<void()> onEvent;
    RecordingListener(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    void handleKeyEvent(KeyEvent& event, Animation& element) override {
        log->push_back(name + ":key" + std::to_string(event.getID()) + "@" + element.getName().value_or(""));
        if (onEvent) onEvent();
    }
    void handleMouseEvent(MouseEvent&, Animation&) override { log->push_back(name + ":mouse"); }
    void handleFocusEvent(FocusEvent&, Animation&) override { log->push_back(name + ":focus"); }
    void handleAnimationEvent(const AnimationEvent& event) override {
        log->push_back(name + ":anim" + std::to_string(event.getID()));
    }
};

TEST_F(AnimationTest, InputListenersAfterTheOwnHandlerOncePerRegistration) {
    std::vector<std::string> log;
    auto e = probe("E", &log);
    RecordingListener one(&log, "L1"), two(&log, "L2");
    e->addInputListener(&one);
    e->addInputListener(&two);
    // Registering a listener again neither duplicates nor moves it, and a null listener is
    // ignored.
    e->addInputListener(&one);
    e->addInputListener(nullptr);
    KeyEvent key(KeyEvent::KEY_PRESSED, nullptr, 0, 0, KeyEvent::VK_A, u'a');
    e->processKeyEvent(key);
    // The key event was built with a null source, so the "@E" part comes from the element passed
    // to the listener.
    EXPECT_EQ(joined(log), "E:401 L1:key401@E L2:key401@E");
    log.clear();
    MouseEvent mouse(MouseEvent::MOUSE_PRESSED, nullptr, 0, 0, 1, 2, 1, false, 1);
    e->processMouseEvent(mouse);
    FocusEvent focus(FocusEvent::FOCUS_GAINED, nullptr);
    e->processFocusEvent(focus);
    EXPECT_EQ(joined(log), "E:501@1,2 L1:mouse L2:mouse E:1004 L1:focus L2:focus");
    log.clear();
    e->removeInputListener(&one);
    e->removeInputListener(nullptr);
    e->processKeyEvent(key);
    EXPECT_EQ(joined(log), "E:401 L2:key401@E");
}

TEST_F(AnimationTest, ListenerRemovingItselfDuringDispatch) {
    std::vector<std::string> log;
    auto e = probe("E", &log);
    RecordingListener one(&log, "L1"), two(&log, "L2");
    // L1 leaves the list while it is being walked. L2 must still receive that same event, and the
    // next one must skip L1.
    one.onEvent = [&] { e->removeInputListener(&one); };
    e->addInputListener(&one);
    e->addInputListener(&two);
    KeyEvent key(KeyEvent::KEY_TYPED, nullptr, 0, 0, 0, u'x');
    e->processKeyEvent(key);
    e->processKeyEvent(key);
    EXPECT_EQ(joined(log), "E:400 L1:key400@E L2:key400@E E:400 L2:key400@E");
}

TEST_F(AnimationTest, AnimationListenersAndEventText) {
    std::vector<std::string> log;
    auto fx = probe("fx");
    fx->setSize(8, 8);
    RecordingListener one(&log, "L1"), two(&log, "L2");
    fx->addAnimationListener(&one);
    fx->addAnimationListener(&two);
    fx->addAnimationListener(&one);
    AnimationEvent looped(AnimationEvent::ANIMATION_LOOPED, fx.get());
    fx->processAnimationEvent(looped);
    EXPECT_EQ(joined(log), "L1:anim3 L2:anim3");
    EXPECT_EQ(looped.toString(), "AnimationEvent (id=ANIMATION_LOOPED, source=fx [0,0,8,8])");
    // An id of 0 has a text of its own, while an id without a name, such as 9, is printed as a
    // number. A null source prints as "null".
    EXPECT_EQ(AnimationEvent(0, fx.get()).toString(),
              "AnimationEvent (id=UNKNOWN_EVENT, source=fx [0,0,8,8])");
    EXPECT_EQ(AnimationEvent(9, nullptr).toString(), "AnimationEvent (id=9, source=null)");
}

TEST_F(AnimationTest, MutatorList) {
    EXPECT_EQ(a->getMutators(), 0);
    EXPECT_EQ(a->getMutator(0), nullptr);
    // getMutators() returns a count, which stays at zero because a null mutator is not stored.
    a->addMutator(nullptr);
    EXPECT_EQ(a->getMutators(), 0);
}

TEST_F(AnimationTest, DestroyedParentLeavesHeldChildAlone) {
    addABC();
    // Destroying a parent, unlike removing a child, clears the parent link and makes each checked
    // neighbour link point back to the element itself. The later insertion under B depends on
    // this, since links to the destroyed parent would dangle.
    parent.reset();
    EXPECT_EQ(a->getParent(), nullptr);
    EXPECT_EQ(a->getNext(), a);
    EXPECT_EQ(a->getPrev(), a);
    b->addChild(a);
    EXPECT_EQ(ringOf(*b), "A");
}

}  // namespace
