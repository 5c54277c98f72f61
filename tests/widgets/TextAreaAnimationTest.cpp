// Scrolling viewport and text area: viewable size, offset clamping, keys, bar drawing and bar mouse
// handling, word wrapping, the drawn lines and wheel scrolling.
#include <gtest/gtest.h>

#include <functional>

#include "WidgetTestSupport.h"
#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/animations/TextAreaAnimation.h"
#include "kavro/gfx/animations/ViewportAnimation.h"

using namespace widgettest;
using kavro::gfx::FontManager;
using kavro::gfx::Image;
using kavro::gfx::ImageManager;
using kavro::gfx::animations::TextAreaAnimation;
using kavro::gfx::animations::ViewportAnimation;

namespace {

// A viewport over content of a set size.
class Content : public ViewportAnimation {
  public:
    Content(std::shared_ptr<Image> bars, int w, int h) : bars(std::move(bars)), cw(w), ch(h) {}
    int32_t getContentWidth() override { return cw; }
    int32_t getContentHeight() override { return ch; }
    std::shared_ptr<Image> getScrollBarImage() override { return bars; }
    std::shared_ptr<Image> bars;
    int cw;
    int ch;
};

// A bar picture of 6 x 3 cells of 20 x 20 (c = r = 20) and a 200 x 200 viewport with thickness 10.
class ViewportTest : public ::testing::Test {
  public:
    TempDir dir;
    std::string path = writeStrip(dir, "bars.png", 6, 3, 20, 20);
    std::shared_ptr<Image> bars = ImageManager::loadManagedImage(path);
    SoundSpy sounds;

    std::shared_ptr<Content> viewport(int cw, int ch, int w = 200, int h = 200) {
        auto v = std::make_shared<Content>(bars, cw, ch);
        v->setBounds(0, 0, w, h);
        v->setScrollBarThickness(10);
        v->setEnabled(true);
        return v;
    }
};

TEST_F(ViewportTest, Defaults) {
    Content v(bars, 10, 10);
    EXPECT_EQ(v.getName(), std::optional<std::string>("ViewportAnimation"));
    EXPECT_EQ(v.getIncrement(), 4);
    EXPECT_EQ(v.getScrollBarThickness(), 0);
    EXPECT_EQ(v.getScrollBar(), ViewportAnimation::BOTH_BARS);
    v.setScrollBar(4);
    v.setScrollBar(-1);
    EXPECT_EQ(v.getScrollBar(), ViewportAnimation::BOTH_BARS);
    v.setScrollBar(ViewportAnimation::NO_BARS);
    EXPECT_EQ(v.getScrollBar(), 3);
}

TEST_F(ViewportTest, ViewableSizeTable) {
    const struct {
        int cw, ch, mode, thickness, vw, vh;
    } cases[] = {
        {100, 1000, 0, 10, 180, 200}, {300, 1000, 0, 10, 180, 180}, {190, 1000, 0, 10, 180, 180},
        {1000, 100, 0, 10, 200, 180}, {100, 100, 0, 10, 200, 200},  {1000, 190, 0, 10, 180, 180},
        {100, 1000, 1, 10, 180, 200},  // HORIZONTAL: the width still loses c
        {100, 1000, 3, 10, 200, 200}, {100, 1000, 0, 0, 200, 200},
    };
    for (const auto& c : cases) {
        auto v = viewport(c.cw, c.ch);
        v->setScrollBar(c.mode);
        v->setScrollBarThickness(c.thickness);
        EXPECT_EQ(v->getViewableWidth(), c.vw) << c.cw << "x" << c.ch << " mode " << c.mode;
        EXPECT_EQ(v->getViewableHeight(), c.vh) << c.cw << "x" << c.ch << " mode " << c.mode;
    }
    Content none(nullptr, 1000, 1000);
    none.setBounds(0, 0, 200, 200);
    none.setScrollBarThickness(10);
    EXPECT_EQ(none.getViewableWidth(), 200);
}

TEST_F(ViewportTest, OffsetIsClamped) {
    auto v = viewport(100, 1000);
    const struct {
        int64_t set, expected;
    } cases[] = {{-5, 0}, {300, 300}, {800, 800}, {850, 800}, {2000, 800}, {INT64_MAX / 2, 800}};
    for (const auto& c : cases) {
        v->setViewportY(c.set);
        EXPECT_EQ(v->getViewportY(), c.expected) << c.set;
    }
    v->setViewportX(50);  // the content fits sideways
    EXPECT_EQ(v->getViewportX(), 0);
    v->setViewportLocation(-1, 5);
    EXPECT_EQ(v->getViewportY(), 5);
}

TEST_F(ViewportTest, KeysScroll) {
    auto v = viewport(300, 1000, 200, 210);  // viewable 180 x 190
    v->setIncrement(20);
    ASSERT_EQ(v->getViewableHeight(), 190);
    auto press = [&](int code, int id = KeyEvent::KEY_PRESSED) {
        KeyEvent e = keyEvent(code, KeyEvent::CHAR_UNDEFINED, 0, id);
        v->handleKeyEvent(e);
    };
    press(KeyEvent::VK_PAGE_DOWN);
    EXPECT_EQ(v->getViewportY(), 180);
    press(KeyEvent::VK_DOWN);
    press(KeyEvent::VK_NUMPAD2);
    EXPECT_EQ(v->getViewportY(), 220);
    press(KeyEvent::VK_UP);
    press(KeyEvent::VK_NUMPAD8, KeyEvent::KEY_RELEASED);
    EXPECT_EQ(v->getViewportY(), 200);
    press(KeyEvent::VK_PAGE_UP);
    EXPECT_EQ(v->getViewportY(), 20);
    press(KeyEvent::VK_END);
    EXPECT_EQ(v->getViewportY(), 810);
    press(KeyEvent::VK_HOME);
    EXPECT_EQ(v->getViewportY(), 0);
    for (int code : {39, 102, 227}) press(code);
    EXPECT_EQ(v->getViewportX(), 60);
    for (int code : {37, 100}) press(code);
    press(KeyEvent::VK_KP_LEFT);
    EXPECT_EQ(v->getViewportX(), 0);
    press(KeyEvent::VK_KP_DOWN);  // not a viewport key
    EXPECT_EQ(v->getViewportY(), 0);
    v->setEnabled(false);
    press(KeyEvent::VK_PAGE_DOWN);
    EXPECT_EQ(v->getViewportY(), 0);
    v->setEnabled(true);
    v->setIncrement(0);  // a page is then the viewable height
    press(KeyEvent::VK_PAGE_DOWN);
    EXPECT_EQ(v->getViewportY(), 190);
    for (int code : {33, 34, 35, 36, 37, 38, 39, 40, 98, 100, 102, 104, 226, 227}) {
        EXPECT_TRUE(ViewportAnimation::isViewportKey(code)) << code;
    }
    for (int code : {224, 225, 9, 10, 32, 97}) EXPECT_FALSE(ViewportAnimation::isViewportKey(code)) << code;
}

// Along either bar (content 1000 long, 100 across, in 200 x 200): the viewable length along it stays 200,
// across it 180, so the track is 160 and the thumb 200 / 1000 x 160 = 32 long; at the last offset it
// touches the far arrow. A pixel is given by its place along the bar and across it.
TEST_F(ViewportTest, ThumbLengthAndEndPositionAlongEitherBar) {
    const QColor fill(31, 31, 31);
    for (bool vertical : {true, false}) {
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        auto v = vertical ? viewport(100, 1000) : viewport(1000, 100);
        auto at = [&](const QImage& image, int along, int across) {
            return vertical ? image.pixelColor(across, along) : image.pixelColor(along, across);
        };
        // Part 0, 1 or 2 (first arrow, track, last arrow) of the bar picture, in the normal or disabled
        // state.
        auto part = [&](int index, bool enabled) {
            return vertical ? cellColor(enabled ? 4 : 3, index) : cellColor(index, enabled ? 1 : 0);
        };
        QImage image = render(*v, 200, 200);
        EXPECT_EQ(at(image, 10, 182), part(0, true));  // first arrow
        EXPECT_EQ(at(image, 19, 190), part(0, true));
        EXPECT_EQ(at(image, 22, 190), fill);  // thumb from 20, 10 thick from 185 across
        EXPECT_EQ(at(image, 50, 190), fill);
        EXPECT_NE(at(image, 51, 190), fill);  // its border at the far end
        EXPECT_EQ(at(image, 52, 190), part(1, true));
        EXPECT_EQ(at(image, 100, 182), part(1, true));     // track beside the thumb
        EXPECT_EQ(at(image, 190, 182), part(2, true));     // last arrow
        EXPECT_EQ(image.pixelColor(100, 100).alpha(), 0);  // nothing over the content
        if (vertical) {
            v->setViewportY(800);
        } else {
            v->setViewportX(800);
        }
        image = render(*v, 200, 200);
        EXPECT_EQ(at(image, 147, 190), part(1, true));
        EXPECT_EQ(at(image, 150, 190), fill);  // 20 + ceil(0.8 x 160) = 148 .. 179
        EXPECT_EQ(at(image, 178, 190), fill);
        EXPECT_EQ(at(image, 180, 190), part(2, true));  // touches the last arrow
        v->setEnabled(false);
        image = render(*v, 200, 200);
        EXPECT_EQ(at(image, 10, 182), part(0, false));
        EXPECT_EQ(at(image, 100, 182), part(1, false));
        EXPECT_EQ(at(image, 160, 190), QColor(0, 0, 0));
    }
}

TEST_F(ViewportTest, BothBarsLeaveTheCornerClear) {
    auto v = viewport(300, 1000);  // vw = vh = 180
    QImage image = render(*v, 200, 200);
    EXPECT_EQ(image.pixelColor(5, 185), cellColor(0, 1));    // left arrow
    EXPECT_EQ(image.pixelColor(100, 181), cellColor(1, 1));  // track
    EXPECT_EQ(image.pixelColor(165, 185), cellColor(2, 1));  // right arrow at vw - c
    EXPECT_EQ(image.pixelColor(182, 165), cellColor(4, 2));  // bottom arrow at vh - r
    EXPECT_EQ(image.pixelColor(190, 190).alpha(), 0);        // the corner
}

TEST_F(ViewportTest, BarMouseSequence) {
    auto v = viewport(300, 1000);  // vw = vh = 180, tracks of 140
    v->setIncrement(20);
    v->setViewportY(400);
    auto mouse = [&](int id, int x, int y, int button = MouseEvent::BUTTON1) {
        MouseEvent e = mouseEvent(id, x, y, button);
        v->handleMouseEvent(e);
    };
    mouse(MouseEvent::MOUSE_PRESSED, 190, 5);  // top arrow
    EXPECT_EQ(v->getViewportY(), 380);
    EXPECT_EQ(sounds.take(), "click");
    mouse(MouseEvent::MOUSE_DRAGGED, 190, 5, MouseEvent::NOBUTTON);  // one step per drag event
    EXPECT_EQ(v->getViewportY(), 360);
    mouse(MouseEvent::MOUSE_RELEASED, 190, 5);
    mouse(MouseEvent::MOUSE_DRAGGED, 190, 5, MouseEvent::NOBUTTON);
    EXPECT_EQ(v->getViewportY(), 360);
    // thumb at 20 + ceil(0.36 x 140) = 71, 25 long: a press above it pages up by vh
    mouse(MouseEvent::MOUSE_PRESSED, 190, 30);
    EXPECT_EQ(v->getViewportY(), 180);
    mouse(MouseEvent::MOUSE_RELEASED, 190, 30);
    // thumb at 20 + ceil(0.18 x 140) = 46: hold it and drag 7 pixels: 7 x 1000 / 140 = 50
    mouse(MouseEvent::MOUSE_PRESSED, 190, 50);
    EXPECT_EQ(v->getViewportY(), 180);
    mouse(MouseEvent::MOUSE_DRAGGED, 190, 57, MouseEvent::NOBUTTON);
    EXPECT_EQ(v->getViewportY(), 230);
    mouse(MouseEvent::MOUSE_DRAGGED, 190, 56, MouseEvent::NOBUTTON);  // -1 x 1000 / 140 truncates to -7
    EXPECT_EQ(v->getViewportY(), 223);
    mouse(MouseEvent::MOUSE_RELEASED, 190, 56);
    mouse(MouseEvent::MOUSE_PRESSED, 190, 175);  // bottom arrow
    EXPECT_EQ(v->getViewportY(), 243);
    mouse(MouseEvent::MOUSE_RELEASED, 0, 0);
    EXPECT_EQ(sounds.take(), "click");
    mouse(MouseEvent::MOUSE_PRESSED, 170, 190);  // right arrow
    mouse(MouseEvent::MOUSE_RELEASED, 170, 190);
    EXPECT_EQ(v->getViewportX(), 20);
    mouse(MouseEvent::MOUSE_PRESSED, 150, 190);  // track right of the thumb: one viewable width
    EXPECT_EQ(v->getViewportX(), 120);
    mouse(MouseEvent::MOUSE_RELEASED, 0, 0);
    mouse(MouseEvent::MOUSE_PRESSED, 5, 190);  // left arrow
    EXPECT_EQ(v->getViewportX(), 100);
    mouse(MouseEvent::MOUSE_RELEASED, 0, 0);
    mouse(MouseEvent::MOUSE_PRESSED, 100, 100, MouseEvent::BUTTON3);
    v->setEnabled(false);
    mouse(MouseEvent::MOUSE_PRESSED, 190, 5);
    EXPECT_EQ(v->getViewportY(), 243);
}

TEST_F(ViewportTest, ReleasedArrowIsRedrawnInItsNormalRow) {
    auto v = viewport(300, 1000);
    MouseEvent press = mouseEvent(MouseEvent::MOUSE_PRESSED, 190, 5);
    v->handleMouseEvent(press);
    EXPECT_EQ(render(*v, 200, 200).pixelColor(182, 10), cellColor(5, 0));
    MouseEvent release = mouseEvent(MouseEvent::MOUSE_RELEASED, 190, 5);
    v->handleMouseEvent(release);
    EXPECT_EQ(render(*v, 200, 200).pixelColor(182, 10), cellColor(4, 0));
}

TEST_F(ViewportTest, TinyBarPictureAndEmptyContentDoNotDivideByZero) {
    auto small = ImageManager::createImage(5, 2);
    Content v(small, 1000, 1000);
    v.setBounds(0, 0, 100, 100);
    v.setScrollBarThickness(4);
    v.setEnabled(true);
    render(v, 100, 100);
    MouseEvent press = mouseEvent(MouseEvent::MOUSE_PRESSED, 99, 50);
    v.handleMouseEvent(press);
    MouseEvent drag = mouseEvent(MouseEvent::MOUSE_DRAGGED, 99, 60, MouseEvent::NOBUTTON);
    v.handleMouseEvent(drag);
    auto empty = viewport(0, 0, 200, 200);
    empty->setScrollBar(ViewportAnimation::VERTICAL);
    render(*empty, 200, 200);
    MouseEvent track = mouseEvent(MouseEvent::MOUSE_PRESSED, 190, 100);
    empty->handleMouseEvent(track);
    EXPECT_EQ(empty->getViewportY(), 0);
}

// Text area with a monospaced font of advance cw and line height h, 10 advances wide, without bars.
class TextAreaTest : public ::testing::Test {
  public:
    TempDir dir;
    QFont mono = FontManager::createFont("DejaVu Sans Mono", FontManager::PLAIN, 10);
    int cw = FontManager::getCharWidth(&mono, U'a');
    int h = FontManager::getMaxHeight(&mono);
    Recorder recorder;

    std::shared_ptr<TextAreaAnimation> area(int width, int height,
                                            std::optional<std::string> bars = std::nullopt) {
        auto a = std::make_shared<TextAreaAnimation>(bars, 0, 0, width, height, &recorder);
        a->setFont(mono);
        return a;
    }
    static std::vector<std::string> lines(const TextAreaAnimation& a) {
        return a.getLines().value_or(std::vector<std::string>{"<none>"});
    }
};

TEST_F(TextAreaTest, Construction) {
    auto a = std::make_shared<TextAreaAnimation>(std::nullopt, 3, 4, 5, 6, nullptr);
    EXPECT_EQ(a->getBounds(), QRect(3, 4, 5, 6));
    EXPECT_EQ(a->getName(), std::optional<std::string>("TextAreaAnimation"));
    EXPECT_EQ(a->getScrollBar(), ViewportAnimation::NO_BARS);
    EXPECT_EQ(a->getScrollBarThickness(), 20);
    EXPECT_EQ(a->getIncrement(), 20);
    EXPECT_EQ(a->getColor(), QColor(255, 255, 255));
    EXPECT_EQ(a->getFont(), TextAreaAnimation::DEFAULT_FONT());
    EXPECT_FALSE(a->isFocusable());
    EXPECT_FALSE(a->isClickable());
    std::string bars = writeStrip(dir, "bars.png", 6, 3, 4, 4);
    auto withBars = std::make_shared<TextAreaAnimation>(bars, 0, 0, 50, 50, nullptr, "a");
    EXPECT_EQ(withBars->getScrollBar(), ViewportAnimation::BOTH_BARS);
    EXPECT_EQ(withBars->getName(), std::optional<std::string>("a"));
    // A bar picture that cannot be loaded gives an area without bars, not a failure.
    auto unloadable = std::make_shared<TextAreaAnimation>(dir.file("none.png"), 0, 0, 50, 50, nullptr);
    EXPECT_EQ(unloadable->getScrollBar(), ViewportAnimation::NO_BARS);
    EXPECT_EQ(unloadable->getScrollBarImage(), nullptr);
    unloadable->setText(std::string("still shown"));
    EXPECT_TRUE(anyInk(render(*unloadable, 50, 50), 0, 0, 50, 50));
}

// Resized through the element base (no setter of the area marks anything), the text and the bar layer are
// drawn at the new size at the next frame.
TEST_F(TextAreaTest, ResizedAreaDrawsItsLayersAtTheNewSize) {
    std::string bars = writeStrip(dir, "bars.png", 6, 3, 10, 10);  // c = r = 10
    auto a = area(100, 100, bars);
    a->setEnabled(true);
    a->setScrollBarThickness(4);
    std::string row;
    for (int i = 0; i <= 150 / cw + 1; ++i) row += "\u2588";  // a full block fills its line top to bottom
    std::string text;
    for (int i = 0; i < 30; ++i) text += row + "\n";
    a->setText(text);  // wider and taller than the area: both bars
    const int x = 92;  // on the vertical bar of the 100-wide area, inside the text of the 150-wide one
    const int y = 60;
    QImage before = render(*a, 200, 150);
    EXPECT_EQ(before.pixelColor(x, y), cellColor(4, 1)) << "the vertical track";
    EXPECT_FALSE(anyInk(before, 100, 0, 100, 150));
    a->Animation::setBounds(0, 0, 150, 100);
    QImage after = render(*a, 200, 150);
    EXPECT_EQ(after.pixelColor(x, y), QColor(255, 255, 255)) << "the text, no longer cut at the old bar";
    EXPECT_EQ(after.pixelColor(135, 91), cellColor(2, 1)) << "the right arrow at the new right edge";
    EXPECT_EQ(after.pixelColor(145, 5), cellColor(4, 0)) << "the top arrow at the new right edge";
    EXPECT_FALSE(anyInk(after, 150, 0, 50, 150));
}

// Lost contents of either cached layer are noticed only while the engine's window has the focus; both are
// then made again, in the order text, bars, and the picture is whole.
TEST_F(TextAreaTest, LostLayersAreRecreatedOnlyWhileTheWindowHasTheFocus) {
    Engine env;
    CapturedDiagnostics log(kavro::util::Debugger::FLOOD);
    std::string bars = writeStrip(dir, "bars.png", 6, 3, 10, 10);
    auto a = area(100, 100, bars);
    a->setEnabled(true);
    a->setScrollBarThickness(4);
    std::string text;
    for (int i = 0; i < 30; ++i) text += "\u2588\n";
    a->setText(text);  // taller than the area: a vertical bar
    const QImage whole = render(*a, 100, 100, &env.engine);
    auto textBuffer = a->getBuffer();
    auto barBuffer = a->getBarBuffer();
    ASSERT_NE(textBuffer, nullptr);
    ASSERT_NE(barBuffer, nullptr);
    textBuffer->setContentsLost(true);
    barBuffer->setContentsLost(true);
    env.engine.setFocused(false);
    render(*a, 100, 100, &env.engine);
    EXPECT_EQ(a->getBuffer(), textBuffer);
    EXPECT_EQ(a->getBarBuffer(), barBuffer);
    EXPECT_EQ(log.count("buffer contents lost"), 0);
    env.engine.setFocused(true);
    EXPECT_EQ(render(*a, 100, 100, &env.engine), whole);
    EXPECT_NE(a->getBuffer(), textBuffer);
    EXPECT_NE(a->getBarBuffer(), barBuffer);
    const std::string lines = log.text();
    const size_t textLost = lines.find("TextAreaAnimation.update: buffer contents lost");
    const size_t barsLost = lines.find("ViewportAnimation.update: buffer contents lost");
    ASSERT_NE(textLost, std::string::npos);
    ASSERT_NE(barsLost, std::string::npos);
    EXPECT_LT(textLost, lines.rfind("TextAreaAnimation.update: buffer created"));
    EXPECT_LT(textLost, barsLost);
    EXPECT_LT(barsLost, lines.rfind("ViewportAnimation.update: buffer created"));
}

TEST_F(TextAreaTest, WrapTable) {
    ASSERT_EQ(FontManager::getStringWidth(&mono, "iiWW"), 4 * cw);
    const struct {
        const char* text;
        std::vector<std::string> lines;
        int contentWidth;  // in advances
    } cases[] = {
        {"one\n\ntwo\n\n", {"one", "", "two"}, 3},
        {"", {""}, 0},
        {"\n\n", {}, 0},
        {"a  b", {"a  b"}, 4},
        {"ab   ", {"ab"}, 2},
        {"aaaa bbbb cccc", {"aaaa bbbb", "cccc"}, 9},
        {"abcdefghijklmno xy", {"abcdefghijklmno", "xy"}, 15},
        {"xy abcdefghijklmno", {"xy", "abcdefghijklmno"}, 2},  // the last line is not measured
        {"aaaaa bbbb", {"aaaaa bbbb"}, 10},
        {" lead", {"lead"}, 5},
    };
    auto a = area(10 * cw, 100);
    for (const auto& c : cases) {
        a->setText(std::string(c.text));
        EXPECT_EQ(lines(*a), c.lines) << c.text;
        EXPECT_EQ(a->getContentWidth(), c.contentWidth * cw) << c.text;
        EXPECT_EQ(a->getContentHeight(), static_cast<int>(c.lines.size()) * h) << c.text;
    }
    a->setText(std::string("one\n\ntwo\n\n"));
    EXPECT_EQ(a->getText(), std::optional<std::string>("one\n\ntwo"));
    a->setText(std::string("\n\n"));
    EXPECT_EQ(a->getText(), std::optional<std::string>(""));
    a->setText(std::nullopt);
    EXPECT_EQ(a->getText(), std::nullopt);
    EXPECT_EQ(a->getContentWidth(), 0);
    EXPECT_EQ(a->getContentHeight(), 0);
}

TEST_F(TextAreaTest, BarPictureNarrowsTheWrapEvenWithoutBars) {
    std::string bars = writeStrip(dir, "bars.png", 6, 3, cw, 4);  // c = one advance
    auto a = area(10 * cw, 100, bars);
    a->setScrollBar(ViewportAnimation::NO_BARS);
    a->setText(std::string("aaaaa bbbb"));
    EXPECT_EQ(lines(*a), (std::vector<std::string>{"aaaaa", "bbbb"}));
    a->setScrollBarThickness(0);
    a->setText(std::string("aaaaa bbbb"));
    EXPECT_EQ(lines(*a), (std::vector<std::string>{"aaaaa bbbb"}));
}

TEST_F(TextAreaTest, DrawsTheVisibleLinesAtTheOffset) {
    auto a = area(10 * cw, 5 * h);
    std::string block = "\u2588";  // a full block fills its line from top to bottom
    std::string text;
    for (int i = 0; i < 10; ++i) text += (i ? "\n" : "") + block;
    a->setText(text);
    a->setViewportY(h / 2);
    QImage image = render(*a, 10 * cw, 5 * h);
    for (int y = 0; y < 5 * h; ++y) EXPECT_TRUE(image.pixelColor(cw / 2, y).alpha() > 0) << y;
    EXPECT_EQ(image.pixelColor(cw + 2, h).alpha(), 0);
    a->setText(block + "\n" + block);  // two lines in an area of five
    a->setViewportY(0);
    image = render(*a, 10 * cw, 5 * h);
    EXPECT_TRUE(image.pixelColor(cw / 2, 2 * h - 2).alpha() > 0);
    EXPECT_EQ(image.pixelColor(cw / 2, 2 * h + 2).alpha(), 0);
    a->setAlign(TextAreaAnimation::ALIGN_RIGHT);
    image = render(*a, 10 * cw, 5 * h);
    EXPECT_TRUE(image.pixelColor(10 * cw - 1 - cw / 2, h / 2).alpha() > 0);
    EXPECT_EQ(image.pixelColor(cw / 2, h / 2).alpha(), 0);
    a->setAlign(TextAreaAnimation::ALIGN_CENTER);
    image = render(*a, 10 * cw, 5 * h);
    EXPECT_TRUE(image.pixelColor(4 * cw + cw / 2, h / 2).alpha() > 0);
    a->setText(std::string("\n\n"));
    image = render(*a, 10 * cw, 5 * h);
    EXPECT_FALSE(anyInk(image, 0, 0, 10 * cw, 5 * h));
}

TEST_F(TextAreaTest, ProgrammaticScrollRepaintsTheText) {
    auto a = area(10 * cw, 2 * h);
    a->setText(std::string("\u2588\n\n\u2588\n"));  // ink, gap, ink
    QImage before = render(*a, 10 * cw, 2 * h);
    EXPECT_TRUE(before.pixelColor(cw / 2, h / 2).alpha() > 0);
    a->setViewportY(h);
    QImage after = render(*a, 10 * cw, 2 * h);
    EXPECT_EQ(after.pixelColor(cw / 2, h / 2).alpha(), 0);
    EXPECT_TRUE(after.pixelColor(cw / 2, h + h / 2).alpha() > 0);
}

TEST_F(TextAreaTest, KeysAndWheelThroughTheEngine) {
    Engine env;
    SoundSpy sounds;
    auto a = area(10 * cw, 2 * h);
    a->setBounds(10, 10, 10 * cw, 2 * h);
    a->setFocusable(true);
    a->setClickable(true);
    a->setActionCommand("read");
    a->setIncrement(1);
    std::string text;
    for (int i = 0; i < 20; ++i) text += "aaaaaaaaaaaaaaaaaaaa\n";  // 20 lines, twice as wide as the area
    a->setText(text);
    env.add(a);
    env.engine.requestFocus(a);
    env.key(KeyEvent::VK_DOWN);  // a viewport key first, then nothing of the family rule
    env.key(KeyEvent::VK_DOWN);
    env.key(KeyEvent::VK_UP);
    EXPECT_EQ(a->getViewportY(), 1);
    EXPECT_TRUE(recorder.commands.empty());
    env.key(KeyEvent::VK_ENTER);
    env.key(KeyEvent::VK_ESCAPE);
    env.key(KeyEvent::VK_TAB);
    env.key(KeyEvent::VK_TAB, u'\t', InputEvent::SHIFT_DOWN_MASK);
    ASSERT_EQ(recorder.commands.size(), 4u);
    EXPECT_EQ(recorder.commands[0], "read");
    EXPECT_EQ(recorder.commands[1], "FOCUS_TRAVERSE_ESCAPE");
    EXPECT_EQ(recorder.commands[2], "FOCUS_TRAVERSE_FORWARD");
    EXPECT_EQ(recorder.commands[3], "FOCUS_TRAVERSE_BACKWARD");
    EXPECT_EQ(sounds.take(), "click,tab,tab,tab");
    env.wheel(20, 20, 3);
    EXPECT_EQ(a->getViewportY(), 4);
    env.wheel(20, 20, 2, InputEvent::CTRL_DOWN_MASK);
    EXPECT_EQ(a->getViewportX(), 2);
    EXPECT_EQ(a->getViewportY(), 4);
    a->setEnabled(false);  // the wheel still scrolls
    env.wheel(20, 20, -1);
    EXPECT_EQ(a->getViewportY(), 3);
}

}  // namespace
