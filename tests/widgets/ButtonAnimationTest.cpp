// Push button: construction and geometry, input through the engine, action events and sounds, drawing and
// the cached buffer.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "FrozenClock.h"
#include "WidgetTestSupport.h"
#include "kavro/gfx/InputListener.h"
#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/MouseCursor.h"
#include "kavro/gfx/animations/ButtonAnimation.h"

using namespace widgettest;
using kavro::gfx::ImageManager;
using kavro::gfx::MouseCursor;
using kavro::gfx::animations::ButtonAnimation;

namespace {

// Cells of 10 x 8: column width 10, row height 8, picture 30 x 24.
class ButtonTest : public ::testing::Test {
  protected:
    // Must stay above path, whose initializer writes the picture into this directory.
    TempDir dir;
    std::string path = writeStrip(dir, "button.png", 3, 3, 10, 8);
    Recorder recorder;

    // Makes a button outside any engine, with the recorder as its listener. It starts disabled, so
    // drawing tests that want the normal row have to enable it themselves.
    std::shared_ptr<ButtonAnimation> button(int width, int x = 0, int y = 0) {
        return std::make_shared<ButtonAnimation>(path, x, y, width, &recorder);
    }
};

TEST_F(ButtonTest, ConstructionKeepsClickAndFocusAreasOfTheGivenWidth) {
    auto b = button(20, 7, 9);
    EXPECT_EQ(b->getBounds(), QRect(7, 9, 30, 8));  // raised to the picture width, one row high
    // The click and focus areas keep the requested width of 20, although the button itself was
    // raised to 3 * 10 = 30. The focus area is stored one smaller in each direction, hence 19 x 7.
    EXPECT_EQ(b->getClickBounds(), QRect(0, 0, 20, 8));
    EXPECT_EQ(b->getFocusBounds(), QRect(0, 0, 19, 7));
    EXPECT_EQ(b->getName(), std::optional<std::string>("ButtonAnimation"));
    EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(b->isVisible());
    EXPECT_TRUE(b->isFocusable());
    EXPECT_EQ(b->getFont(), ButtonAnimation::DEFAULT_FONT());
    EXPECT_EQ(b->getColor(), QColor(223, 159, 0));
    EXPECT_EQ(b->getFocusColor(), QColor(105, 155, 205, 255));
    // The shadow takes the focus colour with its opacity halved in whole numbers: 255 / 2 = 127.
    EXPECT_EQ(b->getFocusShadow(), QColor(105, 155, 205, 127));
    EXPECT_EQ(b->getActionCommand(), std::nullopt);
    EXPECT_EQ(b->getActionListener(), &recorder);

    // A name passed last replaces the default one, and a width above the picture's 30 is kept as
    // it is.
    auto named = std::make_shared<ButtonAnimation>(path, 0, 0, 50, nullptr, "ok");
    EXPECT_EQ(named->getName(), std::optional<std::string>("ok"));
    EXPECT_EQ(named->getWidth(), 50);
}

TEST_F(ButtonTest, ResizingForcesTheRowHeightAndKeepsTheAreas) {
    auto b = button(40);
    // Width 10 is raised to the picture width and height 999 is replaced by the row height. The
    // text area follows both.
    b->setBounds(5, 6, 10, 999);
    EXPECT_EQ(b->getBounds(), QRect(5, 6, 30, 8));
    EXPECT_EQ(b->getTextBounds(), QRect(0, 0, 30, 8));
    b->setSize(70, 1);
    EXPECT_EQ(b->getBounds(), QRect(5, 6, 70, 8));
    EXPECT_EQ(b->getTextBounds(), QRect(0, 0, 70, 8));
    // These still come from the construction width of 40. Whoever resizes a button has to set its
    // click and focus areas separately.
    EXPECT_EQ(b->getClickBounds(), QRect(0, 0, 40, 8));
    EXPECT_EQ(b->getFocusBounds(), QRect(0, 0, 39, 7));
    b->setFocusBounds(2, 3, 10, 5);
    EXPECT_EQ(b->getFocusBounds(), QRect(2, 3, 9, 4));
}

TEST_F(ButtonTest, FocusShadowHasHalfTheOpacity) {
    auto b = button(30);
    b->setFocusColor(255, 0, 0, 255);
    EXPECT_EQ(b->getFocusShadow(), QColor(255, 0, 0, 127));
    // An odd opacity is rounded down: 101 / 2 = 50.
    b->setFocusColor(1, 2, 3, 101);
    EXPECT_EQ(b->getFocusColor(), QColor(1, 2, 3, 101));
    EXPECT_EQ(b->getFocusShadow(), QColor(1, 2, 3, 50));
}

TEST_F(ButtonTest, MissingPictureIsAClearError) {
    // The picture is needed at construction, so a missing one must show up there and not at the
    // first drawing.
    EXPECT_THROW(ButtonAnimation(dir.file("none.png"), 0, 0, 10, nullptr), std::runtime_error);
}

// Input through the engine. The button lies at (50, 50), 60 x 8, with the action command "go".
class ButtonInputTest : public ButtonTest {
  public:
    // Public, because the lambdas in SequencesTable reach these members through a ButtonInputTest
    // reference, and a derived test class may not use protected members that way.
    Engine env;
    SoundSpy sounds;
    std::shared_ptr<ButtonAnimation> b;

    // Several tests press the button right after this without enabling it, so it has to be enabled
    // and focused when SetUp returns.
    void SetUp() override {
        b = button(60, 50, 50);
        b->setActionCommand("go");
        env.add(b);
        env.engine.requestFocus(b);
    }
    // Joins the recorded commands with commas, writing "none" for an event without a command, and
    // clears them. Only the commands are cleared; recorder.ids and recorder.sources keep their
    // entries.
    std::string commands() {
        std::string all;
        for (const auto& c : recorder.commands) all += (all.empty() ? "" : ",") + c.value_or("none");
        recorder.commands.clear();
        return all;
    }
};

TEST_F(ButtonInputTest, SequencesTable) {
    const struct {
        // Each case names its input, the commands expected from commands() and the sounds expected
        // from sounds.take(). An empty string means that nothing may arrive.
        const char* what;
        std::function<void(ButtonInputTest&)> run;
        const char* events;
        const char* played;
    } cases[] = {
        {"click inside",
         [](ButtonInputTest& t) {
             // Press and release lie on different pixels; a click only needs both to fall inside
             // the area.
             t.env.press(55, 52);
             t.env.release(56, 53);
         },
         "go", "click"},
        {"press, drag off, release",
         [](ButtonInputTest& t) {
             t.env.press(55, 52);
             t.env.release(200, 150);
         },
         "", ""},
        {"press, leave, come back, release",
         [](ButtonInputTest& t) {
             t.env.press(55, 52);
             // Leaving the button drops the hold and returning does not bring it back, so the
             // release fires nothing.
             t.env.moveTo(200, 150);
             t.env.moveTo(55, 52);
             t.env.release(55, 52);
         },
         "", ""},
        {"right button",
         [](ButtonInputTest& t) {
             t.env.press(55, 52, 3);
             t.env.release(55, 52, 3);
         },
         "", ""},
        {"Enter", [](ButtonInputTest& t) { t.env.key(KeyEvent::VK_ENTER); }, "go", "click"},
        {"Space", [](ButtonInputTest& t) { t.env.key(KeyEvent::VK_SPACE, u' '); }, "go", "click"},
        {"Escape", [](ButtonInputTest& t) { t.env.key(KeyEvent::VK_ESCAPE); }, "FOCUS_TRAVERSE_ESCAPE",
         "tab"},
        {"Tab", [](ButtonInputTest& t) { t.env.key(KeyEvent::VK_TAB); }, "FOCUS_TRAVERSE_FORWARD", "tab"},
        {"Shift+Tab",
         [](ButtonInputTest& t) { t.env.key(KeyEvent::VK_TAB, u'\t', InputEvent::SHIFT_DOWN_MASK); },
         "FOCUS_TRAVERSE_BACKWARD", "tab"},
        {"Enter released",
         [](ButtonInputTest& t) { t.env.key(KeyEvent::VK_ENTER, u'\n', 0, KeyEvent::KEY_RELEASED); }, "", ""},
        {"Enter typed",
         [](ButtonInputTest& t) { t.env.key(KeyEvent::VK_ENTER, u'\n', 0, KeyEvent::KEY_TYPED); }, "", ""},
        {"disabled Enter",
         [](ButtonInputTest& t) {
             // Disabling holds back the action event but not the sound of the key.
             t.b->setEnabled(false);
             t.env.key(KeyEvent::VK_ENTER);
         },
         "", "click"},
        {"disabled Escape",
         [](ButtonInputTest& t) {
             t.b->setEnabled(false);
             t.env.key(KeyEvent::VK_ESCAPE);
         },
         "", "tab"},
        {"muted Enter and Escape",
         [](ButtonInputTest& t) {
             // Muting is the reverse of disabling: the events still go out and only the sounds are
             // dropped.
             t.b->setMuted(true);
             t.env.key(KeyEvent::VK_ENTER);
             t.env.key(KeyEvent::VK_ESCAPE);
         },
         "go,FOCUS_TRAVERSE_ESCAPE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases may have left the button disabled or muted.
        b->setEnabled(true);
        b->setMuted(false);
        c.run(*this);
        EXPECT_EQ(commands(), c.events);
        EXPECT_EQ(sounds.take(), c.played);
        env.release(0, 0);  // no hold survives into the next case
        // Empties both recorders after the clean-up release, so that a leftover of one case is not
        // reported as a failure of the next.
        commands();
        sounds.take();
    }
}

TEST_F(ButtonInputTest, PressOutsideANarrowedClickAreaDoesNothing) {
    // The area covers screen x 50 to 59 and y 50 to 57. The press at x 70 lies on the button but
    // outside this area.
    b->setClickBounds(0, 0, 10, 8);
    env.press(70, 52);
    env.release(70, 52);
    EXPECT_EQ(commands(), "");
    env.press(59, 57);  // last pixel of the area
    env.release(59, 57);
    EXPECT_EQ(commands(), "go");
}

TEST_F(ButtonInputTest, DisabledButtonIgnoresTheMouse) {
    b->setEnabled(false);
    // Unlike Enter on a disabled button, which still plays its click, the mouse gives neither an
    // event nor a sound.
    env.press(55, 52);
    env.release(55, 52);
    EXPECT_EQ(commands(), "");
    EXPECT_EQ(sounds.take(), "");
}

// Counts the held-button ticks an element is handed.
struct TickCounter : kavro::gfx::InputListener {
    void handleKeyEvent(KeyEvent&, Animation&) override {}
    // The comparison adds 1 for a tick and 0 for every other mouse event.
    void handleMouseEvent(MouseEvent& event, Animation&) override { ticks += event.getID() == Sequencer::MOUSE_TICKED; }
    void handleFocusEvent(FocusEvent&, Animation&) override {}
    int ticks = 0;
};

// The frame loop ticks a held button every 333 ms; a tick is neither a release (nothing fires, the button
// stays held and the release still clicks) nor a press (after a tick without a hold a release does nothing).
TEST_F(ButtonInputTest, HeldButtonTicksAreIgnored) {
    constexpr int64_t T = 5'000'000;
    // Frozen before the press, so that the time of the hold does not depend on how fast the test
    // runs.
    testclock::FrozenClock clock{T};
    TickCounter counter;
    b->addInputListener(&counter);
    // An empty caption leaves the sampled pixel free of ink while the slices are still drawn.
    b->setText("");
    env.press(55, 52);
    // The frames lie 334 ms apart, just over the 333 ms interval, so each one brings exactly one
    // tick.
    for (int64_t at : {T + 334, T + 668, T + 1002}) ASSERT_TRUE(env.engine.frame(at));
    EXPECT_EQ(counter.ticks, 3);
    EXPECT_EQ(commands(), "");
    EXPECT_EQ(sounds.take(), "");
    EXPECT_EQ(render(*b, 60, 8).pixelColor(15, 4), cellColor(1, 2)) << "still shown held";
    env.release(56, 53);
    EXPECT_EQ(commands(), "go");
    EXPECT_EQ(sounds.take(), "click");

    // Handed straight to the button with no press before it, in the button's own coordinates.
    MouseEvent tick = mouseEvent(Sequencer::MOUSE_TICKED, 5, 2);
    b->processMouseEvent(tick);
    EXPECT_EQ(render(*b, 60, 8).pixelColor(15, 4), cellColor(1, 1)) << "a tick alone holds nothing";
    env.release(56, 53);
    EXPECT_EQ(commands(), "");
    // The counter is a local, while the button belongs to the fixture and outlives it, so the raw
    // pointer has to be taken back.
    b->removeInputListener(&counter);
}

TEST_F(ButtonInputTest, WithoutActionCommandEventsCarryNoneAndClick) {
    b->setActionCommand(std::nullopt);
    env.key(KeyEvent::VK_ENTER);
    // Stops the test if there is no event, since the next lines read the first entry.
    ASSERT_EQ(recorder.commands.size(), 1u);
    EXPECT_EQ(recorder.commands[0], std::nullopt);
    EXPECT_EQ(recorder.ids[0], ActionEvent::ACTION_PERFORMED);
    EXPECT_EQ(recorder.sources[0], b.get());
    EXPECT_EQ(sounds.take(), "click");
}

TEST_F(ButtonInputTest, MissingSoundsAreSkipped) {
    // A missing click sound must not hold back the event. Tab has a sound of its own and still
    // plays it.
    kavro::sfx::SoundManager::DEFAULT_CLICK_SOUND.store(nullptr);
    env.key(KeyEvent::VK_ENTER);
    env.key(KeyEvent::VK_TAB);
    EXPECT_EQ(commands(), "go,FOCUS_TRAVERSE_FORWARD");
    EXPECT_EQ(sounds.take(), "tab");
}

TEST_F(ButtonInputTest, FocusLostEndsTheHold) {
    b->setText("");
    env.press(55, 52);
    EXPECT_EQ(render(*b, 60, 8).pixelColor(15, 4), cellColor(1, 2));
    // No release has come yet: losing the focus alone returns the picture to the normal row, and
    // the later release inside the button no longer clicks.
    env.engine.requestFocus(nullptr);
    EXPECT_EQ(render(*b, 60, 8).pixelColor(15, 4), cellColor(1, 1));
    env.release(55, 52);
    EXPECT_EQ(commands(), "");
}

TEST_F(ButtonInputTest, CursorRule) {
    // All three cursors are built from the same sheet and arguments, so only the identity of the
    // objects tells them apart.
    auto sheet = ImageManager::createImage(4, 4);
    auto own = std::make_shared<MouseCursor>(sheet, 0, 0);
    auto special = std::make_shared<MouseCursor>(sheet, 0, 0);
    auto standard = std::make_shared<MouseCursor>(sheet, 0, 0);
    // While the engine shows its default cursor the button names none. A different engine cursor
    // is passed on, and a cursor set on the button goes before both.
    env.engine.setDefaultCursor(standard);
    env.engine.setMouseCursor(standard);
    EXPECT_EQ(b->getCursor(), nullptr);
    env.engine.setMouseCursor(special);
    EXPECT_EQ(b->getCursor(), special);
    b->setCursor(own);
    EXPECT_EQ(b->getCursor(), own);
}

// Drawing: a caption that is present but empty draws the slices without ink.
TEST_F(ButtonTest, ThreeSliceRepeatsTheMiddleAndCutsTheLastCopy) {
    // The middle cell is 10 wide. Width 35 leaves 15 between the caps, one copy and half of
    // another; 45 leaves 25, two copies and a half; 30 takes exactly one.
    for (int width : {35, 45, 30}) {
        SCOPED_TRACE(width);
        auto b = button(width);
        b->setText("");
        b->setEnabled(true);
        QImage image = render(*b, width, 8);
        for (int x = 0; x < width; ++x) {
            // Expected column: the first 10 pixels are the left cap, the last 10 the right cap,
            // and everything between repeats column 1, even where the last copy is cut.
            int col = x < 10 ? 0 : (x >= width - 10 ? 2 : 1);
            ASSERT_EQ(image.pixelColor(x, 3), cellColor(col, 1)) << x;
        }
    }
}

TEST_F(ButtonTest, RowFollowsEnabledHeldAndPressed) {
    auto b = button(30);
    b->setText("");
    EXPECT_EQ(render(*b, 30, 8).pixelColor(15, 4), cellColor(1, 0));  // disabled
    b->setEnabled(true);
    EXPECT_EQ(render(*b, 30, 8).pixelColor(15, 4), cellColor(1, 1));
    b->setPressed(true);
    EXPECT_EQ(render(*b, 30, 8).pixelColor(15, 4), cellColor(1, 2));
    // Disabled wins over pressed: the button is still set as pressed but shows row 0.
    b->setEnabled(false);
    EXPECT_EQ(render(*b, 30, 8).pixelColor(15, 4), cellColor(1, 0));
    b->setEnabled(true);
    // Cleared first, so that row 2 below can only come from the mouse hold.
    b->setPressed(false);
    MouseEvent press = mouseEvent(MouseEvent::MOUSE_PRESSED, 3, 3);
    b->handleMouseEvent(press);
    EXPECT_EQ(render(*b, 30, 8).pixelColor(15, 4), cellColor(1, 2));
    MouseEvent exit = mouseEvent(MouseEvent::MOUSE_EXITED, 40, 3, MouseEvent::NOBUTTON);
    b->handleMouseEvent(exit);
    EXPECT_EQ(render(*b, 30, 8).pixelColor(15, 4), cellColor(1, 1));
}

TEST_F(ButtonTest, DeepEnableRepaints) {
    auto b = button(30);
    b->setText("");
    // This first drawing gives the disabled picture; the two-argument setEnabled has to cause a
    // new one, or the old row would still show.
    EXPECT_EQ(render(*b, 30, 8).pixelColor(15, 4), cellColor(1, 0));
    b->setEnabled(true, true);
    EXPECT_EQ(render(*b, 30, 8).pixelColor(15, 4), cellColor(1, 1));
}

TEST_F(ButtonTest, FocusRectangleCoversWidthPlusOne) {
    auto b = button(40);
    b->setText("");
    b->setEnabled(true);
    // Sent to the button directly, because this test has no engine to give it the focus.
    FocusEvent gained(FocusEvent::FOCUS_GAINED, nullptr);
    b->handleFocusEvent(gained);
    b->setFocusBounds(2, 1, 10, 5);  // outline (2, 1, 9, 4): x 2..11, y 1..5
    QImage image = render(*b, 40, 8);
    const QColor focus(105, 155, 205);
    EXPECT_EQ(image.pixelColor(2, 1), focus);
    EXPECT_EQ(image.pixelColor(11, 1), focus);
    EXPECT_EQ(image.pixelColor(11, 5), focus);
    EXPECT_EQ(image.pixelColor(2, 5), focus);
    // One pixel right of the outline and one below it the cells show again. x 12 lies in the
    // repeated middle, x 2 in the left cap.
    EXPECT_EQ(image.pixelColor(12, 5), cellColor(1, 1));
    EXPECT_EQ(image.pixelColor(2, 6), cellColor(0, 1));
    // The inner outline is the translucent shadow: neither the cell nor the focus colour.
    QColor inner = image.pixelColor(3, 2);
    EXPECT_NE(inner, cellColor(0, 1));
    EXPECT_NE(inner, focus);
    // Inside both outlines the cell is untouched, so the shadow is one pixel thick.
    EXPECT_EQ(image.pixelColor(4, 3), cellColor(0, 1));
    // Disabled: no focus rectangle.
    b->setEnabled(false);
    EXPECT_EQ(render(*b, 40, 8).pixelColor(2, 1), cellColor(0, 0));
}

TEST_F(ButtonTest, WithoutCaptionTheRawRowIsCopied) {
    // setText is never called here. A missing caption is not the same as an empty one: the row is
    // copied as it is, without slicing, focus outline or buffer.
    auto b = button(45);
    b->setEnabled(true);
    FocusEvent gained(FocusEvent::FOCUS_GAINED, nullptr);
    b->handleFocusEvent(gained);
    QImage image = render(*b, 45, 8);
    EXPECT_EQ(image.pixelColor(0, 0), cellColor(0, 1));  // no focus outline
    EXPECT_EQ(image.pixelColor(15, 4), cellColor(1, 1));
    // x 29 is the last pixel of the unstretched picture, so the right cap ends here and not at the
    // button's width of 45.
    EXPECT_EQ(image.pixelColor(29, 4), cellColor(2, 1));
    EXPECT_EQ(image.pixelColor(30, 4).alpha(), 0);  // wider than the picture: nothing
    EXPECT_EQ(b->getBuffer(), nullptr);
}

// Left-most column where the captioned picture differs from the empty-caption picture.
int inkLeft(ButtonAnimation& b, int width, const std::string& caption) {
    // Draws the button with an empty caption and then with the given one, so that any difference
    // is ink of the caption. The button keeps the given caption afterwards.
    b.setText("");
    QImage plain = render(b, width, 8);
    b.setText(caption);
    QImage inked = render(b, width, 8);
    // Columns form the outer loop, so the first difference found is the left-most one.
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < 8; ++y) {
            if (plain.pixelColor(x, y) != inked.pixelColor(x, y)) return x;
        }
    }
    // No ink at all. The caller checks its first result for this, because offsets added to -1
    // would mean nothing.
    return -1;
}

TEST_F(ButtonTest, CaptionIsCentredAndMovedRightByTheIcon) {
    auto b = button(60);
    b->setEnabled(true);
    b->setFont(kavro::gfx::FontManager::createFont("SansSerif", kavro::gfx::FontManager::BOLD, 6));
    int at60 = inkLeft(*b, 60, "ab");
    ASSERT_GE(at60, 0);
    // 20 pixels wider moves a centred caption by half of that, 10.
    b->setSize(80, 8);
    EXPECT_EQ(inkLeft(*b, 80, "ab"), at60 + 10);
    auto icon = ImageManager::createImage(4, 4);
    // Transparent, so the pixels of the icon cannot be taken for ink of the caption.
    icon->getImage().fill(Qt::transparent);
    b->setIcon(icon);  // m = (8 - 4) / 2 = 2: caption 2m + 4 = 8 further right
    EXPECT_EQ(inkLeft(*b, 80, "ab"), at60 + 18);
}

bool hasPixel(const QImage& image, const QColor& color) {
    // Looks for an exact match, so glyph edges blended with the background do not count.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == color) return true;
        }
    }
    return false;
}

TEST_F(ButtonTest, CaptionColoursAndShadow) {
    auto b = button(120);
    b->setBounds(0, 0, 120, 8);
    b->setFont(kavro::gfx::FontManager::createFont("SansSerif", kavro::gfx::FontManager::BOLD, 10));
    b->setText("HHHH");
    // The second argument switches the shadow off; the call without it further down draws the
    // shadow.
    b->setColor(QColor(255, 0, 255), false);
    b->setEnabled(true);
    QImage plain = render(*b, 120, 8);
    EXPECT_TRUE(hasPixel(plain, QColor(255, 0, 255)));
    // Without a shadow nothing in the picture is pure black, so black found later must come from
    // the shadow.
    EXPECT_FALSE(hasPixel(plain, QColor(0, 0, 0)));
    b->setColor(QColor(255, 0, 255));  // with shadow
    EXPECT_TRUE(hasPixel(render(*b, 120, 8), QColor(0, 0, 0)));
    // A disabled caption is drawn in grey and its own colour disappears completely.
    b->setEnabled(false);
    QImage disabled = render(*b, 120, 8);
    EXPECT_TRUE(hasPixel(disabled, QColor(191, 191, 191)));
    EXPECT_FALSE(hasPixel(disabled, QColor(255, 0, 255)));
}

// The caption's shadow, pixel by pixel. The caption alone gives how much of each pixel the glyphs cover;
// from it, the layers of the shadowed caption are put together in their order over the button's picture: the
// hard shadow (opaque black) one pixel right and down, the soft ones (half-opaque black) one pixel up left,
// up right and down left and one right and two down, then the caption. The drawing must match that within
// rounding, and not match it with the last soft shadow one pixel down instead of two.
TEST_F(ButtonTest, CaptionShadowLiesAtItsFiveOffsets) {
    // Rows of 30 pixels leave room for a 14 pixel glyph and its shadows above and below.
    const std::string tall = writeStrip(dir, "tall.png", 3, 3, 10, 30);
    auto b = std::make_shared<ButtonAnimation>(tall, 0, 0, 120, &recorder);
    b->setEnabled(true);
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(14);
    b->setFont(font);
    // The full block character gives a large area of complete coverage, with few blended edges.
    b->setText("\u2588");
    const QColor ink(255, 0, 255);
    const QColor ground = cellColor(1, 1);
    b->setColor(ink, false);
    const QImage plain = render(*b, 120, 30);
    b->setColor(ink);
    const QImage shadowed = render(*b, 120, 30);
    // Coverage of the caption alone, 0 to 1, from the green channel (ink 0, the picture's 80).
    auto coverage = [&](int x, int y) {
        // Shifted layers ask for pixels beyond the border; there is no caption there.
        if (x < 0 || y < 0 || x >= plain.width() || y >= plain.height()) return 0.0;
        // The ink has no green, so green falls evenly with coverage: 20 left of the ground's 80
        // means 1 - 20 / 80 = 0.75 covered.
        return 1.0 - plain.pixelColor(x, y).green() / static_cast<double>(ground.green());
    };
    struct Layer {
        int dx, dy;
        QColor colour;
    };
    auto composed = [&](const std::vector<Layer>& layers, int x, int y) {
        // Starts from the bare picture and lays each layer over the result so far. A half-opaque
        // black at full coverage has a = 127 / 255, about 0.498, and takes green from 80 to about
        // 40.
        double r = ground.red(), g = ground.green(), bl = ground.blue();
        for (const Layer& l : layers) {
            // Reading the coverage at x - dx, y - dy moves the glyph by +dx, +dy: the hard shadow
            // darkens a pixel when the caption covers the one up left of it.
            const double a = coverage(x - l.dx, y - l.dy) * l.colour.alphaF();
            r = l.colour.red() * a + r * (1 - a);
            g = l.colour.green() * a + g * (1 - a);
            bl = l.colour.blue() * a + bl * (1 - a);
        }
        return std::array<double, 3>{r, g, bl};
    };
    const QColor hard(0, 0, 0), softBlack(0, 0, 0, 127);
    // Returns the largest difference in any colour channel between the drawn and the composed
    // picture, so a single wrong pixel is enough to show.
    auto worst = [&](const std::vector<Layer>& layers) {
        double deviation = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 10; x < 110; ++x) {  // the repeated middle of the picture, between its end caps
                const auto want = composed(layers, x, y);
                const QColor seen = shadowed.pixelColor(x, y);
                deviation = std::max({deviation, std::abs(seen.red() - want[0]), std::abs(seen.green() - want[1]),
                                      std::abs(seen.blue() - want[2])});
            }
        }
        return deviation;
    };
    // The order matters, since each layer covers those before it; the ink comes last and hides the
    // shadows beneath the glyph.
    const std::vector<Layer> layers = {{1, 1, hard},       {-1, -1, softBlack}, {1, -1, softBlack},
                                          {-1, 1, softBlack}, {1, 2, softBlack},   {0, 0, ink}};
    std::vector<Layer> lastOneDown = layers;
    // Entry 4 is the soft shadow at (1, 2); this moves it to (1, 1).
    lastOneDown[4].dy = 1;
    // Counts the pixels that are practically all ink. With a missing glyph both pictures would be
    // bare and the comparison would prove nothing.
    int covered = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 120; ++x) covered += coverage(x, y) > 0.99;
    }
    ASSERT_GE(covered, 40) << "the glyph is drawn";
    // Leaves room for the rounding to whole channel values that adds up over six layers.
    EXPECT_LE(worst(layers), 3.0);
    EXPECT_GT(worst(lastOneDown), 20.0) << "the comparison tells one pixel apart";
}

TEST_F(ButtonTest, BufferIsMadeOncePerSizeAndRepaintedOnlyWhenMarked) {
    Engine env;
    // Captures the diagnostics, because the number of "buffer created" messages is what shows how
    // often a buffer was made.
    CapturedDiagnostics log(kavro::util::Debugger::FLOOD);
    auto b = button(30);
    b->setText("x");
    render(*b, 30, 8, &env.engine);
    auto first = b->getBuffer();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isAccelerated());
    render(*b, 30, 8, &env.engine);
    // A new caption only calls for repainting: the same buffer is used again and no second
    // creation is logged.
    b->setText("y");
    render(*b, 30, 8, &env.engine);
    EXPECT_EQ(b->getBuffer(), first);
    EXPECT_EQ(log.count("ButtonAnimation.update: buffer created"), 1);
    // A buffer fits one size only, so resizing replaces it.
    b->setSize(50, 8);
    render(*b, 50, 8, &env.engine);
    EXPECT_NE(b->getBuffer(), first);
    EXPECT_EQ(log.count("ButtonAnimation.update: buffer created"), 2);
    EXPECT_EQ(b->getBuffer()->getWidth(), 50);
}

TEST_F(ButtonTest, LostContentsAreRecreatedOnlyWhileTheWindowHasTheFocus) {
    Engine env;
    CapturedDiagnostics log(kavro::util::Debugger::FLOOD);
    auto b = button(30);
    b->setText("");
    b->setEnabled(true);
    render(*b, 30, 8, &env.engine);
    auto first = b->getBuffer();
    // Marks the contents as lost by hand; the next drawings decide whether the buffer is replaced.
    first->setContentsLost(true);
    env.engine.setFocused(false);
    render(*b, 30, 8, &env.engine);
    // While the window is without focus the lost buffer stays in place and the loss is not even
    // logged.
    EXPECT_EQ(b->getBuffer(), first);
    EXPECT_EQ(log.count("buffer contents lost"), 0);
    env.engine.setFocused(true);
    // With the focus back, one drawing notices the loss, makes a new buffer and paints it, so the
    // returned picture is already complete.
    QImage image = render(*b, 30, 8, &env.engine);
    EXPECT_NE(b->getBuffer(), first);
    EXPECT_EQ(image.pixelColor(15, 4), cellColor(1, 1));
    const std::string text = log.text();
    size_t lost = text.find("ButtonAnimation.update: buffer contents lost");
    // Searches from the end, because the first drawing of this test also logged a creation, and
    // that one lies before the loss.
    size_t made = text.rfind("ButtonAnimation.update: buffer created");
    ASSERT_NE(lost, std::string::npos);
    EXPECT_LT(lost, made);
}

}  // namespace
