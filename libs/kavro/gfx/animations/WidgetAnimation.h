// WidgetAnimation: the common part of the button-like widgets (push button, check box, selection field,
// value field): the widget picture, the cached drawing, text font and colour, the focus rectangle and its
// colours, the focus and held-button flags, the action command and the one action listener.
//
// It implements the family's shared rules: two constructors per widget (the subclass builds itself in its
// own constructor, in the family's order), setters that never fail and mark the picture for repaint, the
// keyboard rule for Tab, Shift+Tab and Escape, the action-event rule with its sounds, the cursor rule and
// the focus events. A new widget is disabled and invisible until the application enables and shows it.
//
// Ownership: make widgets with std::make_shared (elements are shared). The picture is shared with the image
// cache; the buffer is the widget's own; the listener is not owned and must outlive its registration.
//
// Threads: no lock of its own. Input arrives on the toolkit's event thread, update runs on the frame-loop
// thread; both hold the engine's lock, and an application calling setters from another thread takes it too.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <memory>
#include <optional>
#include <string>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/Image.h"
#include "kavro/gfx/animations/ActionEvent.h"
#include "kavro/gfx/animations/ActionListener.h"
#include "kavro/gfx/animations/ActionListenerSlot.h"
#include "kavro/gfx/animations/WidgetBuffer.h"

namespace kavro::gfx::animations {

class WidgetAnimation : public Animation {
  public:
    const QFont& getFont() const { return font; }
    const QColor& getColor() const { return color; }
    const std::optional<std::string>& getActionCommand() const { return actionCommand; }
    ActionListener* getActionListener() const { return actionListener.get(); }
    const QColor& getFocusColor() const { return focusColor; }
    const QColor& getFocusShadow() const { return focusShadow; }
    // The focus rectangle as stored (x, y, width, height of its outline).
    const QRect& getFocusBounds() const { return focusBounds; }
    bool hasFocus() const { return focusGained; }
    const std::shared_ptr<Image>& getImage() const { return image; }
    // The cached picture (none before the first repaint or for widgets drawn without one).
    const std::shared_ptr<Image>& getBuffer() const { return buffer.getImage(); }

    void setActionCommand(std::optional<std::string> command) { actionCommand = std::move(command); }
    void setActionListener(ActionListener* listener) { actionListener.set(listener); }
    // Holds the listener weakly (the widget's parent listening to it): called while it lives. A temporary
    // shared pointer would be gone at once, so it does not compile.
    void setWeakActionListener(const std::weak_ptr<ActionListener>& listener) {
        actionListener.setWeak(listener);
    }
    template <class T>
    void setWeakActionListener(std::shared_ptr<T>&&) = delete;
    // Focus colour (r, g, b, a) and focus shadow (r, g, b, a / 2); marks redraw.
    void setFocusColor(int32_t r, int32_t g, int32_t b, int32_t a);

    void setEnabled(bool flag) override;
    void setEnabled(bool flag, bool deep) override;

    std::shared_ptr<MouseCursor> getCursor() override;
    // Gained sets the focus flag; lost clears it and every held-button flag; both mark redraw.
    void handleFocusEvent(FocusEvent& event) override;

  protected:
    // name: the element's name; className: the class named in the drawing diagnostics. Loads the picture
    // (std::runtime_error when it cannot be loaded) and computes the row height for rows.
    WidgetAnimation(std::optional<std::string> name, const std::string& className, const std::string& path,
                    int32_t rows, ActionListener* listener);

    void markRedraw() { buffer.markRedraw(); }
    // Clears the held-button flags (focus lost); the base clears leftPressed.
    virtual void clearHolds() { leftPressed = false; }
    // Tab (Shift+Tab) and Escape of a key-pressed event: the traversal action event. True when handled.
    bool handleTraversalKey(const KeyEvent& event);
    // Sends an action event with the command through processActionEvent.
    void fireAction(const std::optional<std::string>& command);
    // Family rule: the listener while enabled, then the click sound for the widget's own command, the tab
    // sound otherwise (both skipped while soundMuted()).
    virtual void processActionEvent(const ActionEvent& event);
    virtual bool soundMuted() const { return false; }

    // Stores the font or the default for none.
    void storeFont(const std::optional<QFont>& value, const QFont& fallback);
    void storeColor(const std::optional<QColor>& value, const QColor& fallback);

    std::shared_ptr<Image> image;
    int32_t rowHeight = 0;
    WidgetBuffer buffer;
    QFont font;
    QColor color;
    bool drawShadow = true;
    QColor focusColor;
    QColor focusShadow;
    QRect focusBounds;
    bool focusGained = false;
    bool leftPressed = false;
    std::optional<std::string> actionCommand;
    ActionListenerSlot actionListener;
};

}  // namespace kavro::gfx::animations
