/*
 * Draws a check box with its title and flips its state on a key press or a click. Both kinds of
 * input end in toggle, which changes checked, marks a redraw and then fires the action;
 * processActionEvent passes an action to the listener and picks the sound. Drawing follows the
 * state through currentRow: update copies the bare box when there is no title, and otherwise has
 * the buffer call paint for box, focus rectangle and title.
 */
#include "kavro/gfx/animations/CheckBoxAnimation.h"

#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/animations/WidgetKit.h"
#include "kavro/sfx/SoundManager.h"

namespace kavro::gfx::animations {

const QFont& CheckBoxAnimation::DEFAULT_FONT() {
    // The font is made on the first call and kept, so later calls return a reference to the same
    // object.
    static const QFont font = FontManager::createFont("SansSerif", FontManager::BOLD, 14);
    return font;
}
const QColor CheckBoxAnimation::DEFAULT_COLOR(223, 159, 0);
const QColor CheckBoxAnimation::DISABLE_COLOR(191, 191, 191);
const QColor CheckBoxAnimation::HARD_SHADOW(0, 0, 0);
const QColor CheckBoxAnimation::SOFT_SHADOW(0, 0, 0, 127);
const QColor CheckBoxAnimation::DEFAULT_FOCUS_COLOR(255, 191, 0, 127);

CheckBoxAnimation::CheckBoxAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                                     ActionListener* listener)
    : CheckBoxAnimation(path, x, y, width, listener, std::string("CheckBoxAnimation")) {}

// The 4 given to the base class is the row count of the picture and must cover the values 0 to 3
// that currentRow returns.
CheckBoxAnimation::CheckBoxAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                                     ActionListener* listener, std::optional<std::string> name)
    : WidgetAnimation(std::move(name), "CheckBoxAnimation", path, 4, listener) {
    setFocusColor(DEFAULT_FOCUS_COLOR.red(), DEFAULT_FOCUS_COLOR.green(), DEFAULT_FOCUS_COLOR.blue(),
                  DEFAULT_FOCUS_COLOR.alpha());
    focusBounds = WidgetKit::rect(0, 0, int64_t{width} - 1, int64_t{rowHeight} - 1);
    setSize(width, rowHeight);
    setFocusable(true);
    setLocation(x, y);
    setColor(std::nullopt);
    setFont(std::nullopt);
}

void CheckBoxAnimation::setFont(const std::optional<QFont>& value) {
    storeFont(value, DEFAULT_FONT());
}

// A call without the shadow argument passes true, so it switches the shadow on again.
void CheckBoxAnimation::setColor(const std::optional<QColor>& value, bool shadow) {
    drawShadow = shadow;
    storeColor(value, DEFAULT_COLOR);
}

void CheckBoxAnimation::setTitle(std::optional<std::string> value) {
    title = std::move(value);
    markRedraw();
}

// Changes the state without firing an action, so the listener is not told of changes made by the
// program; toggle is the path for user input.
void CheckBoxAnimation::setChecked(bool flag) {
    checked = flag;
    markRedraw();
}

void CheckBoxAnimation::setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    focusBounds = WidgetKit::rect(x, y, width, height);
    markRedraw();
}

// The picture width is the smallest width allowed, because the box takes all of it and the title
// gets only what is left.
void CheckBoxAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width < image->getWidth()) width = image->getWidth();
    height = rowHeight;
    Animation::setBounds(x, y, width, height);
    markRedraw();
}

// The enabled state picks the pair of rows and checked the row within it: enabled and checked
// gives 2 + 1 = 3, disabled and checked gives 1.
int32_t CheckBoxAnimation::currentRow() const {
    return (isEnabled() ? 2 : 0) + (checked ? 1 : 0);
}

void CheckBoxAnimation::update(QPainter& context, Sequencer* observer) {
    // Without a title only the box row is copied, so no focus rectangle appears either.
    if (!title) {
        WidgetKit::drawPart(context, *image, 0, currentRow() * rowHeight, getWidth(), rowHeight, 0, 0);
        return;
    }
    buffer.draw(context, observer, getWidth(), getHeight(), [this](QPainter& p) { paint(p); });
}

void CheckBoxAnimation::paint(QPainter& context) {
    int32_t boxWidth = image->getWidth();
    WidgetKit::drawPart(context, *image, 0, currentRow() * rowHeight, boxWidth, rowHeight, 0, 0);
    if (isEnabled() && focusGained) WidgetKit::drawFocus(context, focusBounds, focusColor, focusShadow);
    context.save();
    // The title area starts where the box ends. With a box 20 wide in a widget of 120, the clip
    // covers 100 pixels from x 20, and after the translation the title's x of 1 lands at 21. The
    // clip comes first because its rectangle is in widget coordinates.
    context.setClipRect(WidgetKit::rect(boxWidth, 0, int64_t{getWidth()} - boxWidth, getHeight()));
    context.translate(boxWidth, 0);
    // The baseline is the top of the centred line plus the ascent: height 30, line height 20 and
    // ascent 15 give 5 + 15 = 20.
    int64_t y = (int64_t{getHeight()} - FontManager::getMaxHeight(&font)) / 2 + FontManager::getAscent(&font);
    WidgetKit::drawShadowedText(context, font, QString::fromStdString(*title), 1, y,
                                isEnabled() ? color : DISABLE_COLOR, drawShadow);
    context.restore();
}

// The state changes before the action is fired, so a listener that calls isChecked sees the new
// value.
void CheckBoxAnimation::toggle() {
    checked = !checked;
    markRedraw();
    fireAction(FOCUS_TRAVERSE_SELECT);
}

void CheckBoxAnimation::handleKeyEvent(KeyEvent& event) {
    if (event.getID() != KeyEvent::KEY_PRESSED) return;
    // Traversal keys come first; a key handled there does not reach the toggle test.
    if (handleTraversalKey(event)) return;
    if (event.getKeyCode() == KeyEvent::VK_ENTER || event.getKeyCode() == KeyEvent::VK_SPACE) toggle();
}

void CheckBoxAnimation::handleMouseEvent(MouseEvent& event) {
    if (!isEnabled()) return;
    bool inside =
        event.getX() >= 0 && event.getX() < getWidth() && event.getY() >= 0 && event.getY() < getHeight();
    switch (event.getID()) {
        case MouseEvent::MOUSE_PRESSED:
            // The hold needs no redraw, since currentRow does not depend on leftPressed.
            if (event.getButton() == MouseEvent::BUTTON1 && inside) leftPressed = true;
            break;
        case MouseEvent::MOUSE_RELEASED:
            if (event.getButton() == MouseEvent::BUTTON1 && leftPressed) {
                // The hold is cleared even when the release falls outside, so a later release
                // cannot toggle without a new press.
                leftPressed = false;
                if (inside) toggle();
            }
            break;
        case MouseEvent::MOUSE_EXITED:
            leftPressed = false;
            break;
        default:
            break;
    }
}

void CheckBoxAnimation::processActionEvent(const ActionEvent& event) {
    // Only the listener call depends on a listener being set and the widget being enabled; the
    // sound is chosen and requested in either case, after the listener has returned.
    if (actionListener && isEnabled()) actionListener.actionPerformed(event);
    if (event.getActionCommand() == FOCUS_TRAVERSE_SELECT) {
        WidgetKit::play(sfx::SoundManager::DEFAULT_CHECK_SOUND);
    } else {
        WidgetKit::play(sfx::SoundManager::DEFAULT_TAB_SOUND);
    }
}

}  // namespace kavro::gfx::animations
