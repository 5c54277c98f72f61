/*
 * Runs a one-row field with a step button at each end and a centred text between them. A key steps
 * at once; the left mouse button arms a step when pressed and carries it out when released over
 * the same button. In both cases the step comes before fireAction, so the listener is called after
 * the change. leftPressed and rightPressed carry the press from handleMouseEvent to the release
 * and to paint, which shows the held button differently.
 */
#include "kavro/gfx/animations/ArrowFieldAnimation.h"

#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/animations/WidgetKit.h"

namespace kavro::gfx::animations {

// Alpha 127 of 255 makes the focus colour about half transparent.
const QColor ArrowFieldAnimation::DEFAULT_FOCUS_COLOR(255, 191, 0, 127);

namespace {

// The last column and row belong to the rectangle: x 0 with width 20 holds 0 to 19, and width 0
// holds nothing. The 64-bit sums cannot overflow near the int32_t limits.
bool inside(const QRect& r, int32_t x, int32_t y) {
    return x >= r.x() && int64_t{x} <= int64_t{r.x()} + r.width() - 1 && y >= r.y() &&
           int64_t{y} <= int64_t{r.y()} + r.height() - 1;
}

bool isDecreaseKey(int32_t code) {
    return code == KeyEvent::VK_LEFT || code == KeyEvent::VK_MINUS || code == KeyEvent::VK_NUMPAD4 ||
           code == KeyEvent::VK_SUBTRACT || code == KeyEvent::VK_KP_LEFT;
}

bool isIncreaseKey(int32_t code) {
    return code == KeyEvent::VK_RIGHT || code == KeyEvent::VK_NUMPAD6 || code == KeyEvent::VK_ADD ||
           code == KeyEvent::VK_KP_RIGHT || code == KeyEvent::VK_PLUS;
}

}  // namespace

ArrowFieldAnimation::ArrowFieldAnimation(std::optional<std::string> name, const std::string& className,
                                         const std::string& path, int32_t x, int32_t y, int32_t width,
                                         ActionListener* listener)
    : WidgetAnimation(std::move(name), className, path, 3, listener) {
    setFocusColor(DEFAULT_FOCUS_COLOR.red(), DEFAULT_FOCUS_COLOR.green(), DEFAULT_FOCUS_COLOR.blue(),
                  DEFAULT_FOCUS_COLOR.alpha());
    // Being 64-bit, h keeps the sums below from overflowing. Width 120 and row height 20 put the
    // right button at 100 and give the text 80 from x 20.
    const int64_t h = rowHeight;
    leftBounds = WidgetKit::rect(0, 0, h, h);
    rightBounds = WidgetKit::rect(width - h, 0, h, h);
    focusBounds = WidgetKit::rect(0, 0, int64_t{width} - 1, h - 1);
    textBounds = WidgetKit::rect(h, 0, width - 2 * h, h);
    setSize(width, rowHeight);
    setFocusable(true);
    setLocation(x, y);
}

// The constructor sets neither text colour nor font; empty values here select the defaults.
void ArrowFieldAnimation::finishConstruction() {
    setColor(std::nullopt);
    setFont(std::nullopt);
}

void ArrowFieldAnimation::setFont(const std::optional<QFont>& value) {
    storeFont(value, defaultFont());
}

void ArrowFieldAnimation::setColor(const std::optional<QColor>& value) {
    storeColor(value, defaultColor());
}

void ArrowFieldAnimation::setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Takes the full size and passes on one less, as the constructor does: 100 by 20 becomes 99 by
    // 19.
    focusBounds = WidgetKit::rect(x, y, int64_t{width} - 1, int64_t{height} - 1);
    markRedraw();
}

void ArrowFieldAnimation::setLeftBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Moves only the area that reacts to the mouse; paint draws the button at the left edge
    // regardless.
    leftBounds = WidgetKit::rect(x, y, width, height);
    markRedraw();
}

void ArrowFieldAnimation::setRightBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    rightBounds = WidgetKit::rect(x, y, width, height);
    markRedraw();
}

// The width is never below the image's and the height is always the row's. The right area keeps
// its size and moves to the new end: 20 wide in a width of 200, it starts at 180.
void ArrowFieldAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width < image->getWidth()) width = image->getWidth();
    height = rowHeight;
    rightBounds = WidgetKit::rect(int64_t{width} - rightBounds.width(), rightBounds.y(), rightBounds.width(),
                                  rightBounds.height());
    textBounds = WidgetKit::rect(textBounds.x(), textBounds.y(), int64_t{width} - 2 * int64_t{rowHeight},
                                 textBounds.height());
    Animation::setBounds(x, y, width, height);
    markRedraw();
}

void ArrowFieldAnimation::update(QPainter& context, Sequencer* observer) {
    buffer.draw(context, observer, getWidth(), getHeight(), [this](QPainter& p) { paint(p); });
}

void ArrowFieldAnimation::paint(QPainter& context) {
    bool enabled = isEnabled();
    // Row 0 is for disabled or at the limit, 1 for a possible step, 2 for held.
    int32_t leftRow = !enabled ? 0 : (leftPressed ? 2 : (canStepDown() ? 1 : 0));
    int32_t rightRow = !enabled ? 0 : (rightPressed ? 2 : (canStepUp() ? 1 : 0));
    int32_t c = image->getWidth() / 3;
    WidgetKit::drawSlice(context, *image, leftRow, 3, 0, 0);
    WidgetKit::drawSlice(context, *image, rightRow, 3, 2, int64_t{getWidth()} - c);
    WidgetKit::drawMiddle(context, *image, 0, 3, getWidth());
    if (enabled && focusGained && focusShown()) {
        WidgetKit::drawFocus(context, focusBounds, focusColor, focusShadow);
    }
    std::optional<QString> text = shownText();
    if (!text) return;
    context.save();
    // Set before the translation because textBounds is in the widget's coordinates.
    context.setClipRect(textBounds);
    context.translate(textBounds.x(), textBounds.y());
    // Centres the text: 100 wide in 160 starts at 30, while 200 wide starts at -20 and is clipped
    // equally on both sides. The y value is the baseline, hence the added ascent.
    int64_t x = (int64_t{textBounds.width()} - FontManager::getStringWidth(&font, *text)) / 2;
    int64_t y = (int64_t{textBounds.height()} - (int64_t{FontManager::getMaxHeight(&font)} + 1)) / 2 +
                FontManager::getAscent(&font);
    WidgetKit::drawText(context, font, *text, x, y, textColor());
    context.restore();
}

void ArrowFieldAnimation::handleKeyEvent(KeyEvent& event) {
    markRedraw();
    if (event.getID() != KeyEvent::KEY_PRESSED) return;
    if (handleTraversalKey(event)) return;
    int32_t code = event.getKeyCode();
    if (code == KeyEvent::VK_ENTER) {
        fireAction(actionCommand);
    } else if (isDecreaseKey(code)) {
        // At the limit nothing steps and no action is fired.
        if (isEnabled() && canStepDown()) {
            stepDown();
            fireAction(actionCommand);
        }
    } else if (isIncreaseKey(code)) {
        if (isEnabled() && canStepUp()) {
            stepUp();
            fireAction(actionCommand);
        }
    }
}

void ArrowFieldAnimation::handleMouseEvent(MouseEvent& event) {
    if (!isEnabled()) return;
    int32_t x = event.getX();
    int32_t y = event.getY();
    switch (event.getID()) {
        case MouseEvent::MOUSE_PRESSED:
            if (event.getButton() != MouseEvent::BUTTON1) break;
            // Where the two areas overlap, the left one takes the press, even if it cannot step.
            if (inside(leftBounds, x, y)) {
                if (canStepDown()) {
                    leftPressed = true;
                    markRedraw();
                }
            } else if (inside(rightBounds, x, y)) {
                if (canStepUp()) {
                    rightPressed = true;
                    markRedraw();
                }
            }
            break;
        case MouseEvent::MOUSE_RELEASED:
            if (event.getButton() != MouseEvent::BUTTON1) break;
            // A press on one button released over the other does not step; the hold is just
            // dropped.
            if (leftPressed && inside(leftBounds, x, y)) {
                stepDown();
                fireAction(actionCommand);
            } else if (rightPressed && inside(rightBounds, x, y)) {
                stepUp();
                fireAction(actionCommand);
            }
            clearHolds();
            markRedraw();
            break;
        case MouseEvent::MOUSE_EXITED:
            // Leaving cancels the hold, so returning and releasing does not step.
            if (leftPressed || rightPressed) {
                clearHolds();
                markRedraw();
            }
            break;
        default:
            break;
    }
}

}  // namespace kavro::gfx::animations
