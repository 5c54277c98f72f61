// Check box: construction, toggling by keys and mouse, its events and sounds, and the rows it draws.
#include <gtest/gtest.h>

#include "WidgetTestSupport.h"
#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/animations/CheckBoxAnimation.h"

using namespace widgettest;
using kavro::gfx::FontManager;
using kavro::gfx::animations::CheckBoxAnimation;

namespace {

// One column of 12 x 6 cells in four rows: a box of 12 x 6.
class CheckBoxTest : public ::testing::Test {
  public:
    TempDir dir;
    // Members are initialised in declaration order, so dir has to stand above path: the strip is
    // written into that directory while path is being built.
    std::string path = writeStrip(dir, "check.png", 1, 4, 12, 6);
    Recorder recorder;
    Engine env;
    SoundSpy sounds;
    std::shared_ptr<CheckBoxAnimation> box;

    // The box sits at (20, 30) and is asked to be 40 wide, which the mouse tests rely on. It takes
    // the focus here so that env.key() reaches it. Its action command is set to a text that would
    // show up in commands() if a toggle ever sent it.
    void SetUp() override {
        box = std::make_shared<CheckBoxAnimation>(path, 20, 30, 40, &recorder);
        box->setActionCommand("never sent");
        env.add(box);
        env.engine.requestFocus(box);
    }
    // Joins the recorded commands with commas, writing "none" for an event without a command, and
    // then empties the recorder. Each check therefore sees just what came since the previous call,
    // and an empty result means that no event arrived.
    std::string commands() {
        std::string all;
        for (const auto& c : recorder.commands) all += (all.empty() ? "" : ",") + c.value_or("none");
        recorder.commands.clear();
        return all;
    }
};

TEST_F(CheckBoxTest, Construction) {
    // The requested width 5 is smaller than the 12 pixel cell, and the bounds come out 12 wide:
    // the box is not cut.
    auto fresh = std::make_shared<CheckBoxAnimation>(path, 1, 2, 5, nullptr);
    EXPECT_EQ(fresh->getBounds(), QRect(1, 2, 12, 6));
    EXPECT_EQ(fresh->getName(), std::optional<std::string>("CheckBoxAnimation"));
    EXPECT_FALSE(fresh->isEnabled());
    EXPECT_FALSE(fresh->isChecked());
    EXPECT_EQ(fresh->getFocusColor(), QColor(255, 191, 0, 127));
    EXPECT_EQ(fresh->getFocusShadow(), QColor(255, 191, 0, 63));
    EXPECT_EQ(fresh->getColor(), QColor(223, 159, 0));
    EXPECT_EQ(fresh->getFont(), CheckBoxAnimation::DEFAULT_FONT());
    // The focus rectangle starts out one less than the widget in both directions: 40 x 6 gives 39
    // x 5.
    EXPECT_EQ(box->getFocusBounds(), QRect(0, 0, 39, 5));
    box->setFocusBounds(1, 2, 10, 5);
    EXPECT_EQ(box->getFocusBounds(), QRect(1, 2, 10, 5));  // unchanged, unlike the button
}

TEST_F(CheckBoxTest, KeysToggleAndSendSelect) {
    env.key(KeyEvent::VK_ENTER);
    EXPECT_TRUE(box->isChecked());
    env.key(KeyEvent::VK_SPACE, u' ');
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(commands(), "FOCUS_TRAVERSE_SELECT,FOCUS_TRAVERSE_SELECT");
    EXPECT_EQ(sounds.take(), "check,check");
    // The press alone toggles. The release must not send a command either, because the next
    // commands() check lists just the two traversal commands.
    env.key(KeyEvent::VK_ENTER, u'\n', 0, KeyEvent::KEY_RELEASED);
    EXPECT_FALSE(box->isChecked());
    env.key(KeyEvent::VK_TAB);
    env.key(KeyEvent::VK_ESCAPE);
    EXPECT_EQ(commands(), "FOCUS_TRAVERSE_FORWARD,FOCUS_TRAVERSE_ESCAPE");
    EXPECT_EQ(sounds.take(), "tab,tab");
}

// A disabled box still flips and plays its sound on a key, but the listener hears nothing. The
// mouse, pressed and released at (25, 32) inside the box, changes neither the state nor the
// sounds.
TEST_F(CheckBoxTest, DisabledBoxTogglesByKeyButIgnoresTheMouse) {
    box->setEnabled(false);
    env.key(KeyEvent::VK_SPACE, u' ');
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(commands(), "");
    EXPECT_EQ(sounds.take(), "check");
    env.press(25, 32);
    env.release(25, 32);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(sounds.take(), "");
}

TEST_F(CheckBoxTest, MouseTogglesOnReleaseInsideOnly) {
    // The cell covers x 20 to 31 and the widget x 20 to 59, so 55 is off the drawn box but still
    // inside the clickable area.
    env.press(55, 32);  // on the title part of the widget
    EXPECT_FALSE(box->isChecked());
    env.release(55, 33);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(commands(), "FOCUS_TRAVERSE_SELECT");
    EXPECT_EQ(sounds.take(), "check");
    env.press(25, 32);
    env.release(300, 150);  // released off the widget
    EXPECT_TRUE(box->isChecked());
    env.press(25, 32);
    env.moveTo(300, 150);  // leaving ends the hold
    env.moveTo(25, 32);
    env.release(25, 32);
    EXPECT_TRUE(box->isChecked());
    // The recorder was emptied after the first click, so this covers both abandoned clicks:
    // neither may send a command.
    EXPECT_EQ(commands(), "");
}

TEST_F(CheckBoxTest, WithoutTitleTheRawRowOfTheStateIsDrawn) {
    // The row is 2 for an enabled box plus 1 for a checked one, so enabled but unchecked picks row
    // 2.
    const struct {
        bool enabled;
        bool checked;
        int row;
    } cases[] = {{false, false, 0}, {false, true, 1}, {true, false, 2}, {true, true, 3}};
    for (const auto& c : cases) {
        box->setEnabled(c.enabled);
        box->setChecked(c.checked);
        QImage image = render(*box, 40, 6);
        EXPECT_EQ(image.pixelColor(5, 3), cellColor(0, c.row)) << c.row;
        EXPECT_EQ(image.pixelColor(20, 3).alpha(), 0);
    }
    // No title was set, so the four renders above must not have created a buffer. The title test
    // expects one.
    EXPECT_EQ(box->getBuffer(), nullptr);
}

TEST_F(CheckBoxTest, TitleIsDrawnRightOfTheBox) {
    box->setFont(FontManager::createFont("SansSerif", FontManager::BOLD, 6));
    box->setTitle("Ok");
    box->setChecked(true);
    // The focus is taken away first because its outline is drawn over the cell, and the pixel by
    // pixel comparison below would then fail at the edge.
    env.engine.requestFocus(nullptr);
    QImage image = render(*box, 40, 6);
    // The title is clipped to the part right of the box: its shadow never reaches the box.
    for (int x = 0; x < 12; ++x) {
        for (int y = 0; y < 6; ++y) ASSERT_EQ(image.pixelColor(x, y), cellColor(0, 3)) << x << "," << y;
    }
    // The title area is what the cell leaves of the 40 pixels: it starts at x 12 and is 28 wide.
    EXPECT_TRUE(anyInk(image, 12, 0, 28, 6));
    env.engine.requestFocus(box);
    EXPECT_NE(render(*box, 40, 6).pixelColor(0, 0), cellColor(0, 3));  // the translucent focus outline
    ASSERT_NE(box->getBuffer(), nullptr);
}

}  // namespace
