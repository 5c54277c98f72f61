// Selection field and value field: stepping by keys and arrows, index and range rules, and the caps,
// middle, focus rectangle and text they draw.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "WidgetTestSupport.h"
#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/animations/SelectionFieldAnimation.h"
#include "kavro/gfx/animations/ValueFieldAnimation.h"

using namespace widgettest;
using kavro::gfx::FontManager;
using kavro::gfx::animations::SelectionFieldAnimation;
using kavro::gfx::animations::ValueFieldAnimation;

namespace {

// Raw key codes that must step a field down by one. There are five here and five in increaseKeys,
// which gives the ten events and ten clicks expected in EveryStepKeyStepsOnceWhileEnabled.
const int decreaseKeys[] = {37, 45, 100, 109, 226};
const int increaseKeys[] = {39, 102, 107, 227, 521};

// Cells of 8 x 8 in 3 columns and 3 rows: caps 8 wide, arrow areas 8 x 8. Fields at (100, 50), 60 wide.
class ArrowFieldTest : public ::testing::Test {
  public:
    // Must stay above path, whose initializer writes the strip into this directory; members are
    // built in declaration order.
    TempDir dir;
    std::string path = writeStrip(dir, "arrows.png", 3, 3, 8, 8);
    // Fields receive this object's raw address as their listener. Declared before env, it is
    // destroyed after it.
    Recorder recorder;
    Engine env;
    SoundSpy sounds;

    // Builds a field at the shared position, adds it to the engine and gives it the focus, so that
    // env.key reaches it. A second call in one test puts another field on the same spot and takes
    // the focus from the first.
    template <class Field>
    std::shared_ptr<Field> field() {
        auto f = std::make_shared<Field>(path, 100, 50, 60, &recorder);
        f->setActionCommand("step");
        env.add(f);
        env.engine.requestFocus(f);
        return f;
    }
    // Returns how many action events arrived since the last call and forgets them, so each check
    // counts only its own steps.
    int events() {
        int n = static_cast<int>(recorder.commands.size());
        recorder.commands.clear();
        return n;
    }
};

TEST_F(ArrowFieldTest, ConstructionAndGeometry) {
    auto s = field<SelectionFieldAnimation>();
    // The height is not passed in: it is the row height of the strip. The right arrow starts at 60
    // - 8 = 52, and the text gets the 60 - 2 * 8 = 44 pixels between the arrows.
    EXPECT_EQ(s->getBounds(), QRect(100, 50, 60, 8));
    EXPECT_EQ(s->getLeftBounds(), QRect(0, 0, 8, 8));
    EXPECT_EQ(s->getRightBounds(), QRect(52, 0, 8, 8));
    EXPECT_EQ(s->getTextBounds(), QRect(8, 0, 44, 8));
    EXPECT_EQ(s->getFocusBounds(), QRect(0, 0, 59, 7));
    EXPECT_EQ(s->getSelections(), 10);
    EXPECT_EQ(s->getIndex(), 0);
    EXPECT_EQ(s->getName(), std::optional<std::string>("SelectionFieldAnimation"));
    EXPECT_EQ(s->getColor(), QColor(223, 159, 0));
    EXPECT_EQ(s->getFocusColor(), QColor(255, 191, 0, 127));
    // The height 50 is ignored in favour of the row height, while the arrows and text follow the
    // new width: 100 - 8 = 92 and 100 - 16 = 84.
    s->setBounds(0, 0, 100, 50);
    EXPECT_EQ(s->getBounds(), QRect(0, 0, 100, 8));
    EXPECT_EQ(s->getRightBounds(), QRect(92, 0, 8, 8));
    EXPECT_EQ(s->getTextBounds(), QRect(8, 0, 84, 8));
    // Focus bounds are kept one smaller in each direction than given, so 10 x 5 reads back as 9 x
    // 4.
    s->setFocusBounds(1, 2, 10, 5);
    EXPECT_EQ(s->getFocusBounds(), QRect(1, 2, 9, 4));

    // A width of 10 is raised to the three columns of the strip, 3 * 8 = 24.
    auto v = std::make_shared<ValueFieldAnimation>(path, 0, 0, 10, nullptr);
    EXPECT_EQ(v->getWidth(), 24);
    EXPECT_EQ(v->getName(), std::optional<std::string>("ValueFieldAnimation"));
    EXPECT_EQ(v->getValue(), 0);
    EXPECT_EQ(v->getMinimumValue(), -1);
    EXPECT_EQ(v->getMaximumValue(), 1);
    EXPECT_EQ(v->getColor(), QColor(255, 255, 255));
    EXPECT_EQ(v->getFont(), ValueFieldAnimation::DEFAULT_FONT());
}

TEST_F(ArrowFieldTest, SelectionIndexArithmetic) {
    auto s = field<SelectionFieldAnimation>();
    // With 10 selections the index is the non-negative remainder: 25 gives 5, -1 gives 9. INT_MIN
    // ends in 8, so its remainder is -8, which becomes 2.
    const struct {
        int32_t set;
        int32_t expected;
    } wraps[] = {{-1, 9}, {-10, 0}, {25, 5}, {9, 9}, {10, 0}, {INT_MIN, 2}, {INT_MAX, 7}};
    for (const auto& w : wraps) {
        s->setIndex(w.set);
        EXPECT_EQ(s->getIndex(), w.expected) << w.set;
    }
    s->setIndex(0);
    env.key(KeyEvent::VK_LEFT);
    EXPECT_EQ(s->getIndex(), 9);
    env.key(KeyEvent::VK_RIGHT);
    EXPECT_EQ(s->getIndex(), 0);
    // Only the two keys count; the setIndex calls before them fired nothing.
    EXPECT_EQ(events(), 2);
    // Index 7 does not fit into 4 selections and becomes 3, which is the last valid index and also
    // 7 mod 4.
    s->setIndex(7);
    s->setSelections(4);
    EXPECT_EQ(s->getIndex(), 3);
    EXPECT_EQ(s->getSelections(), 4);
    // Counts below one are refused and leave the old count in place.
    s->setSelections(0);
    s->setSelections(-3);
    EXPECT_EQ(s->getSelections(), 4);
    // With a single selection a step wraps onto index 0 again, yet each key still fires its event.
    s->setSelections(1);
    for (int code : {37, 39}) {
        env.key(code);
        EXPECT_EQ(s->getIndex(), 0);
    }
    EXPECT_EQ(events(), 2);
}

TEST_F(ArrowFieldTest, EveryStepKeyStepsOnceWhileEnabled) {
    auto s = field<SelectionFieldAnimation>();
    for (int code : decreaseKeys) {
        // Reset before each key, so a key that steps twice or not at all cannot be hidden by its
        // neighbours.
        s->setIndex(5);
        env.key(code);
        EXPECT_EQ(s->getIndex(), 4) << code;
    }
    for (int code : increaseKeys) {
        s->setIndex(5);
        env.key(code);
        EXPECT_EQ(s->getIndex(), 6) << code;
    }
    EXPECT_EQ(events(), 10);
    EXPECT_EQ(sounds.take(), "click,click,click,click,click,click,click,click,click,click");
    env.key(KeyEvent::VK_UP);  // not a step key
    // Stepping happens on the press; the release of a step key leaves the index at 6.
    env.key(KeyEvent::VK_LEFT, KeyEvent::CHAR_UNDEFINED, 0, KeyEvent::KEY_RELEASED);
    EXPECT_EQ(s->getIndex(), 6);
    s->setEnabled(false);
    env.key(KeyEvent::VK_LEFT);
    EXPECT_EQ(s->getIndex(), 6);
    EXPECT_EQ(events(), 0);
    env.key(KeyEvent::VK_ENTER);  // disabled: no listener call, still the click sound
    EXPECT_EQ(events(), 0);
    EXPECT_EQ(sounds.take(), "click");
    s->setEnabled(true);
    // Enter fires the action without stepping.
    env.key(KeyEvent::VK_ENTER);
    EXPECT_EQ(s->getIndex(), 6);
    EXPECT_EQ(recorder.commands, (std::vector<std::optional<std::string>>{"step"}));
    recorder.commands.clear();
    sounds.take();

    // A disabled value field takes no step key either, whatever room its range leaves.
    auto v = field<ValueFieldAnimation>();
    v->setRange(-10, 10);
    v->setEnabled(false);
    for (int code : decreaseKeys) env.key(code);
    for (int code : increaseKeys) env.key(code);
    EXPECT_EQ(v->getValue(), 0);
    EXPECT_EQ(events(), 0);
    EXPECT_EQ(sounds.take(), "");
}

TEST_F(ArrowFieldTest, ArrowClicksStepOncePerClick) {
    auto s = field<SelectionFieldAnimation>();
    s->setIndex(5);
    // On screen the left arrow covers x 100 to 107 and the right one x 152 to 159, both at y 50 to
    // 57. Press and release may hit different pixels of the same arrow.
    env.press(103, 53);  // left arrow
    env.release(104, 54);
    EXPECT_EQ(s->getIndex(), 4);
    env.press(157, 53);  // right arrow
    env.release(157, 53);
    EXPECT_EQ(s->getIndex(), 5);
    EXPECT_EQ(events(), 2);
    env.press(103, 53);  // pressed on the left, released on the right arrow
    env.release(157, 53);
    env.press(130, 53);  // between the arrows
    env.release(130, 53);
    env.press(103, 53);  // left, out and back
    // Leaving the arrow ends the hold, and coming back does not restore it, so the release does
    // not step.
    env.moveTo(300, 150);
    env.moveTo(103, 53);
    env.release(103, 53);
    EXPECT_EQ(s->getIndex(), 5);
    EXPECT_EQ(events(), 0);
}

TEST_F(ArrowFieldTest, ValueFieldStopsAtItsLimits) {
    auto v = field<ValueFieldAnimation>();
    v->setValue(1);  // at the maximum
    for (int code : increaseKeys) env.key(code);
    EXPECT_EQ(v->getValue(), 1);
    EXPECT_EQ(events(), 0);
    // An arrow with no room to step does not even register the press.
    env.press(157, 53);  // the right arrow cannot be held
    EXPECT_FALSE(v->isRightPressed());
    env.release(157, 53);
    EXPECT_EQ(v->getValue(), 1);
    env.key(KeyEvent::VK_MINUS, u'-');
    env.key(KeyEvent::VK_LEFT);
    EXPECT_EQ(v->getValue(), -1);
    // Already at the minimum: no step and no event, so only the two earlier keys are counted.
    env.key(KeyEvent::VK_LEFT);
    EXPECT_EQ(v->getValue(), -1);
    EXPECT_EQ(events(), 2);
    env.press(157, 53);
    env.release(157, 53);
    EXPECT_EQ(v->getValue(), 0);
    v->setRange(3, 1);  // refused
    EXPECT_EQ(v->getMinimumValue(), -1);
    EXPECT_EQ(v->getMaximumValue(), 1);
    // setValue takes values outside the range; the limits bind only the steps.
    v->setValue(100);  // not limited
    EXPECT_EQ(v->getValue(), 100);
    env.key(KeyEvent::VK_LEFT);  // steps back toward the range
    EXPECT_EQ(v->getValue(), 99);
    // Equal limits are accepted, unlike reversed ones, but leave nothing to step through. The
    // value stays outside the range.
    v->setRange(5, 5);
    EXPECT_FALSE(v->isAdjustable());
    EXPECT_EQ(v->getValue(), 99);
}

TEST_F(ArrowFieldTest, CapsFollowStateMiddleIsAlwaysRowZero) {
    auto s = field<SelectionFieldAnimation>();
    // Samples one pixel inside each cap, plus both ends and the inside of the middle. Row 0 is the
    // disabled look, row 1 the normal one and row 2 the held one.
    auto caps = [&](int leftRow, int rightRow) {
        QImage image = render(*s, 60, 8);
        EXPECT_EQ(image.pixelColor(3, 4), cellColor(0, leftRow));
        EXPECT_EQ(image.pixelColor(56, 4), cellColor(2, rightRow));
        for (int x : {8, 20, 40, 51}) EXPECT_EQ(image.pixelColor(x, 4), cellColor(1, 0)) << x;
    };
    // Without focus no focus rectangle is drawn over the sampled cells.
    env.engine.requestFocus(nullptr);
    caps(1, 1);
    env.press(103, 53);
    caps(2, 1);
    env.release(103, 53);
    env.press(157, 53);
    caps(1, 2);
    // Released outside the field, which ends the hold without a step.
    env.release(0, 0);
    s->setEnabled(false);
    caps(0, 0);

    auto v = field<ValueFieldAnimation>();
    env.engine.requestFocus(nullptr);
    v->setValue(100);
    QImage image = render(*v, 60, 8);
    EXPECT_EQ(image.pixelColor(3, 4), cellColor(0, 1));
    EXPECT_EQ(image.pixelColor(56, 4), cellColor(2, 0));  // greyed at the limit
    // At the minimum the roles swap: the left cap is greyed and the right one usable.
    v->setValue(-1);
    image = render(*v, 60, 8);
    EXPECT_EQ(image.pixelColor(3, 4), cellColor(0, 0));
    EXPECT_EQ(image.pixelColor(56, 4), cellColor(2, 1));
}

TEST_F(ArrowFieldTest, FocusRectangleNeedsAnAdjustableValueField) {
    auto v = field<ValueFieldAnimation>();
    // Opaque red, so the pixel on the top edge of the outline can be compared exactly.
    v->setFocusColor(255, 0, 0, 255);
    EXPECT_EQ(render(*v, 60, 8).pixelColor(20, 0), QColor(255, 0, 0));
    // The field keeps the focus, but with nothing to adjust the bare middle cell shows.
    v->setRange(5, 5);
    EXPECT_EQ(render(*v, 60, 8).pixelColor(20, 0), cellColor(1, 0));
    auto s = field<SelectionFieldAnimation>();
    s->setFocusColor(255, 0, 0, 255);
    EXPECT_EQ(render(*s, 60, 8).pixelColor(20, 0), QColor(255, 0, 0));
    env.engine.requestFocus(nullptr);
    EXPECT_EQ(render(*s, 60, 8).pixelColor(20, 0), cellColor(1, 0));
}

TEST_F(ArrowFieldTest, TextIsDrawnBetweenTheArrowsOnly) {
    auto s = field<SelectionFieldAnimation>();
    env.engine.requestFocus(nullptr);
    QImage bare = render(*s, 60, 8);
    EXPECT_EQ(bare.pixelColor(30, 4), cellColor(1, 0));  // no title: no text, the index is not shown
    s->setFont(FontManager::createFont("SansSerif", FontManager::BOLD, 7));
    s->setTitle("WWWWWWWWWWWW");  // wider than the text rectangle: clipped to it
    QImage titled = render(*s, 60, 8);
    // The title changes pixels between the arrows (the text rectangle is x 8 to 51), and only there.
    int changed = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 60; ++x) {
            if (titled.pixelColor(x, y) == bare.pixelColor(x, y)) continue;
            EXPECT_TRUE(x >= 8 && x < 52) << x << "," << y;
            ++changed;
        }
        EXPECT_EQ(titled.pixelColor(3, y), cellColor(0, 1));
        EXPECT_EQ(titled.pixelColor(56, y), cellColor(2, 1));
    }
    // Makes sure text was really drawn; without ink the position check above would pass unnoticed.
    EXPECT_GT(changed, 20);
    auto v = field<ValueFieldAnimation>();
    v->setFont(FontManager::createFont("SansSerif", FontManager::BOLD, 7));
    v->setEnabled(false);  // the value keeps the widget colour when disabled
    v->setColor(QColor(255, 0, 255));
    v->setValue(888);
    QImage image = render(*v, 60, 8);
    int magenta = 0;
    for (int x = 0; x < 60; ++x) {
        for (int y = 0; y < 8; ++y) {
            // Blended edge pixels of the glyphs do not match exactly and are skipped; only full
            // ink is counted.
            if (image.pixelColor(x, y) != QColor(255, 0, 255)) continue;
            EXPECT_TRUE(x >= 8 && x < 52) << x << "," << y;
            ++magenta;
        }
    }
    EXPECT_GT(magenta, 0);
}

TEST_F(ArrowFieldTest, FocusLostEndsArrowHolds) {
    auto s = field<SelectionFieldAnimation>();
    env.press(103, 53);
    EXPECT_TRUE(s->isLeftPressed());
    // The mouse button is still down here; losing the focus alone must end the hold.
    env.engine.requestFocus(nullptr);
    EXPECT_FALSE(s->isLeftPressed());
}

}  // namespace
