/*
 * Draws a push button from a picture strip and turns keys and clicks into its action command. The
 * setters that change the look call markRedraw, so that the buffered picture is painted again.
 * update takes one of two paths: without a caption it copies the raw row straight to the context,
 * with one it lets the buffer call paint. Both paths take the row from currentRow, which joins the
 * enabled state, the mouse hold and the sticky flag. The mouse handler keeps leftPressed between
 * events, so a click needs a press and then a release.
 */
#include "kavro/gfx/animations/ButtonAnimation.h"

#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/animations/WidgetKit.h"

namespace kavro::gfx::animations {

const QFont& ButtonAnimation::DEFAULT_FONT() {
    static const QFont font = FontManager::createFont("SansSerif", FontManager::BOLD, 14);
    return font;
}
const QColor ButtonAnimation::DEFAULT_COLOR(223, 159, 0);
const QColor ButtonAnimation::DISABLE_COLOR(191, 191, 191);
const QColor ButtonAnimation::HARD_SHADOW(0, 0, 0);
const QColor ButtonAnimation::SOFT_SHADOW(0, 0, 0, 127);
const QColor ButtonAnimation::DEFAULT_FOCUS_COLOR(105, 155, 205, 255);

ButtonAnimation::ButtonAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                                 ActionListener* listener)
    : ButtonAnimation(path, x, y, width, listener, std::string("ButtonAnimation")) {}

// The 3 given to the base class is the row count of the strip. currentRow returns 0 to 2 and paint
// passes the same 3, so these change together.
ButtonAnimation::ButtonAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                                 ActionListener* listener, std::optional<std::string> name)
    : WidgetAnimation(std::move(name), "ButtonAnimation", path, 3, listener) {
    setFocusColor(DEFAULT_FOCUS_COLOR.red(), DEFAULT_FOCUS_COLOR.green(), DEFAULT_FOCUS_COLOR.blue(),
                  DEFAULT_FOCUS_COLOR.alpha());
    textBounds = WidgetKit::rect(0, 0, width, rowHeight);
    clickBounds = WidgetKit::rect(0, 0, width, rowHeight);
    // The subtraction is done in 64 bits, so even the smallest int32_t cannot overflow. A button
    // of 100 by 20 gets a focus rectangle of 99 by 19.
    focusBounds = WidgetKit::rect(0, 0, int64_t{width} - 1, int64_t{rowHeight} - 1);
    setSize(width, rowHeight);
    setFocusable(true);
    setLocation(x, y);
    setColor(std::nullopt);
    setFont(std::nullopt);
}

void ButtonAnimation::setFont(const std::optional<QFont>& value) {
    storeFont(value, DEFAULT_FONT());
}

// The one-argument form passes true here, so it turns the shadow back on after an earlier call
// with false.
void ButtonAnimation::setColor(const std::optional<QColor>& value, bool shadow) {
    drawShadow = shadow;
    storeColor(value, DEFAULT_COLOR);
}

// No value and an empty string differ: without a value update skips paint, and with it the icon
// and the focus rectangle, while an empty string still goes through paint.
void ButtonAnimation::setText(std::optional<std::string> value) {
    text = std::move(value);
    markRedraw();
}

void ButtonAnimation::setPressed(bool flag) {
    pressed = flag;
    markRedraw();
}

// Needs no redraw, because the area is only tested in handleMouseEvent and not drawn.
void ButtonAnimation::setClickBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    clickBounds = WidgetKit::rect(x, y, width, height);
}

void ButtonAnimation::setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    focusBounds = WidgetKit::rect(x, y, int64_t{width} - 1, int64_t{height} - 1);
    markRedraw();
}

void ButtonAnimation::setIcon(std::shared_ptr<Image> value) {
    icon = std::move(value);
    markRedraw();
}

// The text rectangle is rebuilt from the corrected size. The click and focus rectangles are not
// derived again here; they have their own setters.
void ButtonAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width < image->getWidth()) width = image->getWidth();
    height = rowHeight;
    textBounds = WidgetKit::rect(0, 0, width, height);
    Animation::setBounds(x, y, width, height);
    markRedraw();
}

// Disabled wins over both pressed states. The mouse hold and the sticky flag give the same row, so
// releasing the mouse leaves a sticky button looking pressed.
int32_t ButtonAnimation::currentRow() const {
    if (!isEnabled()) return 0;
    return (leftPressed || pressed) ? 2 : 1;
}

void ButtonAnimation::update(QPainter& context, Sequencer* observer) {
    if (!text) {
        // The raw row, unscaled, from the picture's left edge.
        WidgetKit::drawPart(context, *image, 0, currentRow() * rowHeight, getWidth(), rowHeight, 0, 0);
        return;
    }
    buffer.draw(context, observer, getWidth(), getHeight(), [this](QPainter& p) { paint(p); });
}

void ButtonAnimation::paint(QPainter& context) {
    WidgetKit::drawThreeSlice(context, *image, currentRow(), 3, getWidth());
    if (isEnabled() && focusGained) WidgetKit::drawFocus(context, focusBounds, focusColor, focusShadow);
    context.save();
    // The clip is set before the translation, so textBounds is still read in widget coordinates.
    // The focus rectangle is drawn earlier and is not cut by it.
    context.setClipRect(textBounds);
    context.translate(textBounds.x(), textBounds.y());
    ImageManager::setMaxGraphicsQuality(&context);
    const QString caption = QString::fromStdString(*text);
    // A caption 40 wide in a text rectangle 100 wide starts at 30; one wider than the rectangle
    // gets a negative start and loses both ends to the clip.
    int64_t x = (int64_t{textBounds.width()} - FontManager::getStringWidth(&font, caption)) / 2;
    int64_t y =
        (int64_t{textBounds.height()} - FontManager::getMaxHeight(&font)) / 2 + FontManager::getAscent(&font);
    if (icon) {
        // The vertical gap also serves as the left margin. With a height of 20 and an icon of 16
        // by 16, m is 2, the icon sits at (2, 2) and the caption moves right by 20.
        int64_t m = (int64_t{getHeight()} - icon->getHeight()) / 2;
        WidgetKit::drawPart(context, *icon, 0, 0, icon->getWidth(), icon->getHeight(), m, m);
        x += 2 * m + icon->getWidth();
    }
    WidgetKit::drawShadowedText(context, font, caption, x, y, isEnabled() ? color : DISABLE_COLOR,
                                drawShadow);
    context.restore();
}

void ButtonAnimation::handleKeyEvent(KeyEvent& event) {
    if (event.getID() != KeyEvent::KEY_PRESSED) return;
    if (handleTraversalKey(event)) return;
    if (event.getKeyCode() == KeyEvent::VK_ENTER || event.getKeyCode() == KeyEvent::VK_SPACE) {
        fireAction(actionCommand);
    }
}

namespace {
// Both edges are inclusive and summed in 64 bits: x 10 with width 5 accepts 10 to 14, and a width
// of 0 accepts nothing.
bool inside(const QRect& r, int32_t x, int32_t y) {
    return x >= r.x() && int64_t{x} <= int64_t{r.x()} + r.width() - 1 && y >= r.y() &&
           int64_t{y} <= int64_t{r.y()} + r.height() - 1;
}
}  // namespace

void ButtonAnimation::handleMouseEvent(MouseEvent& event) {
    if (!isEnabled()) return;
    switch (event.getID()) {
        case MouseEvent::MOUSE_PRESSED:
            if (event.getButton() == MouseEvent::BUTTON1 && inside(clickBounds, event.getX(), event.getY())) {
                leftPressed = true;
                markRedraw();
            }
            break;
        case MouseEvent::MOUSE_RELEASED:
            if (event.getButton() == MouseEvent::BUTTON1 && leftPressed) {
                // A release outside the click area only ends the hold, so the user can cancel by
                // dragging off it.
                if (inside(clickBounds, event.getX(), event.getY())) fireAction(actionCommand);
                leftPressed = false;
                markRedraw();
            }
            break;
        case MouseEvent::MOUSE_EXITED:
            // Leaving the widget drops the hold, so coming back with the button still down and
            // releasing sends nothing.
            if (leftPressed) {
                leftPressed = false;
                markRedraw();
            }
            break;
        default:
            break;
    }
}

}  // namespace kavro::gfx::animations
