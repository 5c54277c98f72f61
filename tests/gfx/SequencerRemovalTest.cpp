// Elements that leave the tree while the frame loop walks it, driven through the engine's own loop thread
// (with a frozen clock, so time moves only when a case moves it). Every element is held by the tree alone,
// as in a game that drops a sprite once it is gone, so taking one out frees it as soon as nobody else holds
// it: the walk must not use it afterwards, and it is not drawn again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <utility>

#include "EngineTestSupport.h"
#include "kavro/gfx/RedrawListener.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/mutators/Mutator.h"
#include "kavro/gfx/mutators/MutatorEvent.h"
#include "kavro/gfx/mutators/MutatorListener.h"
#include "kavro/gfx/mutators/OpacityKeyFrame.h"
#include "kavro/gfx/mutators/OpacityMutator.h"

using namespace enginetest;
using kavro::gfx::RedrawEvent;
using kavro::gfx::RedrawListener;
using kavro::gfx::Sequencer;
using kavro::gfx::mutators::MutatorEvent;
using kavro::gfx::mutators::MutatorListener;
using kavro::gfx::mutators::OpacityKeyFrame;
using kavro::gfx::mutators::OpacityMutator;

namespace {

constexpr int64_t T = 5'000'000;

// Marks the end of every frame in the log (under the engine's lock, like the drawing) and counts frames.
struct FrameMarks : RedrawListener {
    explicit FrameMarks(std::vector<std::string>* log) : log(log) {}
    void handleRedrawEvent(const RedrawEvent&) override {
        log->push_back("|");
        if (onFrame) onFrame(frames + 1);
        {
            std::lock_guard guard(mutex);
            ++frames;
        }
        changed.notify_all();
    }
    // Bounded: false when the loop did not get there in time.
    bool waitFor(int64_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return frames >= count; });
    }
    int64_t count() {
        std::lock_guard guard(mutex);
        return frames;
    }
    std::vector<std::string>* log;
    std::function<void(int64_t)> onFrame;  // the number of the frame just drawn
    std::mutex mutex;
    std::condition_variable changed;
    int64_t frames = 0;
};

// A sprite that owns the mutator fading it, as a game's sprite class would.
struct FadingProbe : Probe {
    using Probe::Probe;
    std::unique_ptr<OpacityMutator> fade;
};

struct MutatorEnd : MutatorListener {
    std::function<void(const MutatorEvent&)> onEnd;
    void handleMutatorEvent(const MutatorEvent& event) override {
        if (event.getID() == MutatorEvent::MUTATOR_ENDED && onEnd) onEnd(event);
    }
};

class SequencerRemovalTest;

struct RemovalCase {
    const char* name;
    // Builds the scene (held by the engine alone) and returns the element that is to leave it.
    std::function<std::weak_ptr<Animation>(SequencerRemovalTest&)> arrange;
    // Frames as drawn, one text per frame and the same frame written once however often it repeats.
    std::vector<std::string> frames;
    // The engine's listing of the tree afterwards.
    std::string list;
};

// Test logs name a case by its name.
void PrintTo(const RemovalCase& c, std::ostream* os) {
    *os << c.name;
}

class SequencerRemovalTest : public ::testing::TestWithParam<RemovalCase> {
  protected:
    // The log as frames: "R:update A:update | R:update |" gives {"R A", "R"}, repeats written once.
    std::vector<std::string> drawnFrames() {
        std::lock_guard guard(engine.getEngineLock());
        std::vector<std::string> result;
        std::string frame;
        for (const auto& line : log) {
            if (line == "|") {
                if (result.empty() || result.back() != frame) result.push_back(frame);
                frame.clear();
            } else {
                if (!frame.empty()) frame += " ";
                frame += line.substr(0, line.find(':'));
            }
        }
        return result;
    }

  public:
    FrozenClock clock{T};
    std::vector<std::string> log;  // written on the frame thread under the engine's lock
    FrameMarks marks{&log};        // outlives the engine's loop
    MutatorEnd ended;
    Sequencer engine{64, 48};  // its destructor ends and joins the loop before the members above go
};

std::shared_ptr<Probe> child(SequencerRemovalTest& t, Animation& parent, const std::string& name) {
    auto e = shownProbe(name, &t.log, 0, 0, 8, 8);
    parent.addChild(e);
    return e;
}

std::shared_ptr<Probe> scene(SequencerRemovalTest& t) {
    return shownProbe("R", &t.log, 0, 0, 64, 48);
}

// On its second update the actor takes the leaving element out of the holder's ring (all held by the tree).
void onSecondUpdate(Probe& actor, Animation& holder, Animation& leaving) {
    actor.onUpdate = [&actor, &holder, &leaving](QPainter&) {
        if (actor.updates == 2) holder.removeChild(&leaving);
    };
}

// The scene goes to the engine, which holds it alone from now on.
std::weak_ptr<Animation> shownAlone(SequencerRemovalTest& t, std::shared_ptr<Animation> root,
                                    std::weak_ptr<Animation> leaving) {
    t.engine.setRoot(std::move(root));
    return leaving;
}

const RemovalCase cases[] = {
    {"FadedOutAndRemovedByTheMutatorsEndListener",
     [](SequencerRemovalTest& t) {
         auto root = scene(t);
         auto sprite = std::make_shared<FadingProbe>("S", &t.log);
         sprite->setBounds(0, 0, 8, 8);
         sprite->setVisible(true);
         root->addChild(sprite);
         child(t, *sprite, "C");
         child(t, *root, "N");
         sprite->fade = std::make_unique<OpacityMutator>(sprite, &t.ended);
         sprite->fade->addKeyFrame(std::make_shared<OpacityKeyFrame>(100, 1.0, 0.0));
         sprite->fade->start();
         Animation* parent = root.get();
         t.ended.onEnd = [parent](const MutatorEvent& event) {
             parent->removeChild(event.getSource()->getAnimation());
         };
         // Once the sprite has been drawn, the fade reaches its end.
         t.marks.onFrame = [&t](int64_t frame) {
             if (frame == 2) t.clock.set(T + 100);
         };
         return shownAlone(t, root, sprite);
     },
     {"R S C N", "R N"},
     "Sequencer list:\n  R [0,0,64,48]\n    N [0,0,8,8]\n"},
    {"RemovesItselfInItsUpdate",
     [](SequencerRemovalTest& t) {
         auto root = scene(t);
         auto sprite = child(t, *root, "S");
         child(t, *sprite, "C");
         child(t, *root, "N");
         onSecondUpdate(*sprite, *root, *sprite);
         return shownAlone(t, root, sprite);
     },
     {"R S C N", "R S N", "R N"},
     "Sequencer list:\n  R [0,0,64,48]\n    N [0,0,8,8]\n"},
    {"RemovesItsNextSiblingInItsUpdate",
     [](SequencerRemovalTest& t) {
         auto root = scene(t);
         auto first = child(t, *root, "A");
         auto next = child(t, *root, "B");
         child(t, *next, "BB");
         child(t, *root, "N");
         onSecondUpdate(*first, *root, *next);
         return shownAlone(t, root, next);
     },
     {"R A B BB N", "R A N"},
     "Sequencer list:\n  R [0,0,64,48]\n    A [0,0,8,8]\n    N [0,0,8,8]\n"},
    {"RemovesItsOwnParentFromTheRoot",
     [](SequencerRemovalTest& t) {
         auto root = scene(t);
         auto layer = child(t, *root, "L");
         auto first = child(t, *layer, "A");
         child(t, *layer, "B");
         child(t, *root, "N");
         onSecondUpdate(*first, *root, *layer);
         return shownAlone(t, root, layer);
     },
     {"R L A B N", "R L A N", "R N"},
     "Sequencer list:\n  R [0,0,64,48]\n    N [0,0,8,8]\n"},
    {"RemovedByARedrawListener",
     [](SequencerRemovalTest& t) {
         auto root = scene(t);
         auto sprite = child(t, *root, "S");
         child(t, *sprite, "C");
         child(t, *root, "N");
         Animation* parent = root.get();
         Animation* gone = sprite.get();
         t.marks.onFrame = [parent, gone](int64_t frame) {
             if (frame == 2) parent->removeChild(gone);
         };
         return shownAlone(t, root, sprite);
     },
     {"R S C N", "R N"},
     "Sequencer list:\n  R [0,0,64,48]\n    N [0,0,8,8]\n"},
    {"RootReplacedInItsOwnUpdate",
     [](SequencerRemovalTest& t) {
         auto root = scene(t);
         child(t, *root, "A");
         auto next = shownProbe("Q", &t.log, 0, 0, 8, 8);
         Probe* self = root.get();
         Sequencer* engine = &t.engine;
         root->onUpdate = [self, engine, next](QPainter&) {
             if (self->updates == 2) engine->setRoot(next);
         };
         return shownAlone(t, root, root);
     },
     {"R A", "R", "Q"},
     "Sequencer list:\n  Q [0,0,8,8]\n"},
};

TEST_P(SequencerRemovalTest, IsNotUsedOrDrawnAfterItLeaves) {
    engine.setSleepTime(1);
    engine.setFillColor(QColor(Qt::black));
    engine.addRedrawListener(&marks);
    const std::weak_ptr<Animation> leaving = GetParam().arrange(*this);
    engine.start();
    ASSERT_TRUE(marks.waitFor(6));
    EXPECT_TRUE(engine.isRunning());
    EXPECT_TRUE(leaving.expired()) << "nothing but the tree held it";
    EXPECT_EQ(drawnFrames(), GetParam().frames);
    EXPECT_EQ(engine.toString(), GetParam().list);
}

INSTANTIATE_TEST_SUITE_P(Cases, SequencerRemovalTest, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Elements that move to another place of the tree while the frame walks it: in each walk an element's
// mutators run at most once and it is drawn at most once, at the place where the walk met it first; from
// the next frame on it is drawn at its new place. When an element moves one of its ancestors to a ring the
// walk has not reached yet, the rest of that subtree is drawn at the new place in the same frame. One that
// was not drawn where the walk met it first (its own mutator moved it, or it was invisible then) is drawn
// at its new place in the same frame, if the walk has not left that place yet.
namespace moves {

// Logs "A*" each time it advances: once per frame while its element is walked. A step it is given runs
// once, in its next advance (as a mutator's listener would at the end of a slide).
struct CountingMutator : kavro::gfx::mutators::Mutator {
    CountingMutator(const std::shared_ptr<Animation>& element, std::vector<std::string>* log)
        : Mutator(element, nullptr), log(log) {
        start(-1);
    }
    void mutate(int64_t) override {
        log->push_back(getAnimation()->getName().value_or("null") + "*");
        if (auto step = std::exchange(onStep, nullptr)) step();
    }
    std::vector<std::string>* log;
    std::function<void()> onStep;
};

struct MoveCase {
    const char* name;
    // Builds the tree under the root; the actor moves something in its first update.
    std::function<void(Animation& root, std::vector<std::string>* log,
                       std::vector<std::unique_ptr<CountingMutator>>& mutators)>
        arrange;
    std::vector<std::string> frames;  // the first two frames: updates and mutator steps in walk order
    // Elements and the horizontal offset of the context they are drawn in, in the first frame.
    std::vector<std::pair<std::string, double>> drawnAt = {};
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class SequencerMoveTest : public ::testing::TestWithParam<MoveCase> {};

std::shared_ptr<Probe> under(Animation& parent, const std::string& name, std::vector<std::string>* log) {
    auto e = shownProbe(name, log, 0, 0, 8, 8);
    parent.addChild(e);
    return e;
}

// The element's first update runs the move (which refers to the elements without holding them).
void onFirstUpdate(Probe& actor, std::function<void()> move) {
    actor.onUpdate = [&actor, move](QPainter&) {
        if (actor.updates == 1) move();
    };
}

const MoveCase moveCases[] = {
    {"MovesItselfIntoARingNotReachedYet",
     [](Animation& root, std::vector<std::string>* log, auto& mutators) {
         auto p = under(root, "P", log);
         auto a = under(*p, "A", log);
         auto q = under(root, "Q", log);
         under(*q, "QC", log);
         mutators.push_back(std::make_unique<CountingMutator>(a, log));
         onFirstUpdate(*a, [q = q.get(), a = a.get()] { q->addChild(a->shared_from_this()); });
     },
     {"R P A* A Q QC", "R P Q QC A* A"}},
    // The rest of the moved subtree is drawn at its new place, the elements walked already are not again.
    {"MovesItsParentIntoARingNotReachedYet",
     [](Animation& root, std::vector<std::string>* log, auto& mutators) {
         auto p = under(root, "P", log);
         auto a = under(*p, "A", log);
         auto b = under(*p, "B", log);
         auto q = under(root, "Q", log);
         q->setLocation(20, 0);
         mutators.push_back(std::make_unique<CountingMutator>(p, log));
         mutators.push_back(std::make_unique<CountingMutator>(b, log));
         onFirstUpdate(*a, [q = q.get(), p = p.get()] { q->addChild(p->shared_from_this()); });
     },
     {"R P* P A Q B* B", "R Q P* P A B* B"},
     {{"A", 0}, {"B", 20}}},
    {"MovesItsGrandparentIntoARingNotReachedYet",
     [](Animation& root, std::vector<std::string>* log, auto& mutators) {
         auto g = under(root, "G", log);
         auto p = under(*g, "P", log);
         auto a = under(*p, "A", log);
         auto b = under(*p, "B", log);
         auto c = under(*g, "C", log);
         auto q = under(root, "Q", log);
         p->setLocation(3, 0);
         q->setLocation(20, 0);
         mutators.push_back(std::make_unique<CountingMutator>(g, log));
         mutators.push_back(std::make_unique<CountingMutator>(p, log));
         mutators.push_back(std::make_unique<CountingMutator>(b, log));
         mutators.push_back(std::make_unique<CountingMutator>(c, log));
         onFirstUpdate(*a, [q = q.get(), g = g.get()] { q->addChild(g->shared_from_this()); });
     },
     {"R G* G P* P A Q B* B C* C", "R Q G* G P* P A B* B C* C"},
     {{"A", 3}, {"B", 23}, {"C", 20}}},
    {"MovesAnElementOfASubtreeWalkedAlready",
     [](Animation& root, std::vector<std::string>* log, auto& mutators) {
         auto p = under(root, "P", log);
         auto c = under(*p, "C", log);
         auto x = under(root, "X", log);
         auto q = under(root, "Q", log);
         mutators.push_back(std::make_unique<CountingMutator>(c, log));
         onFirstUpdate(*x, [q = q.get(), c = c.get()] { q->addChild(c->shared_from_this()); });
     },
     {"R P C* C X Q", "R P X Q C* C"}},
    {"MovesItselfBackIntoTheRingItLeft",
     [](Animation& root, std::vector<std::string>* log, auto&) {
         auto a = under(root, "A", log);
         under(root, "B", log);
         auto* r = &root;
         onFirstUpdate(*a, [r, a = a.get()] { r->addChild(a->shared_from_this()); });
     },
     {"R A B", "R B A"}},
    // Not reached before the move: walked once, at its new place.
    {"MovesAnElementNotReachedYetIntoARingNotReachedYet",
     [](Animation& root, std::vector<std::string>* log, auto& mutators) {
         auto a = under(root, "A", log);
         auto b = under(root, "B", log);
         auto q = under(root, "Q", log);
         mutators.push_back(std::make_unique<CountingMutator>(b, log));
         onFirstUpdate(*a, [q = q.get(), b = b.get()] { q->addChild(b->shared_from_this()); });
     },
     {"R A Q B* B", "R A Q B* B"}},
    // Not reached before the move, into a ring the walk has left: that ring is drawn already, and a later
    // draw would stack it above what the frame drew after the ring, so it waits for the next frame.
    {"MovesAnElementNotReachedYetIntoARingWalkedAlready",
     [](Animation& root, std::vector<std::string>* log, auto& mutators) {
         auto p = under(root, "P", log);
         under(*p, "PC", log);
         auto a = under(root, "A", log);
         auto b = under(root, "B", log);
         mutators.push_back(std::make_unique<CountingMutator>(b, log));
         onFirstUpdate(*a, [p = p.get(), b = b.get()] { p->addChild(b->shared_from_this()); });
     },
     {"R P PC A", "R P PC B* B A"}},
    // Its mutators have run at the old place: at the new one it is drawn (without running them again),
    // and its children below it.
    {"MovedByItsOwnMutatorIntoARingNotReachedYet",
     [](Animation& root, std::vector<std::string>* log, auto& mutators) {
         auto p = under(root, "P", log);
         under(*p, "C", log);
         auto q = under(root, "Q", log);
         q->setLocation(20, 0);
         mutators.push_back(std::make_unique<CountingMutator>(p, log));
         mutators.back()->onStep = [q = q.get(), p = p.get()] { q->addChild(p->shared_from_this()); };
     },
     {"R P* Q P C", "R Q P* P C"},
     {{"P", 20}, {"C", 20}}},
    {"MovedWithoutChildrenByItsOwnMutatorIntoARingNotReachedYet",
     [](Animation& root, std::vector<std::string>* log, auto& mutators) {
         auto p = under(root, "P", log);
         auto q = under(root, "Q", log);
         q->setLocation(20, 0);
         mutators.push_back(std::make_unique<CountingMutator>(p, log));
         mutators.back()->onStep = [q = q.get(), p = p.get()] { q->addChild(p->shared_from_this()); };
     },
     {"R P* Q P", "R Q P* P"},
     {{"P", 20}}},
    // Invisible when the walk met it, so its mutators did not run there: they run where it is met visible.
    {"MadeVisibleAndMovedIntoARingNotReachedYetByALaterSibling",
     [](Animation& root, std::vector<std::string>* log, auto& mutators) {
         auto p = under(root, "P", log);
         p->setVisible(false);
         under(*p, "C", log);
         auto u = under(root, "U", log);
         auto q = under(root, "Q", log);
         q->setLocation(20, 0);
         mutators.push_back(std::make_unique<CountingMutator>(p, log));
         onFirstUpdate(*u, [q = q.get(), p = p.get()] {
             p->setVisible(true);
             q->addChild(p->shared_from_this());
         });
     },
     {"R U Q P* P C", "R U Q P* P C"},
     {{"P", 20}, {"C", 20}}},
};

// The element of the tree with this name (pre-order), or null.
Probe* named(Animation& element, const std::string& name) {
    if (element.getName() == name) return dynamic_cast<Probe*>(&element);
    Animation* first = element.firstChild();
    for (Animation* e = first; e; e = e->nextSibling() == first ? nullptr : e->nextSibling()) {
        if (Probe* found = named(*e, name)) return found;
    }
    return nullptr;
}

TEST_P(SequencerMoveTest, IsWalkedOnceInTheFrameItMoves) {
    std::vector<std::string> log;
    std::vector<std::unique_ptr<CountingMutator>> mutators;  // outlive the tree
    Sequencer engine(64, 48);
    auto root = shownProbe("R", &log, 0, 0, 64, 48);
    GetParam().arrange(*root, &log, mutators);
    engine.setRoot(root);
    std::vector<std::string> frames;
    for (int64_t now = 1; now <= 2; ++now) {
        log.clear();
        ASSERT_TRUE(engine.frame(now));
        std::string frame;
        for (const auto& line : log) {
            const std::string entry = line.substr(0, line.find(':'));
            frame += (frame.empty() ? "" : " ") + entry;
        }
        frames.push_back(frame);
        if (now == 1) {
            for (const auto& [name, x] : GetParam().drawnAt) {
                const Probe* e = named(*root, name);
                ASSERT_NE(e, nullptr) << name;
                EXPECT_EQ(e->updates, 1) << name;
                EXPECT_EQ(e->transform.dx(), x) << name;
            }
        }
    }
    EXPECT_EQ(frames, GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(Cases, SequencerMoveTest, ::testing::ValuesIn(moveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A walk of the whole tree inside an update (the listing here) must not make the frame forget what it has
// walked: the element that lists the tree and then moves itself ahead is not walked twice.
TEST(SequencerNestedWalkTest, AnUpdateThatListsTheTreeAndMovesItselfIsWalkedOnce) {
    std::vector<std::string> log;
    std::vector<std::unique_ptr<CountingMutator>> mutators;  // outlive the tree
    Sequencer engine(64, 48);
    auto root = shownProbe("R", &log, 0, 0, 64, 48);
    auto a = under(*root, "A", &log);
    auto q = under(*root, "Q", &log);
    mutators.push_back(std::make_unique<CountingMutator>(a, &log));
    std::string listed;
    onFirstUpdate(*a, [&engine, &listed, q = q.get(), a = a.get()] {
        listed = engine.toString();
        q->addChild(a->shared_from_this());
    });
    engine.setRoot(root);
    ASSERT_TRUE(engine.frame(1));
    EXPECT_EQ(listed, "Sequencer list:\n  R [0,0,64,48]\n    A [0,0,8,8]\n    Q [0,0,8,8]\n");
    EXPECT_EQ(log, (std::vector<std::string>{"R:update", "A*", "A:update", "Q:update"}));
    EXPECT_EQ(a->updates, 1);
}

}  // namespace moves

}  // namespace
