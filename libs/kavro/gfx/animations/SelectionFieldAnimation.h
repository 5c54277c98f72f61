// SelectionFieldAnimation: a field with a left and a right arrow that steps an index cyclically through a
// fixed number of selections (10 at first) and shows a title the application sets for the current index.
//
// Ownership, threads and conventions as WidgetAnimation.
#pragma once

#include <QColor>
#include <QFont>
#include <optional>
#include <string>

#include "kavro/gfx/animations/ArrowFieldAnimation.h"

namespace kavro::gfx::animations {

class SelectionFieldAnimation : public ArrowFieldAnimation {
  public:
    static const QFont& DEFAULT_FONT();
    static const QColor DEFAULT_COLOR;
    static const QColor DISABLE_COLOR;

    SelectionFieldAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                            ActionListener* listener);
    SelectionFieldAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                            ActionListener* listener, std::optional<std::string> name);

    int32_t getIndex() const { return index; }
    int32_t getSelections() const { return selections; }
    const std::optional<std::string>& getTitle() const { return title; }

    void setTitle(std::optional<std::string> title);
    // Wrapped into 0 .. selections - 1 for every integer.
    void setIndex(int32_t i);
    // Ignored for 0 or less; an index beyond the new count becomes the last one.
    void setSelections(int32_t n);

  protected:
    bool canStepDown() const override { return true; }
    bool canStepUp() const override { return true; }
    void stepDown() override { setIndex(index - 1); }
    void stepUp() override { setIndex(index + 1); }
    std::optional<QString> shownText() const override;
    QColor textColor() const override;
    bool focusShown() const override { return true; }
    const QFont& defaultFont() const override { return DEFAULT_FONT(); }
    const QColor& defaultColor() const override { return DEFAULT_COLOR; }

  private:
    int32_t index = 0;
    int32_t selections = 10;
    std::optional<std::string> title;
};

}  // namespace kavro::gfx::animations
