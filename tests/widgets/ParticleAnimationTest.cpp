/*
 * Exercises a particle effect described by a small XML tree, in which emitters place particles and
 * mutations move them in timed steps. Time comes from a fake clock and random numbers from a
 * script, so each frame has one exact expected result. Most tests build an effect with make, start
 * it, and draw single frames at chosen times with frameAt, comparing the pixels and the recorded
 * events. Passes end while a frame is being drawn, so events and loop counts change when a frame
 * is drawn, not as time goes by. Other tests draw through the engine, feed in bad definitions, or
 * check the definition generated from a picture.
 */
#include "kavro/gfx/animations/ParticleAnimation.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <tuple>

#include "SpriteTestSupport.h"
#include "kavro/gfx/AnimationEvent.h"
#include "kavro/gfx/AnimationListener.h"
#include "kavro/gfx/Image.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/animations/LayerAnimation.h"

using kavro::gfx::AnimationEvent;
using kavro::gfx::Image;
using kavro::gfx::animations::ParticleAnimation;
using kavro::xml::XMLTree;
using namespace spritetest;

namespace {

// The fake time at which effects start. Test times are written as T plus milliseconds, so an
// offset reads directly as the age of the effect.
constexpr int64_t T = 7'000'000;

// Records the ids of the events it receives.
struct EventLog : kavro::gfx::AnimationListener {
    void handleAnimationEvent(const AnimationEvent& event) override { ids.push_back(event.getID()); }
    // Several tests compare bare numbers: 1 is started, 2 is stopped by a call, 3 is one pass over
    // with more to come, 4 is the end of the last pass.
    std::vector<int32_t> ids;
};

// Records the sounds it is asked to play instead of playing them.
class Effect : public ParticleAnimation {
  public:
    // The listener is not attached here; make does that, so an Effect built directly records
    // sounds but no events.
    explicit Effect(const XMLTree& tree) : ParticleAnimation(tree) {}
    std::vector<std::string> played;

  protected:
    void playSound(const std::string& soundFile) override { played.push_back(soundFile); }
};

// One drawn pixel. Comparison covers position and colour together, so comparing two lists checks a
// whole frame, including that nothing else was drawn.
struct Dot {
    int x, y;
    QRgb colour;
    bool operator==(const Dot&) const = default;
};

// Lets a failed comparison print readable points. The stream is set back to decimal because the
// coordinates of the next dot go through it too.
std::ostream& operator<<(std::ostream& out, const Dot& d) {
    return out << "(" << d.x << "," << d.y << " #" << std::hex << d.colour << std::dec << ")";
}

// One frame at the time: the pixels drawn, in element coordinates, on a 200 x 200 picture whose origin is
// at (100, 100), so points up to 100 pixels to the left of or above the element show too.
std::vector<Dot> frameAt(ParticleAnimation& effect, int64_t now, QColor pen = Qt::black) {
    // The clock is set before the update because the effect takes its time from it; the painter
    // carries none.
    fakeNow = now;
    QImage canvas(200, 200, QImage::Format_ARGB32);
    // Starting from transparent black makes any nonzero pixel count as drawn. A fully transparent
    // colour therefore shows up as nothing drawn.
    canvas.fill(Qt::transparent);
    QPainter context(&canvas);
    context.translate(100, 100);
    // The pen stands for the current colour, which emitters without a colour of their own draw
    // with.
    context.setPen(pen);
    effect.update(context, nullptr);
    context.end();
    std::vector<Dot> dots;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            // Rows are scanned first and columns within them, so expected lists must be ordered by
            // y and then by x. Subtracting 100 undoes the shift of the origin.
            if (canvas.pixel(x, y) != 0) dots.push_back({x - 100, y - 100, canvas.pixel(x, y)});
        }
    }
    return dots;
}

// A definition with one emitter at (10, 10) and the given mutations.
XMLTree oneEmitter(const std::string& mutations, const std::string& emitterAttributes = "",
                   const std::string& rootAttributes = "", int particles = 10) {
    // The attribute strings are pasted directly after a closing quote, so they need a leading
    // space. The ten default particles still give a single dot in most tests, because without any
    // spread they all land on the same pixel.
    return XMLTree("<anim width=\"40\" height=\"30\"" + rootAttributes + ">\n  <emitter particles=\"" +
                   std::to_string(particles) + "\" x=\"10\" y=\"10\"" + emitterAttributes + ">\n" +
                   mutations + "  </emitter>\n</anim>\n");
}

// Direction is in degrees, clockwise from straight up: 0 is up, 90 right, 180 down. The distance
// is covered evenly over the duration, and spread is the full width of the random angle around the
// direction.
std::string step(int direction, int distance, int duration, int spread = 0) {
    return "    <mutation direction=\"" + std::to_string(direction) + "\" distance=\"" +
           std::to_string(distance) + "\" duration=\"" + std::to_string(duration) + "\" spread=\"" +
           std::to_string(spread) + "\"/>\n";
}

// The same colour as "FF0000FF" in the definitions, where the digits run red, green, blue, alpha.
const QRgb RED = qRgba(255, 0, 0, 255);

class ParticleAnimationTest : public ::testing::Test {
  protected:
    FrozenClock clock{T};
    ScriptedRandom random;
    EventLog events;

    std::unique_ptr<Effect> make(const XMLTree& tree) {
        // Puts the clock back to T, since an earlier case in the same test may have moved it. A
        // start right after make therefore happens at T.
        fakeNow = T;
        auto effect = std::make_unique<Effect>(tree);
        effect->addAnimationListener(&events);
        return effect;
    }
};

TEST_F(ParticleAnimationTest, OnePassStartsDrawsAndEnds) {
    auto effect = make(oneEmitter(step(0, 0, 1000), " color=\"FF0000FF\""));
    EXPECT_EQ(effect->getLength(), 1000);
    EXPECT_EQ(effect->getBounds(), QRect(0, 0, 40, 30));
    EXPECT_FALSE(effect->isRunning());
    effect->start();
    EXPECT_EQ(events.ids, std::vector<int32_t>{AnimationEvent::ANIMATION_STARTED});
    EXPECT_TRUE(effect->isVisible());
    EXPECT_TRUE(effect->isRunning());
    // The loop count is the number of passes left, with the running one included.
    EXPECT_EQ(effect->getLoops(), 1);
    EXPECT_EQ(frameAt(*effect, T + 500), (std::vector<Dot>{{10, 10, RED}}));
    EXPECT_EQ(frameAt(*effect, T + 999), (std::vector<Dot>{{10, 10, RED}}));
    EXPECT_EQ(effect->getLoops(), 1);
    // A pass of 1000 ms covers offsets 0 to 999. The frame at exactly 1000 ends it, sends the
    // event, hides the effect and draws nothing.
    EXPECT_TRUE(frameAt(*effect, T + 1000).empty());
    EXPECT_EQ(events.ids,
              (std::vector<int32_t>{AnimationEvent::ANIMATION_STARTED, AnimationEvent::ANIMATION_ENDED}));
    EXPECT_FALSE(effect->isVisible());
    EXPECT_FALSE(effect->isRunning());
    EXPECT_TRUE(frameAt(*effect, T + 1500).empty()) << "an idle effect draws nothing";
}

TEST_F(ParticleAnimationTest, PassCountsLoopAndEnd) {
    auto effect = make(oneEmitter(step(0, 0, 1000)));
    effect->start(3);
    frameAt(*effect, T + 1000);
    EXPECT_EQ(effect->getLoops(), 2);
    frameAt(*effect, T + 2000);
    EXPECT_EQ(effect->getLoops(), 1);
    // One millisecond before the boundary nothing may happen yet; the event for the end belongs to
    // the next frame.
    frameAt(*effect, T + 2999);
    frameAt(*effect, T + 3000);
    EXPECT_EQ(events.ids, (std::vector<int32_t>{1, 3, 3, 4}));
    EXPECT_FALSE(effect->isVisible());
}

TEST_F(ParticleAnimationTest, AtMostOnePassEndsPerFrame) {
    auto effect = make(oneEmitter(step(0, 0, 1000)));
    effect->start(3);
    // All three passes are overdue at this time, yet the frame ends just one of them. Two more
    // frames at the same time are needed to finish, so a late frame does not swallow any loop
    // events.
    frameAt(*effect, T + 10'000);
    EXPECT_EQ(events.ids, (std::vector<int32_t>{1, 3}));
    frameAt(*effect, T + 10'000);
    EXPECT_EQ(events.ids, (std::vector<int32_t>{1, 3, 3}));
    frameAt(*effect, T + 10'000);
    EXPECT_EQ(events.ids, (std::vector<int32_t>{1, 3, 3, 4}));
}

TEST_F(ParticleAnimationTest, CountsOfZeroOrLessRunUntilStopped) {
    // INT_MIN is included because counting it down would overflow.
    for (int32_t passes : {0, -2, INT_MIN}) {
        SCOPED_TRACE(passes);
        events.ids.clear();
        auto effect = make(oneEmitter(step(0, 0, 1000)));
        effect->start(passes);
        // The count given is kept as it is until the first pass ends, and from then on it reads
        // -1.
        EXPECT_EQ(effect->getLoops(), passes);
        for (int pass = 1; pass <= 5; ++pass) {
            frameAt(*effect, T + 1000 * pass);
            EXPECT_EQ(effect->getLoops(), -1);
        }
        EXPECT_TRUE(effect->isRunning());
        effect->stop();
        // One start, five completed passes and one stop make seven events.
        EXPECT_EQ(events.ids, (std::vector<int32_t>{1, 3, 3, 3, 3, 3, 2}));
        EXPECT_FALSE(effect->isVisible());
        effect->stop();
        EXPECT_EQ(events.ids.size(), 7u) << "stop of an idle effect sends nothing";
    }
}

TEST_F(ParticleAnimationTest, StartingAgainRestarts) {
    auto effect = make(oneEmitter(step(0, 0, 1000)));
    effect->start();
    frameAt(*effect, T + 800);
    // The second start comes 900 ms into the first pass, so the new pass runs from 900 to 1900.
    fakeNow = T + 900;
    effect->start();
    frameAt(*effect, T + 1800);
    EXPECT_TRUE(effect->isRunning()) << "the new pass ends at 1900";
    frameAt(*effect, T + 1900);
    // The interrupted pass leaves no stop or end event; a restart shows up as a second start.
    EXPECT_EQ(events.ids, (std::vector<int32_t>{1, 1, 4}));
}

TEST_F(ParticleAnimationTest, DelayShowsTheBackgroundAndStartsTheSoundLate) {
    auto effect = make(oneEmitter(step(0, 0, 1000), " color=\"FF0000FF\"", " bgcolor=\"0000FFFF\""));
    // Two passes after a delay of 500 ms. The first pass runs from 500 to 1500 and the second from
    // 1500 to 2500, since the delay applies once.
    effect->start(2, 500, "boom.wav");
    EXPECT_TRUE(effect->played.empty());
    for (int64_t t : {100, 499}) {
        const auto dots = frameAt(*effect, T + t);
        // During the delay the background already fills the full 40 x 30 element, with no particle
        // on it.
        ASSERT_EQ(dots.size(), 40u * 30u) << t;
        for (const Dot& d : dots) ASSERT_EQ(d.colour, qRgba(0, 0, 255, 255));
    }
    EXPECT_TRUE(effect->played.empty());
    auto dots = frameAt(*effect, T + 500);
    EXPECT_EQ(effect->played, std::vector<std::string>{"boom.wav"});
    // Searches for the particle instead of comparing the whole frame, because the background fills
    // every other pixel of the element.
    EXPECT_NE(std::find(dots.begin(), dots.end(), Dot{10, 10, RED}), dots.end());
    frameAt(*effect, T + 1500);  // the second pass follows at once, without the delay
    frameAt(*effect, T + 2000);
    // With the delay repeated, the second pass would not begin until 2000. The end at 2500,
    // checked next, rules that out.
    EXPECT_EQ(events.ids, (std::vector<int32_t>{1, 3}));
    frameAt(*effect, T + 2500);
    EXPECT_EQ(events.ids, (std::vector<int32_t>{1, 3, 4}));
    EXPECT_EQ(effect->played.size(), 1u) << "once per start, not per pass";
}

TEST_F(ParticleAnimationTest, SoundWithoutDelayStartsAtOnce) {
    auto effect = make(oneEmitter(step(0, 0, 1000)));
    effect->start(3, 0, "boom.wav");
    EXPECT_EQ(effect->played, std::vector<std::string>{"boom.wav"});
    // The frames fall at 10, 1010 and 2010 ms, one in each pass. The second and third also end the
    // pass before them, and the sound must not start again.
    for (int pass = 0; pass < 3; ++pass) frameAt(*effect, T + 1000 * pass + 10);
    EXPECT_EQ(effect->played.size(), 1u);
}

TEST_F(ParticleAnimationTest, ParticlesMoveAlongTheDirection) {
    struct Case {
        int direction, distance, at, x, y;
    };
    // The offset is the distance times the elapsed share, with its fraction dropped. At 999 of
    // 1000 ms, 50 pixels give 49.95, so 10 becomes 59. At 45 degrees, 99.9 pixels give about 70.6
    // each way, so the point is (80, -60). A distance of zero or less does not move the particle.
    const Case cases[] = {
        {90, 100, 500, 60, 10},   {0, 100, 500, 10, -40}, {180, 100, 500, 10, 60},
        {270, 100, 500, -40, 10}, {90, 0, 500, 10, 10},   {90, -5, 500, 10, 10},
        {90, 100, 0, 10, 10},     {90, 50, 999, 59, 10},  {45, 100, 1000 - 1, 80, -60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.direction) + "/" + std::to_string(c.distance) + "@" +
                     std::to_string(c.at));
        auto effect = make(oneEmitter(step(c.direction, c.distance, 1000), " color=\"FF0000FF\""));
        effect->start();
        EXPECT_EQ(frameAt(*effect, T + c.at), (std::vector<Dot>{{c.x, c.y, RED}}));
    }
}

TEST_F(ParticleAnimationTest, NewStepStartsAtThePointDrawnLast) {
    // The first step goes right for 100 ms and the second down for 300 ms. A particle remembers
    // the point where it was last drawn, so its path depends on which frames were drawn and not on
    // time alone.
    auto effect = make(oneEmitter(step(90, 100, 100) + step(180, 100, 300), " color=\"FF0000FF\""));
    effect->start();
    EXPECT_EQ(frameAt(*effect, T + 50), (std::vector<Dot>{{60, 10, RED}}));
    // The second step begins at (60, 10), not at the first step's exact end (110, 10).
    EXPECT_EQ(frameAt(*effect, T + 150), (std::vector<Dot>{{60, 26, RED}}));
    // 150 of 300 ms into the second step is half of 100 pixels, so y is 10 + 50 = 60.
    EXPECT_EQ(frameAt(*effect, T + 250), (std::vector<Dot>{{60, 60, RED}}));
    EXPECT_TRUE(frameAt(*effect, T + 400).empty()) << "the pass has ended";
}

TEST_F(ParticleAnimationTest, EmitterTimeWindowAndLength) {
    const XMLTree tree(
        "<anim width=\"40\" height=\"30\">\n"
        "  <emitter particles=\"1\" x=\"10\" y=\"10\" time=\"200\" color=\"FF0000FF\">\n"
        "    <mutation duration=\"100\"/>\n    <mutation duration=\"300\"/>\n  </emitter>\n"
        "  <emitter time=\"100\">\n    <mutation duration=\"900\"/>\n  </emitter>\n"
        "</anim>\n");
    auto effect = make(tree);
    // The length is the latest end of any emitter. The first ends at 200 + 100 + 300 = 600 and the
    // second at 100 + 900 = 1000.
    EXPECT_EQ(effect->getLength(), 1000) << "an emitter without particles still counts";
    effect->start();
    const std::vector<Dot> dot{{10, 10, RED}};
    // The first emitter draws from 200 up to but not including 600. After that the effect still
    // runs until 1000, with nothing to see.
    const std::pair<int, bool> frames[] = {{0, false},  {199, false}, {200, true}, {450, true},
                                           {599, true}, {600, false}, {650, false}};
    for (const auto& [at, drawn] : frames)
        EXPECT_EQ(frameAt(*effect, T + at), drawn ? dot : std::vector<Dot>{}) << at;
}

TEST_F(ParticleAnimationTest, StepsOfNoLengthAreSkipped) {
    auto effect =
        make(oneEmitter(step(90, 100, 0) + step(0, 100, -50) + step(180, 100, 1024), " color=\"FF0000FF\""));
    // Durations are added up as they stand, negative ones included: 0 - 50 + 1024 = 974.
    EXPECT_EQ(effect->getLength(), 974);
    effect->start();
    // The walk ends at -50 after the two empty steps: 64 ms into the third one, 6.25 pixels down.
    EXPECT_EQ(frameAt(*effect, T + 14), (std::vector<Dot>{{10, 16, RED}}));
}

TEST_F(ParticleAnimationTest, SpreadCoversMinusHalfToJustBelowHalf) {
    // Direction 90 spread 360: a draw of 0 turns it to -90 (left), one just below 1 to 269.
    struct Case {
        double draw;
        int x, y;
    };
    // The angle is 90 + draw * 360 - 180, and half of the 100 pixels are covered by 500 ms. A draw
    // of 0.5 gives 90 and x = 60. The draw just below 1 falls a little short of exactly left, so
    // the offset is slightly under 50 and x comes out as -39 rather than -40.
    for (const Case& c : {Case{0.0, -40, 10}, Case{0.999999, -39, 10}, Case{0.5, 60, 10}}) {
        SCOPED_TRACE(c.draw);
        random.set({c.draw});
        auto effect = make(oneEmitter(step(90, 100, 1000, 360), " color=\"FF0000FF\""));
        effect->start();
        EXPECT_EQ(frameAt(*effect, T + 500), (std::vector<Dot>{{c.x, c.y, RED}}));
    }
}

TEST_F(ParticleAnimationTest, SpawnSpreadOffsetsTheStartPoints) {
    // With sx 5 and sy 3 around (10, 10), x runs from 5 to 15 and y from 7 to 13. Both ends can be
    // reached, unlike the upper end of the angle spread.
    for (const auto& [draw, x, y] :
         {std::tuple{0.0, 5, 7}, std::tuple{0.999999, 15, 13}, std::tuple{0.5, 10, 10}}) {
        SCOPED_TRACE(draw);
        // A script of one value answers repeated draws alike, so both axes and all ten particles
        // get the same draw and land on one pixel.
        random.set({draw});
        auto effect = make(oneEmitter(step(0, 0, 1000), " sx=\"5\" sy=\"3\" color=\"FF0000FF\""));
        effect->start();
        EXPECT_EQ(frameAt(*effect, T + 1), (std::vector<Dot>{{x, y, RED}}));
    }
}

TEST_F(ParticleAnimationTest, EveryPassDrawsNewOffsets) {
    // Two low values for the first pass and two high ones for the second. The definition has a
    // single particle, which keeps the number of draws small enough to script.
    random.set({0.0, 0.0, 0.999999, 0.999999});
    const XMLTree tree(
        "<anim width=\"40\" height=\"30\">\n  <emitter particles=\"1\" x=\"10\" y=\"10\" sx=\"5\" "
        "color=\"FF0000FF\">\n"
        "    <mutation duration=\"1000\"/>\n  </emitter>\n</anim>\n");
    auto effect = make(tree);
    effect->start(2);
    EXPECT_EQ(frameAt(*effect, T + 1), (std::vector<Dot>{{5, 10, RED}}));
    // This frame does two jobs: it ends the first pass and then draws the second one with fresh
    // offsets, moving x from 10 - 5 to 10 + 5.
    EXPECT_EQ(frameAt(*effect, T + 1001), (std::vector<Dot>{{15, 10, RED}}));
}

TEST_F(ParticleAnimationTest, DropShadowIsOneRowBelow) {
    // One particle rather than ten, because half-transparent shadows drawn on the same pixel would
    // add up to more than alpha 159.
    auto effect = make(oneEmitter(step(0, 0, 1000), " color=\"FF0000FF\"", "", 1));
    EXPECT_FALSE(effect->isDropShadow());
    effect->setDropShadow(true);
    EXPECT_TRUE(effect->isDropShadow());
    effect->start();
    EXPECT_EQ(frameAt(*effect, T + 10), (std::vector<Dot>{{10, 10, RED}, {10, 11, qRgba(0, 0, 0, 159)}}));
}

TEST_F(ParticleAnimationTest, EmittersWithoutColourUseTheCurrentColour) {
    const XMLTree tree(
        "<anim width=\"40\" height=\"30\">\n"
        "  <emitter particles=\"1\" x=\"1\" y=\"1\">\n    <mutation duration=\"1000\"/>\n  </emitter>\n"
        "  <emitter particles=\"1\" x=\"2\" y=\"1\" color=\"FF0000FF\">\n    <mutation duration=\"1000\"/>\n "
        " </emitter>\n"
        "  <emitter particles=\"1\" x=\"3\" y=\"1\">\n    <mutation duration=\"1000\"/>\n  </emitter>\n"
        "</anim>\n");
    auto effect = make(tree);
    effect->start();
    // The pen colour passed to frameAt is what the first emitter has to pick up.
    const QRgb green = qRgba(0, 255, 0, 255);
    // The third emitter comes out red, not green: setting a colour changes the painter's current
    // colour, and that stays in force for the emitters after it. The order of emitters in a
    // definition therefore matters.
    EXPECT_EQ(frameAt(*effect, T + 10, QColor(0, 255, 0)),
              (std::vector<Dot>{{1, 1, green}, {2, 1, RED}, {3, 1, RED}}));
    // With the shadow on, a colourless emitter draws its particles in the shadow colour too.
    effect->setDropShadow(true);
    const QRgb shadow = qRgba(0, 0, 0, 159);
    // The third emitter is now in the shadow colour although the second was drawn in red just
    // before. Each emitter's shadow is drawn right before its own particles, so an emitter without
    // a colour finds the shadow colour set.
    EXPECT_EQ(
        frameAt(*effect, T + 20, QColor(0, 255, 0)),
        (std::vector<Dot>{
            {1, 1, shadow}, {2, 1, RED}, {3, 1, shadow}, {1, 2, shadow}, {2, 2, shadow}, {3, 2, shadow}}));
}

// Drawn by the engine, an emitter without a colour draws in the canvas's foreground colour (white), not in
// the painter's default black; an emitter's colour still carries over to the colourless ones after it.
TEST_F(ParticleAnimationTest, ColourlessEmittersDrawInTheCanvasForegroundThroughTheEngine) {
    kavro::gfx::Sequencer engine(64, 48);
    auto root = std::make_shared<kavro::gfx::animations::LayerAnimation>(0, 0, 64, 48);
    root->setVisible(true);
    engine.setRoot(root);
    // Grey differs from white, red and black, so the checks can tell the background, the
    // foreground and the default pen apart.
    engine.setFillColor(QColor(128, 128, 128));
    auto emitter = [](int x, const std::string& colour) {
        return "  <emitter particles=\"1\" x=\"" + std::to_string(x) + "\" y=\"10\"" + colour +
               ">\n    <mutation duration=\"1000\"/>\n  </emitter>\n";
    };
    fakeNow = T;
    auto effect =
        std::make_shared<Effect>(XMLTree("<anim width=\"40\" height=\"30\">\n" + emitter(10, "") +
                                         emitter(20, " color=\"FF0000FF\"") + emitter(30, "") + "</anim>\n"));
    // The effect sits at (5, 5), so an emitter at (10, 10) shows at (15, 15) on the screen.
    effect->setLocation(5, 5);
    root->addChild(effect);
    effect->start();
    // The fake clock and the time passed to the frame are kept in step by hand.
    fakeNow = T + 10;
    ASSERT_TRUE(engine.frame(T + 10));
    const QImage screen = engine.getScreenImage();
    EXPECT_EQ(screen.pixelColor(15, 15), QColor(255, 255, 255)) << "the canvas's foreground";
    EXPECT_EQ(screen.pixelColor(25, 15), QColor(255, 0, 0));
    EXPECT_EQ(screen.pixelColor(35, 15), QColor(255, 0, 0)) << "the colour set before carries over";
    // The pixel next to the particle still has the fill colour, so a particle covers a single
    // pixel.
    EXPECT_EQ(screen.pixelColor(16, 15), QColor(128, 128, 128));
}

// Through the engine: a hidden effect is not advanced, so it neither loops nor ends; shown again, one pass
// at most ends per frame until it has caught up.
TEST_F(ParticleAnimationTest, AHiddenEffectWaitsThenCatchesUpOnePassPerFrame) {
    kavro::gfx::Sequencer engine(64, 48);
    auto root = std::make_shared<kavro::gfx::animations::LayerAnimation>(0, 0, 64, 48);
    root->setVisible(true);
    engine.setRoot(root);
    fakeNow = T;
    auto effect = std::make_shared<Effect>(oneEmitter(step(0, 0, 1000), " color=\"FF0000FF\""));
    effect->addAnimationListener(&events);
    root->addChild(effect);
    effect->start(3);
    // Must come after start, because start makes the effect visible.
    effect->setVisible(false);
    for (int64_t at : {T + 500, T + 5000}) {
        fakeNow = at;
        ASSERT_TRUE(engine.frame(at));
    }
    EXPECT_EQ(events.ids, (std::vector<int32_t>{AnimationEvent::ANIMATION_STARTED}));
    // No pass has been counted off although 5000 ms have gone by, more than the whole run of three
    // passes.
    EXPECT_EQ(effect->getLoops(), 3);
    effect->setVisible(true);
    // The passes were due to end at 1000, 2000 and 3000, so all three are overdue. Three frames at
    // the same time give loop, loop, end, and the third also hides the effect.
    ASSERT_TRUE(engine.frame(T + 5000));
    EXPECT_EQ(effect->getLoops(), 2);
    ASSERT_TRUE(engine.frame(T + 5000));
    EXPECT_EQ(effect->getLoops(), 1);
    EXPECT_TRUE(effect->isVisible());
    ASSERT_TRUE(engine.frame(T + 5000));
    EXPECT_EQ(events.ids,
              (std::vector<int32_t>{AnimationEvent::ANIMATION_STARTED, AnimationEvent::ANIMATION_LOOPED,
                                    AnimationEvent::ANIMATION_LOOPED, AnimationEvent::ANIMATION_ENDED}));
    EXPECT_FALSE(effect->isVisible());
    EXPECT_FALSE(effect->isRunning());
}

TEST_F(ParticleAnimationTest, BackgroundColoursAreEightHexDigits) {
    struct Case {
        const char* text;
        QRgb colour;
    };
    // The digits may be lower case, and text after the eighth digit is ignored. The last colour
    // has alpha 0, so its background leaves no trace on the picture.
    for (const Case& c : {Case{"FF000080", qRgba(255, 0, 0, 128)},
                          Case{"00ff00ffTRAILING", qRgba(0, 255, 0, 255)}, Case{"00000000", 0}}) {
        SCOPED_TRACE(c.text);
        // The emitter has no particles; its mutation is there to give the effect a length, without
        // which start would do nothing.
        auto effect =
            make(XMLTree(std::string("<anim width=\"3\" height=\"2\" bgcolor=\"") + c.text +
                         "\">\n  <emitter>\n    <mutation duration=\"100\"/>\n  </emitter>\n</anim>\n"));
        effect->start();
        const auto dots = frameAt(*effect, T + 1);
        if (c.colour == 0) {
            EXPECT_TRUE(dots.empty());
        } else {
            ASSERT_EQ(dots.size(), 6u);
            for (const Dot& d : dots) EXPECT_EQ(d.colour, c.colour);
        }
    }
}

TEST_F(ParticleAnimationTest, InvalidDefinitionsFailAndLeaveTheElementAsItWas) {
    // Covers colours that are too short or contain anything but hex digits, a sign included, and
    // particle counts that are negative, unreadable or too large. The counts 16777000 and 217 add
    // up to 16777217, the figure refused for a single emitter on the line above, so the limit
    // applies to the sum over all emitters.
    const std::string bad[] = {
        "<anim width=\"3\" height=\"2\" bgcolor=\"FF0000\"/>",
        "<anim width=\"3\" height=\"2\" bgcolor=\"GG000000\"/>",
        "<anim width=\"3\" height=\"2\" bgcolor=\"+F000000\"/>",
        "<anim width=\"3\" height=\"2\">\n  <emitter color=\"FF00FF\"/>\n</anim>",
        "<anim width=\"3\" height=\"2\">\n  <emitter particles=\"-1\"/>\n</anim>",
        "<anim width=\"3\" height=\"2\">\n  <emitter particles=\"x\"/>\n</anim>",
        "<anim width=\"3\" height=\"2\">\n  <emitter particles=\"2147483647\"/>\n</anim>",
        "<anim width=\"3\" height=\"2\">\n  <emitter particles=\"16777217\"/>\n</anim>",
        "<anim>\n  <emitter particles=\"16777000\"/>\n  <emitter particles=\"217\"/>\n</anim>",
        "",
    };
    auto effect = make(oneEmitter(step(0, 0, 1000)));
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        // Parsed outside the throw checks, so the exceptions must come from the effect rejecting
        // the tree and not from reading the text.
        const XMLTree tree(text);
        EXPECT_THROW(ParticleAnimation{tree}, std::runtime_error);
        EXPECT_THROW(effect->setData(&tree), std::runtime_error);
        // A failed setData must leave the previous definition whole, so the new one has to be
        // checked before any of it is taken over.
        EXPECT_EQ(effect->getLength(), 1000);
        EXPECT_EQ(effect->getBounds(), QRect(0, 0, 40, 30));
    }
}

TEST_F(ParticleAnimationTest, MalformedNumbersReadAsTheSmallestInteger) {
    auto effect =
        make(XMLTree("<anim width=\"wide\">\n  <emitter particles=\"1\" x=\"abc\" color=\"FF0000FF\">\n"
                     "    <mutation duration=\"100\"/>\n  </emitter>\n</anim>\n"));
    EXPECT_EQ(effect->getWidth(), INT_MIN);
    // The height is absent rather than malformed, and it reads as the same smallest integer.
    EXPECT_EQ(effect->getHeight(), INT_MIN);
    effect->start();
    // A nonsensical size does not prevent a start; the 100 ms length is what counts.
    EXPECT_EQ(events.ids, std::vector<int32_t>{1});
    EXPECT_TRUE(frameAt(*effect, T + 10).empty()) << "x = -2147483648 is far off the canvas";
}

TEST_F(ParticleAnimationTest, WithoutLengthNothingStarts) {
    ParticleAnimation empty;
    EXPECT_EQ(empty.getName(), std::optional<std::string>("ParticleAnimation"));
    EXPECT_EQ(empty.getLength(), 0);
    empty.addAnimationListener(&events);
    // With length 0 a start is ignored altogether: no event is sent and the effect stays hidden.
    empty.start();
    EXPECT_TRUE(events.ids.empty());
    EXPECT_FALSE(empty.isVisible());

    auto effect = make(oneEmitter(step(0, 0, 1000)));
    // A null definition clears the effect, and its size and length go back to zero.
    effect->setData(nullptr);
    EXPECT_EQ(effect->getBounds(), QRect(0, 0, 0, 0));
    effect->start();
    EXPECT_TRUE(events.ids.empty());
    EXPECT_FALSE(effect->isRunning());

    // Has an emitter and a step, but the step lasts 0 ms. That counts as no length, and the
    // requested sound is not played either.
    auto still = make(oneEmitter(step(0, 0, 0)));
    still->start(1, 0, "boom.wav");
    EXPECT_TRUE(events.ids.empty());
    EXPECT_TRUE(still->played.empty());
}

TEST_F(ParticleAnimationTest, ClearingStopsARunningEffectSilently) {
    auto effect = make(oneEmitter(step(0, 0, 1000)));
    effect->start();
    // Clearing ends the run without a stop event. The later stop then finds an idle effect, so the
    // start remains the one event recorded.
    effect->setData(nullptr);
    EXPECT_FALSE(effect->isRunning());
    effect->stop();
    EXPECT_EQ(events.ids, std::vector<int32_t>{1});
}

TEST_F(ParticleAnimationTest, NewDefinitionReplacesTheOldOne) {
    auto effect = make(oneEmitter(step(0, 0, 1000), " color=\"FF0000FF\"", " bgcolor=\"0000FFFF\""));
    const XMLTree shorter = oneEmitter(step(0, 0, 300), " color=\"00FF00FF\"");
    effect->setData(&shorter);
    EXPECT_EQ(effect->getLength(), 300);
    effect->start();
    // A single green dot means that the old blue background went away together with the old
    // emitter.
    EXPECT_EQ(frameAt(*effect, T + 10), (std::vector<Dot>{{10, 10, qRgba(0, 255, 0, 255)}}));
    frameAt(*effect, T + 300);
    EXPECT_EQ(events.ids, (std::vector<int32_t>{1, 4}));
}

TEST_F(ParticleAnimationTest, DefinitionFromAFile) {
    PictureDir files;
    files.writeText("fx.xml", oneEmitter(step(0, 0, 700)).toString());
    files.writeText("empty.xml", "");
    // Position and name come from the arguments, the size from the file. Without a name the class
    // name is used, as checked below.
    ParticleAnimation effect("fx.xml", 3, 4, "fx");
    EXPECT_EQ(effect.getBounds(), QRect(3, 4, 40, 30));
    EXPECT_EQ(effect.getName(), std::optional<std::string>("fx"));
    EXPECT_EQ(effect.getLength(), 700);
    EXPECT_EQ(ParticleAnimation("fx.xml").getName(), std::optional<std::string>("ParticleAnimation"));
    EXPECT_THROW(ParticleAnimation("missing.xml"), std::runtime_error);
    EXPECT_THROW(ParticleAnimation("empty.xml", 0, 0), std::runtime_error);
}

// The attributes of a node as "name=value" in order.
std::string attributesOf(const kavro::xml::XMLNode& node) {
    std::string text;
    for (const auto& a : node.getAttributeList()) {
        if (!text.empty()) text += " ";
        // A missing value is written as "null", so it cannot be mistaken for an empty one.
        text += a.getName() + "=" + a.getValue().value_or("null");
    }
    return text;
}

TEST_F(ParticleAnimationTest, ExplosionHasOneEmitterPerOpaquePixel) {
    QImage pixels(2, 1, QImage::Format_ARGB32);
    pixels.setPixel(0, 0, qRgba(0x12, 0xAB, 0xCD, 0xFF));
    // Fully transparent, so this pixel must not get an emitter.
    pixels.setPixel(1, 0, qRgba(0, 0, 0, 0));
    const Image picture(pixels, false);
    const auto tree = ParticleAnimation::createImageExplosion(&picture);
    ASSERT_TRUE(tree && tree->getRoot());
    const auto& root = *tree->getRoot();
    EXPECT_EQ(root.getName(), std::optional<std::string>("anim"));
    EXPECT_EQ(attributesOf(root), "width=2 height=1");
    const auto emitters = root.getChildren();
    ASSERT_EQ(emitters.size(), 1u);
    EXPECT_EQ(emitters[0]->getName(), std::optional<std::string>("emitter"));
    // The colour is written as red, green, blue, alpha, the order that the definitions are read
    // in.
    EXPECT_EQ(attributesOf(*emitters[0]), "x=0 y=0 sx=0 sy=0 particles=1 time=0 color=12ABCDFF");
    const auto steps = emitters[0]->getChildren();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0]->getName(), std::optional<std::string>("mutation"));
    // The default of 500 ms is split into 475 of flight and 25 of rest. A spread of 360 lets each
    // particle fly off in any direction.
    EXPECT_EQ(attributesOf(*steps[0]), "distance=0 duration=475 spread=360");
    EXPECT_EQ(attributesOf(*steps[1]), "distance=0 duration=25 spread=0");
    EXPECT_TRUE(steps[0]->getChildren().empty());

    ParticleAnimation effect(*tree);
    EXPECT_EQ(effect.getLength(), 500);
    EXPECT_EQ(effect.getBounds(), QRect(0, 0, 2, 1));
}

TEST_F(ParticleAnimationTest, ExplosionArgumentsAndOpacityThreshold) {
    QImage pixels(8, 4, QImage::Format_ARGB32);
    // Alpha 63 is just below the threshold and 64, set further down, is the first value that
    // counts: hence no emitters here and a colour ending in 40, hex for 64, there.
    pixels.fill(qRgba(10, 20, 30, 63));
    const Image faint(pixels, false);
    EXPECT_TRUE(ParticleAnimation::createImageExplosion(&faint)->getRoot()->getChildren().empty());

    pixels.setPixel(5, 2, qRgba(10, 20, 30, 64));
    pixels.setPixel(3, 3, qRgba(1, 2, 3, 255));
    const Image two(pixels, false);
    // The arguments after the picture are duration, distance and particles per pixel. Zero or
    // negative values select the defaults.
    const auto defaults = ParticleAnimation::createImageExplosion(&two, 0, -1, 0);
    const auto emitters = defaults->getRoot()->getChildren();
    ASSERT_EQ(emitters.size(), 2u);
    // Emitters follow the picture row by row, so (5, 2) comes before (3, 3) although its x is
    // larger.
    EXPECT_EQ(attributesOf(*emitters[0]), "x=5 y=2 sx=0 sy=0 particles=1 time=0 color=0A141E40");
    EXPECT_EQ(attributesOf(*emitters[1]), "x=3 y=3 sx=0 sy=0 particles=1 time=0 color=010203FF");
    // The default distance depends on the size of the picture: 3 for this 8 x 4 one, 0 for the 2 x
    // 1 one in the test above.
    EXPECT_EQ(attributesOf(*emitters[0]->getChild()), "distance=3 duration=475 spread=360");

    const auto custom = ParticleAnimation::createImageExplosion(&two, 100, 7, 3);
    const auto first = custom->getRoot()->getChild();
    EXPECT_EQ(first->getAttribute("particles"), std::optional<std::string>("3"));
    // The 25 ms of rest are taken from the duration asked for, so 100 leaves 75 of flight and 300
    // leaves 275.
    EXPECT_EQ(attributesOf(*first->getChild()), "distance=7 duration=75 spread=360");
    EXPECT_EQ(
        attributesOf(*ParticleAnimation::createImageExplosion(&two, 300)->getRoot()->getChild()->getChild()),
        "distance=3 duration=275 spread=360");
    EXPECT_EQ(attributesOf(
                  *ParticleAnimation::createImageExplosion(&two, 300, 9)->getRoot()->getChild()->getChild()),
              "distance=9 duration=275 spread=360");
    // Without a picture the result is empty, so a caller has to check it before using the tree.
    EXPECT_FALSE(ParticleAnimation::createImageExplosion(nullptr).has_value());
}

TEST_F(ParticleAnimationTest, ExplosionBurstsThePictureApart) {
    QImage pixels(4, 4, QImage::Format_ARGB32);
    pixels.fill(qRgba(0, 0, 0, 0));
    pixels.setPixel(1, 1, RED);
    const Image picture(pixels, false);
    random.set({0.5});  // every direction: 0 + 180 - 180 = 0, straight up
    Effect effect(*ParticleAnimation::createImageExplosion(&picture, 500, 40));
    effect.start();
    EXPECT_EQ(frameAt(effect, T + 0), (std::vector<Dot>{{1, 1, RED}}));
    // 237 of 475 ms of a 40 pixel flight is 19.96, cut to 19, so y goes from 1 to -18. At 474 ms
    // it is 39.9, cut to 39, which gives -38.
    EXPECT_EQ(frameAt(effect, T + 237), (std::vector<Dot>{{1, -18, RED}}));
    EXPECT_EQ(frameAt(effect, T + 474), (std::vector<Dot>{{1, -38, RED}}));
    // 480 ms falls in the rest step, which has distance 0 and begins at the point drawn last.
    EXPECT_EQ(frameAt(effect, T + 480), (std::vector<Dot>{{1, -38, RED}})) << "rests where it was last drawn";
}

}  // namespace
