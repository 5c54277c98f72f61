// ArrowFieldAnimation: the common part of the selection field and the value field: a three-slice picture
// with a left arrow, a middle and a right arrow (rows disabled or greyed, normal, pressed), two square arrow
// areas of the row height, a text rectangle between them and the keys and clicks that step down and up.
// Subclasses say what a step does, whether it is possible, and what text is shown.
//
// Ownership, threads and conventions as WidgetAnimation.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <optional>
#include <string>

#include "kavro/gfx/animations/WidgetAnimation.h"

namespace kavro::gfx::animations {

class ArrowFieldAnimation : public WidgetAnimation {
  public:
    static const QColor DEFAULT_FOCUS_COLOR;

    const QRect& getLeftBounds() const { return leftBounds; }
    const QRect& getRightBounds() const { return rightBounds; }
    const QRect& getTextBounds() const { return textBounds; }
    bool isLeftPressed() const { return leftPressed; }
    bool isRightPressed() const { return rightPressed; }

    void setFont(const std::optional<QFont>& font);
    void setColor(const std::optional<QColor>& color);
    // Stored as (x, y, width - 1, height - 1).
    void setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    void setLeftBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    void setRightBounds(int32_t x, int32_t y, int32_t width, int32_t height);

    // Width raised to the image width, height forced to the row height; the right arrow area moves to the
    // right edge and the text rectangle spans the width less two row heights.
    using Animation::setBounds;
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;

    void update(QPainter& context, Sequencer* observer) override;
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;

  protected:
    ArrowFieldAnimation(std::optional<std::string> name, const std::string& className,
                        const std::string& path, int32_t x, int32_t y, int32_t width,
                        ActionListener* listener);
    // Class defaults, then setColor(none) and setFont(none): the last steps of construction.
    void finishConstruction();

    virtual bool canStepDown() const = 0;
    virtual bool canStepUp() const = 0;
    virtual void stepDown() = 0;
    virtual void stepUp() = 0;
    // The text between the arrows, or none.
    virtual std::optional<QString> shownText() const = 0;
    virtual QColor textColor() const = 0;
    virtual bool focusShown() const = 0;
    virtual const QFont& defaultFont() const = 0;
    virtual const QColor& defaultColor() const = 0;

    void clearHolds() override {
        leftPressed = false;
        rightPressed = false;
    }

  private:
    void paint(QPainter& context);

    bool rightPressed = false;
    QRect leftBounds;
    QRect rightBounds;
    QRect textBounds;
};

}  // namespace kavro::gfx::animations
