// ButtonAnimation: the push button of the widget family: a three-slice picture strip with rows disabled,
// normal and pressed, an optional caption with an optional icon left of it, a focus rectangle, a click area
// and a sticky pressed look. Enter, Space and a click inside the click area send its action command.
//
// Ownership, threads and conventions as WidgetAnimation. The icon is shared with whoever gave it.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <memory>
#include <optional>
#include <string>

#include "kavro/gfx/animations/WidgetAnimation.h"

namespace kavro::gfx::animations {

class ButtonAnimation : public WidgetAnimation {
  public:
    static const QFont& DEFAULT_FONT();
    static const QColor DEFAULT_COLOR;
    static const QColor DISABLE_COLOR;
    static const QColor HARD_SHADOW;
    static const QColor SOFT_SHADOW;
    static const QColor DEFAULT_FOCUS_COLOR;

    ButtonAnimation(const std::string& path, int32_t x, int32_t y, int32_t width, ActionListener* listener);
    ButtonAnimation(const std::string& path, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                    std::optional<std::string> name);

    const std::optional<std::string>& getText() const { return text; }
    bool isPressed() const { return pressed; }
    const std::shared_ptr<Image>& getIcon() const { return icon; }
    bool isMuted() const { return muted; }
    const QRect& getTextBounds() const { return textBounds; }
    const QRect& getClickBounds() const { return clickBounds; }

    void setFont(const std::optional<QFont>& font);
    void setColor(const std::optional<QColor>& color) { setColor(color, true); }
    void setColor(const std::optional<QColor>& color, bool shadow);
    void setText(std::optional<std::string> text);
    void setPressed(bool flag);
    void setClickBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    // Stored as (x, y, width - 1, height - 1).
    void setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    void setIcon(std::shared_ptr<Image> icon);
    void setMuted(bool flag) { muted = flag; }

    // Width raised to the image width, height forced to the row height.
    using Animation::setBounds;
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;

    void update(QPainter& context, Sequencer* observer) override;
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;

  protected:
    bool soundMuted() const override { return muted; }

  private:
    int32_t currentRow() const;
    void paint(QPainter& context);

    std::optional<std::string> text;
    std::shared_ptr<Image> icon;
    QRect textBounds;
    QRect clickBounds;
    bool pressed = false;
    bool muted = false;
};

}  // namespace kavro::gfx::animations
