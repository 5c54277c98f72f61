/*
 * Keeps the state shared by button-like widgets and turns changes of it into redraw marks: a
 * colour, font, enable or focus change alters fields here and marks the cached buffer, so the
 * repaint waits for the next draw. Traversal keys take another path: they become action events in
 * fireAction, pass through the virtual processActionEvent and end in WidgetKit's action rule,
 * which calls the listener and picks the sound.
 */
#include "kavro/gfx/animations/WidgetAnimation.h"

#include <algorithm>
#include <stdexcept>

#include "kavro/gfx/FocusEvent.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/animations/WidgetKit.h"

namespace kavro::gfx::animations {

WidgetAnimation::WidgetAnimation(std::optional<std::string> name, const std::string& className,
                                 const std::string& path, int32_t rows, ActionListener* listener)
    : Animation(std::move(name)), buffer(className), actionListener(listener) {
    image = ImageManager::loadManagedImage(path);
    if (!image) throw std::runtime_error(className + ": cannot load the picture " + path);
    // Integer division: a picture 50 pixels high with 4 rows gives rows of 12, and the last 2
    // pixel lines are unused. rows must not be 0.
    rowHeight = image->getHeight() / rows;
}

void WidgetAnimation::setFocusColor(int32_t r, int32_t g, int32_t b, int32_t a) {
    auto clamp = [](int32_t v) { return std::clamp(v, 0, 255); };
    focusColor = QColor(clamp(r), clamp(g), clamp(b), clamp(a));
    // Alpha is halved after clamping, so an a of 300 gives 255 for the focus colour and 127 for
    // the shadow.
    focusShadow = QColor(clamp(r), clamp(g), clamp(b), clamp(a) / 2);
    markRedraw();
}

void WidgetAnimation::setEnabled(bool flag) {
    Animation::setEnabled(flag);
    markRedraw();
}

void WidgetAnimation::setEnabled(bool flag, bool deep) {
    Animation::setEnabled(flag, deep);
    markRedraw();
}

std::shared_ptr<MouseCursor> WidgetAnimation::getCursor() {
    return WidgetKit::cursorRule(Animation::getCursor());
}

void WidgetAnimation::handleFocusEvent(FocusEvent& event) {
    if (event.getID() == FocusEvent::FOCUS_GAINED) {
        focusGained = true;
        markRedraw();
    } else if (event.getID() == FocusEvent::FOCUS_LOST) {
        focusGained = false;
        // Virtual, so a subclass with more held flags than leftPressed drops them here too, before
        // the repaint shows the widget released.
        clearHolds();
        markRedraw();
    }
}

bool WidgetAnimation::handleTraversalKey(const KeyEvent& event) {
    // Releases are ignored, so one stroke of a traversal key sends one action, not two.
    if (event.getID() != KeyEvent::KEY_PRESSED) return false;
    if (event.getKeyCode() == KeyEvent::VK_TAB) {
        fireAction(event.isShiftDown() ? FOCUS_TRAVERSE_BACKWARD : FOCUS_TRAVERSE_FORWARD);
        return true;
    }
    if (event.getKeyCode() == KeyEvent::VK_ESCAPE) {
        fireAction(FOCUS_TRAVERSE_ESCAPE);
        return true;
    }
    return false;
}

void WidgetAnimation::fireAction(const std::optional<std::string>& command) {
    ActionEvent event(this, ActionEvent::ACTION_PERFORMED, command);
    processActionEvent(event);
}

void WidgetAnimation::processActionEvent(const ActionEvent& event) {
    WidgetKit::processAction(actionListener, isEnabled(), event, actionCommand, soundMuted());
}

void WidgetAnimation::storeFont(const std::optional<QFont>& value, const QFont& fallback) {
    font = value ? *value : fallback;
    markRedraw();
}

void WidgetAnimation::storeColor(const std::optional<QColor>& value, const QColor& fallback) {
    color = value ? *value : fallback;
    markRedraw();
}

}  // namespace kavro::gfx::animations
