// CheckBoxAnimation: a box that the user checks and unchecks, with a title right of it. The picture has four
// rows (disabled unchecked, disabled checked, enabled unchecked, enabled checked); its whole width is the
// box. Enter, Space and a click on the widget toggle it and send FOCUS_TRAVERSE_SELECT.
//
// Ownership, threads and conventions as WidgetAnimation.
#pragma once

#include <QColor>
#include <QFont>
#include <optional>
#include <string>

#include "kavro/gfx/animations/WidgetAnimation.h"

namespace kavro::gfx::animations {

class CheckBoxAnimation : public WidgetAnimation {
  public:
    static const QFont& DEFAULT_FONT();
    static const QColor DEFAULT_COLOR;
    static const QColor DISABLE_COLOR;
    static const QColor HARD_SHADOW;
    static const QColor SOFT_SHADOW;
    static const QColor DEFAULT_FOCUS_COLOR;

    CheckBoxAnimation(const std::string& path, int32_t x, int32_t y, int32_t width, ActionListener* listener);
    CheckBoxAnimation(const std::string& path, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                      std::optional<std::string> name);

    const std::optional<std::string>& getTitle() const { return title; }
    bool isChecked() const { return checked; }

    void setFont(const std::optional<QFont>& font);
    void setColor(const std::optional<QColor>& color) { setColor(color, true); }
    void setColor(const std::optional<QColor>& color, bool shadow);
    void setTitle(std::optional<std::string> title);
    void setChecked(bool flag);
    // Stored unchanged.
    void setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height);

    using Animation::setBounds;
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;

    void update(QPainter& context, Sequencer* observer) override;
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;

  protected:
    // The listener while enabled; the check sound for FOCUS_TRAVERSE_SELECT, the tab sound otherwise.
    void processActionEvent(const ActionEvent& event) override;

  private:
    int32_t currentRow() const;
    void paint(QPainter& context);
    void toggle();

    std::optional<std::string> title;
    bool checked = false;
};

}  // namespace kavro::gfx::animations
