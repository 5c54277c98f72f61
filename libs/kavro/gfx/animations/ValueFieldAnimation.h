// ValueFieldAnimation: a field with two arrows that steps an integer within a range (-1 .. 1 at first,
// value 0) and shows it in decimal. An arrow is greyed and inert while no step that way is possible.
//
// Ownership, threads and conventions as WidgetAnimation.
#pragma once

#include <QColor>
#include <QFont>
#include <cstdint>
#include <optional>
#include <string>

#include "kavro/gfx/animations/ArrowFieldAnimation.h"

namespace kavro::gfx::animations {

class ValueFieldAnimation : public ArrowFieldAnimation {
  public:
    static const QFont& DEFAULT_FONT();
    static const QColor DEFAULT_COLOR;

    ValueFieldAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                        ActionListener* listener);
    ValueFieldAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                        ActionListener* listener, std::optional<std::string> name);

    int32_t getValue() const { return value; }
    int32_t getMinimumValue() const { return minValue; }
    int32_t getMaximumValue() const { return maxValue; }
    bool isAdjustable() const { return minValue < maxValue; }

    // Stored unchanged, not limited to the range.
    void setValue(int32_t v);
    // Taken only when min is not above max; the value is not adjusted.
    void setRange(int32_t min, int32_t max);

  protected:
    bool canStepDown() const override { return value > minValue; }
    bool canStepUp() const override { return value < maxValue; }
    void stepDown() override {
        if (value > INT32_MIN) setValue(value - 1);
    }
    void stepUp() override {
        if (value < INT32_MAX) setValue(value + 1);
    }
    std::optional<QString> shownText() const override { return QString::number(value); }
    QColor textColor() const override { return color; }
    bool focusShown() const override { return isAdjustable(); }
    const QFont& defaultFont() const override { return DEFAULT_FONT(); }
    const QColor& defaultColor() const override { return DEFAULT_COLOR; }

  private:
    int32_t value = 0;
    int32_t minValue = -1;
    int32_t maxValue = 1;
};

}  // namespace kavro::gfx::animations
