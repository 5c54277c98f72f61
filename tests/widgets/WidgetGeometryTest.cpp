// Geometry of the widget family at the ends of the 32-bit range: every setter and constructor takes any
// int, stores rectangles that QRect can hold, and drawing, keys and clicks afterwards stay well defined
// (the sanitizers report any overflow).
#include <gtest/gtest.h>

#include <QPen>
#include <climits>
#include <functional>

#include "WidgetTestSupport.h"
#include "kavro/gfx/animations/ButtonAnimation.h"
#include "kavro/gfx/animations/CheckBoxAnimation.h"
#include "kavro/gfx/animations/LabelAnimation.h"
#include "kavro/gfx/animations/MessageBoxAnimation.h"
#include "kavro/gfx/animations/ParticleAnimation.h"
#include "kavro/gfx/animations/SelectionFieldAnimation.h"
#include "kavro/gfx/animations/TextAreaAnimation.h"
#include "kavro/gfx/animations/TextFieldAnimation.h"
#include "kavro/gfx/animations/ToolTipAnimation.h"
#include "kavro/gfx/animations/ValueFieldAnimation.h"
#include "kavro/xml/XMLTree.h"

using namespace widgettest;
using kavro::gfx::animations::ButtonAnimation;
using kavro::gfx::animations::CheckBoxAnimation;
using kavro::gfx::animations::LabelAnimation;
using kavro::gfx::animations::MessageBoxAnimation;
using kavro::gfx::animations::ParticleAnimation;
using kavro::gfx::animations::SelectionFieldAnimation;
using kavro::gfx::animations::TextAreaAnimation;
using kavro::gfx::animations::TextFieldAnimation;
using kavro::gfx::animations::ToolTipAnimation;
using kavro::gfx::animations::ValueFieldAnimation;
using kavro::gfx::animations::WidgetKit;

namespace {

constexpr int32_t MIN = INT32_MIN;
constexpr int32_t MAX = INT32_MAX;
const int32_t EXTREMES[] = {MIN, MIN + 1, -1, 0, 1, MAX - 1, MAX};

// Presses, drags and releases at the corners of the 32-bit plane and at the widget's own corners, then
// every key of the family, enabled and disabled, focused.
void useEverywhere(Animation& widget) {
    const int32_t points[][2] = {{MIN, MIN}, {MAX, MAX}, {MIN, MAX}, {0, 0}, {5, 5}, {MAX, 0}};
    FocusEvent gained(FocusEvent::FOCUS_GAINED, nullptr);
    widget.handleFocusEvent(gained);
    for (bool enabled : {true, false}) {
        widget.setEnabled(enabled);
        for (const auto& p : points) {
            for (int32_t id : {MouseEvent::MOUSE_PRESSED, MouseEvent::MOUSE_DRAGGED, MouseEvent::MOUSE_WHEEL,
                               MouseEvent::MOUSE_RELEASED, MouseEvent::MOUSE_EXITED}) {
                MouseEvent event = mouseEvent(id, p[0], p[1], MouseEvent::BUTTON1, 0, id == 507 ? MAX : 0);
                widget.handleMouseEvent(event);
            }
        }
        for (int32_t code : {KeyEvent::VK_LEFT, KeyEvent::VK_RIGHT, KeyEvent::VK_HOME, KeyEvent::VK_END,
                             KeyEvent::VK_PAGE_UP, KeyEvent::VK_PAGE_DOWN, KeyEvent::VK_UP, KeyEvent::VK_DOWN,
                             KeyEvent::VK_ENTER, KeyEvent::VK_SPACE, KeyEvent::VK_BACK_SPACE}) {
            KeyEvent event = keyEvent(code, u'a');
            widget.handleKeyEvent(event);
        }
        render(widget, 64, 48);
    }
    widget.setEnabled(true);
}

class WidgetGeometryTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string strip = writeStrip(dir, "strip.png", 3, 4, 10, 8);  // 30 x 32: rows of 8 (10 for 3 rows)
    std::string bars = writeStrip(dir, "bars.png", 6, 3, 4, 4);
    std::string frame = writeStrip(dir, "frame.png", 3, 3, 4, 4);
    Recorder recorder;
    SoundSpy sounds;
};

// Two rules shared by several setters, each with the same table: the focus rectangles of the button and
// the arrow fields are stored one pixel smaller, the click and arrow areas and the check box's focus
// rectangle unchanged; where the right or bottom end would leave the 32-bit range the rectangle is cut
// there, as QRect can hold nothing else.
TEST_F(WidgetGeometryTest, RectangleSettersShareTheirRuleForAnyInt) {
    auto button = std::make_shared<ButtonAnimation>(strip, 0, 0, 40, &recorder);
    auto selection = std::make_shared<SelectionFieldAnimation>(strip, 0, 0, 40, &recorder);
    auto value = std::make_shared<ValueFieldAnimation>(strip, 0, 0, 40, &recorder);
    auto check = std::make_shared<CheckBoxAnimation>(strip, 0, 0, 40, &recorder);
    auto box =
        MessageBoxAnimation::create(frame, 0, 0, 60, 60, bars, 0, 0, 50, 30, strip, 0, 30, 40, &recorder);
    button->setText("Go");
    check->setTitle("Box");
    selection->setTitle("One");
    using Setter = std::function<void(int32_t, int32_t, int32_t, int32_t)>;
    using Getter = std::function<QRect()>;
    const struct {
        const char* name;
        Setter set;
        Getter get;
        Animation* drawn;
    } smaller[] =
        {
            {"button focus", [&](int x, int y, int w, int h) { button->setFocusBounds(x, y, w, h); },
             [&] { return button->getFocusBounds(); }, button.get()},
            {"selection focus", [&](int x, int y, int w, int h) { selection->setFocusBounds(x, y, w, h); },
             [&] { return selection->getFocusBounds(); }, selection.get()},
            {"value focus", [&](int x, int y, int w, int h) { value->setFocusBounds(x, y, w, h); },
             [&] { return value->getFocusBounds(); }, value.get()},
            {"message box focus", [&](int x, int y, int w, int h) { box->setFocusBounds(x, y, w, h); },
             [&] { return box->getFocusTarget()->getFocusBounds(); }, box->getFocusTarget().get()},
        },
      unchanged[] = {
          {"button click", [&](int x, int y, int w, int h) { button->setClickBounds(x, y, w, h); },
           [&] { return button->getClickBounds(); }, button.get()},
          {"message box click", [&](int x, int y, int w, int h) { box->setClickBounds(x, y, w, h); },
           [&] { return box->getFocusTarget()->getClickBounds(); }, box->getFocusTarget().get()},
          {"selection left", [&](int x, int y, int w, int h) { selection->setLeftBounds(x, y, w, h); },
           [&] { return selection->getLeftBounds(); }, selection.get()},
          {"value right", [&](int x, int y, int w, int h) { value->setRightBounds(x, y, w, h); },
           [&] { return value->getRightBounds(); }, value.get()},
          {"check box focus", [&](int x, int y, int w, int h) { check->setFocusBounds(x, y, w, h); },
           [&] { return check->getFocusBounds(); }, check.get()},
      };
    const struct {
        int32_t x, y, w, h;
        QRect smaller, unchanged;
    } cases[] = {
        {2, 3, 10, 5, QRect(2, 3, 9, 4), QRect(2, 3, 10, 5)},
        {-5, 7, 0, 1, QRect(-5, 7, -1, 0), QRect(-5, 7, 0, 1)},
        {MIN, MIN, MAX, MAX, QRect(MIN, MIN, MAX - 1, MAX - 1), QRect(MIN, MIN, MAX, MAX)},
        {0, 0, MIN, MIN, QRect(0, 0, MIN + 1, MIN + 1), QRect(0, 0, MIN + 1, MIN + 1)},
        {MAX, MAX, MAX, MAX, QRect(MAX, MAX, 0, 0), QRect(MAX, MAX, 0, 0)},
        {MAX - 9, 0, 100, 20, QRect(MAX - 9, 0, 9, 19), QRect(MAX - 9, 0, 9, 20)},
        {MIN, 0, -3, 2, QRect(MIN, 0, 1, 1), QRect(MIN, 0, 1, 2)},
    };
    for (const auto& c : cases) {
        for (const auto& setter : smaller) {
            setter.set(c.x, c.y, c.w, c.h);
            EXPECT_EQ(setter.get(), c.smaller)
                << setter.name << " " << c.x << "," << c.y << "," << c.w << "," << c.h;
            useEverywhere(*setter.drawn);
        }
        for (const auto& setter : unchanged) {
            setter.set(c.x, c.y, c.w, c.h);
            EXPECT_EQ(setter.get(), c.unchanged)
                << setter.name << " " << c.x << "," << c.y << "," << c.w << "," << c.h;
            useEverywhere(*setter.drawn);
        }
    }
    // Every combination of the extremes: stored as some rectangle, drawn and clicked without overflow.
    for (int32_t x : EXTREMES) {
        for (int32_t w : EXTREMES) {
            for (const auto& setter : smaller) setter.set(x, w, w, x);
            for (const auto& setter : unchanged) setter.set(w, x, x, w);
            for (Animation* widget :
                 {static_cast<Animation*>(button.get()), static_cast<Animation*>(value.get()),
                  static_cast<Animation*>(selection.get()), static_cast<Animation*>(check.get())})
                useEverywhere(*widget);
        }
    }
}

// The constructors' widths and every bounds setter at the extremes. Constructed with width W, the arrow
// fields keep their areas (0, 0, h, h) and (W - h, 0, h, h), focus rectangle (0, 0, W - 1, h - 1) and text
// rectangle (h, 0, W - 2h, h), each cut at the 32-bit range; a width below the picture's is raised by the
// constructor's resize, which moves the right area and the text rectangle's end with it.
TEST_F(WidgetGeometryTest, ConstructorsAndBoundsTakeAnyInt) {
    const struct {
        int32_t width;
        QRect right, focus, text;
    } arrows[] = {
        {60, QRect(50, 0, 10, 10), QRect(0, 0, 59, 9), QRect(10, 0, 40, 10)},
        {MAX, QRect(MAX - 10, 0, 10, 10), QRect(0, 0, MAX - 1, 9), QRect(10, 0, MAX - 20, 10)},
        {MIN, QRect(20, 0, 10, 10), QRect(0, 0, MIN + 1, 9), QRect(10, 0, 10, 10)},
        {0, QRect(20, 0, 10, 10), QRect(0, 0, -1, 9), QRect(10, 0, 10, 10)},
    };
    for (const auto& c : arrows) {
        auto field = std::make_shared<ValueFieldAnimation>(strip, 0, 0, c.width, &recorder);
        EXPECT_EQ(field->getLeftBounds(), QRect(0, 0, 10, 10)) << c.width;
        EXPECT_EQ(field->getRightBounds(), c.right) << c.width;
        EXPECT_EQ(field->getFocusBounds(), c.focus) << c.width;
        EXPECT_EQ(field->getTextBounds(), c.text) << c.width;
        useEverywhere(*field);
    }
    for (int32_t a : EXTREMES) {
        for (int32_t b : EXTREMES) {
            std::vector<std::shared_ptr<Animation>> widgets = {
                std::make_shared<ButtonAnimation>(strip, a, b, a, &recorder),
                std::make_shared<CheckBoxAnimation>(strip, b, a, b, &recorder),
                std::make_shared<SelectionFieldAnimation>(strip, a, a, b, &recorder),
                std::make_shared<ValueFieldAnimation>(strip, b, b, a, &recorder),
                std::make_shared<TextFieldAnimation>(strip, a, b, b, &recorder),
                std::make_shared<TextAreaAnimation>(bars, a, b, a, b, &recorder),
                std::make_shared<LabelAnimation>(a, b, b, a),
                ToolTipAnimation::create(a, b),
                MessageBoxAnimation::create(frame, a, b, b, a, bars, b, a, a, b, strip, a, b, b, &recorder),
            };
            for (const auto& widget : widgets) {
                widget->setBounds(a, b, b, a);
                widget->setBounds(b, a, a, b);
                widget->setSize(a, a);
                useEverywhere(*widget);
                widget->setBounds(0, 0, 40, 30);
                useEverywhere(*widget);
            }
        }
    }
}

// The text field's margins at the extremes: the inner rectangle is the field less twice the margin, cut at
// the 32-bit range; typing, clicking and drawing every alignment stay defined.
TEST_F(WidgetGeometryTest, TextFieldMarginsTakeAnyInt) {
    auto field = std::make_shared<TextFieldAnimation>(strip, 0, 0, 100, &recorder);
    const struct {
        int32_t mx, my;
        QRect inner;
    } cases[] = {
        {15, 12, QRect(15, 12, 70, 8)},
        {MAX, MAX, QRect(MAX, MAX, MIN + 1, MIN + 1)},
        {MAX / 2 + 1, 0, QRect(MAX / 2 + 1, 0, MIN + 100, 32)},
        {0, MAX / 2, QRect(0, MAX / 2, 100, MIN + 34)},
        {-1, -1, QRect(0, MAX / 2, 100, MIN + 34)},  // a negative margin leaves its axis alone
    };
    for (const auto& c : cases) {
        field->setMargin(c.mx, c.my);
        EXPECT_EQ(field->getInnerBounds(), c.inner) << c.mx << "," << c.my;
    }
    for (int32_t mx : EXTREMES) {
        for (int32_t my : EXTREMES) {
            field->setMargin(mx, my);
            for (int32_t align : {TextFieldAnimation::ALIGN_LEFT, TextFieldAnimation::ALIGN_RIGHT,
                                  TextFieldAnimation::ALIGN_CENTER}) {
                field->setAlign(align);
                for (const auto& text : {std::optional<QString>(), std::optional<QString>(QString("abc"))}) {
                    field->setText(std::nullopt);
                    field->setBounds(0, 0, 100, 32);
                    field->setMargin(0, 0);
                    field->setText(text);
                    field->setMargin(mx, my);
                    field->setSelectionIndex(0);
                    field->setCaretIndex(1);
                    useEverywhere(*field);
                }
            }
        }
    }
}

// The viewport's thickness and increment and the text area's size at the extremes.
TEST_F(WidgetGeometryTest, ViewportSettingsTakeAnyInt) {
    auto area = std::make_shared<TextAreaAnimation>(bars, 0, 0, 40, 30, &recorder);
    std::string text;
    for (int i = 0; i < 20; ++i) text += "word word word word word\n";
    for (int32_t thickness : EXTREMES) {
        for (int32_t increment : EXTREMES) {
            for (int32_t size : EXTREMES) {
                area->setBounds(0, 0, 40, 30);
                area->setText(text);
                area->setScrollBarThickness(thickness);
                area->setIncrement(increment);
                area->setViewportLocation(int64_t{MAX} * 4, int64_t{MIN} * 4);
                area->setViewportLocation(increment, thickness);
                EXPECT_GE(area->getViewportX(), 0);
                EXPECT_GE(area->getViewportY(), 0);
                useEverywhere(*area);
                area->setBounds(size, size, size, size);
                area->getViewableWidth();
                area->getViewableHeight();
                area->setText(text);
                area->setViewportLocation(size, size);
                useEverywhere(*area);
            }
        }
    }
}

// A background is filled over the effect's size, whatever the definition says it is (absent: INT_MIN):
// nothing for a size below 1, the whole canvas for the largest.
TEST_F(WidgetGeometryTest, ParticleBackgroundOfAnySize) {
    struct Case {
        const char* size;
        int filledWidth, filledHeight;  // of the 16 x 16 canvas
    };
    const Case cases[] = {
        {"", 0, 0},
        {"width=\"-2147483648\" height=\"2147483647\"", 0, 0},
        {"width=\"2147483647\"", 0, 0},
        {"width=\"x\" height=\"-1\"", 0, 0},
        {"width=\"2147483647\" height=\"2147483647\"", 16, 16},
        {"width=\"10\" height=\"6\"", 10, 6},
    };
    // The background colour as the canvas holds it.
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    probe.fill(QColor(0xFF, 0x00, 0x00, 0x80));
    const QColor background = probe.convertToFormat(QImage::Format_ARGB32).pixelColor(0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The particle starts far off the canvas, so every pixel on it is the background's or empty.
        const std::string definition = std::string("<anim ") + c.size +
                                       " bgcolor=\"FF000080\"><emitter x=\"1000\" particles=\"1\"><mutation "
                                       "duration=\"100\"/></emitter></anim>";
        kavro::xml::XMLTree tree(definition);
        auto effect = std::make_shared<ParticleAnimation>(tree);
        effect->start();
        const QImage canvas = render(*effect, 16, 16);
        int wrong = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const bool inside = x < c.filledWidth && y < c.filledHeight;
                if (canvas.pixelColor(x, y) != (inside ? background : QColor(Qt::transparent))) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
