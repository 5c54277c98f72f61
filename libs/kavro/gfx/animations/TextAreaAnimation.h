// TextAreaAnimation: a read-only, word-wrapped, multi-line text in a scrolling viewport, with mouse-wheel
// scrolling, the family's keyboard rule and one action listener. The tooltip and the message box show their
// text in one.
//
// Ownership: make it with std::make_shared. The bar picture is shared with the image cache; the listener is
// not owned. Threads: as the widget family: no lock of its own, used under the engine's lock.
#pragma once

#include <QColor>
#include <QFont>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavro/gfx/animations/ActionListener.h"
#include "kavro/gfx/animations/ActionListenerSlot.h"
#include "kavro/gfx/animations/ViewportAnimation.h"

namespace kavro::gfx::animations {

class TextAreaAnimation : public ViewportAnimation {
  public:
    static const QFont& DEFAULT_FONT();
    static const QColor DEFAULT_COLOR;
    static constexpr int32_t ALIGN_LEFT = 0;
    static constexpr int32_t ALIGN_RIGHT = 1;
    static constexpr int32_t ALIGN_CENTER = 2;

    // barPath: the scroll-bar picture, or none for a text area without bars; a picture that cannot be loaded
    // also gives an area without bars.
    TextAreaAnimation(const std::optional<std::string>& barPath, int32_t x, int32_t y, int32_t width,
                      int32_t height, ActionListener* listener);
    TextAreaAnimation(const std::optional<std::string>& barPath, int32_t x, int32_t y, int32_t width,
                      int32_t height, ActionListener* listener, std::optional<std::string> name);

    const QFont& getFont() const { return font; }
    const QColor& getColor() const { return color; }
    int32_t getAlign() const { return align; }
    const std::optional<std::string>& getActionCommand() const { return actionCommand; }
    ActionListener* getActionListener() const { return actionListener.get(); }
    // The lines joined by line feeds; none when there are no lines.
    std::optional<std::string> getText() const;
    // The cached picture of the text (none before its first repaint).
    const std::shared_ptr<Image>& getBuffer() const { return buffer.getImage(); }
    // The wrapped lines (none after setText(none)).
    const std::optional<std::vector<std::string>>& getLines() const { return lines; }

    // Wraps the text at the current width and font.
    void setText(const std::optional<std::string>& text);
    void setFont(const std::optional<QFont>& font);
    void setColor(const std::optional<QColor>& color);
    void setAlign(int32_t a);
    void setEnabled(bool flag) override;
    void setEnabled(bool flag, bool deep) override;
    void setActionCommand(std::optional<std::string> command) { actionCommand = std::move(command); }
    void setActionListener(ActionListener* listener) { actionListener.set(listener); }
    // Holds the listener weakly (the widget's parent listening to it): called while it lives. A temporary
    // shared pointer would be gone at once, so it does not compile.
    void setWeakActionListener(const std::weak_ptr<ActionListener>& listener) {
        actionListener.setWeak(listener);
    }
    template <class T>
    void setWeakActionListener(std::shared_ptr<T>&&) = delete;

    // Also repaint the text when the offset moves.
    void setViewportX(int64_t x) override;
    void setViewportY(int64_t y) override;

    int32_t getContentWidth() override { return contentWidth; }
    int32_t getContentHeight() override { return contentHeight; }
    std::shared_ptr<Image> getScrollBarImage() override { return scrollBarImage; }

    void update(QPainter& context, Sequencer* observer) override;
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;

  protected:
    virtual void processActionEvent(const ActionEvent& event);

  private:
    void wrap(const std::string& paragraph, int64_t available);
    void paintText(QPainter& context);

    QFont font;
    QColor color;
    std::optional<std::vector<std::string>> lines;
    int32_t align = ALIGN_LEFT;
    int32_t contentWidth = 0;
    int32_t contentHeight = 0;
    std::shared_ptr<Image> scrollBarImage;
    WidgetBuffer buffer{"TextAreaAnimation"};
    std::optional<std::string> actionCommand;
    ActionListenerSlot actionListener;
};

}  // namespace kavro::gfx::animations
