// LabelAnimation: a one-line text with the family's shadow over an optional background picture, aligned
// left, right or centre. "$0".."$7" in the text switch the colour of what follows to COLORS, "$$" is a
// dollar sign. Takes no input and is not focusable.
//
// Ownership: make it with std::make_shared; the picture is shared with the image cache. Threads: as the
// widget family: no lock of its own, used under the engine's lock.
#pragma once

#include <QColor>
#include <QFont>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/Image.h"
#include "kavro/gfx/animations/WidgetBuffer.h"

namespace kavro::gfx::animations {

class LabelAnimation : public Animation {
  public:
    static const QFont& DEFAULT_FONT();
    static const QColor DEFAULT_COLOR;
    static const QColor HARD_SHADOW;
    static const QColor SOFT_SHADOW;
    static constexpr int32_t ALIGN_LEFT = 0;
    static constexpr int32_t ALIGN_RIGHT = 1;
    static constexpr int32_t ALIGN_CENTER = 2;
    static const std::array<QColor, 8> COLORS;

    // One colour segment of a text.
    struct StringToken {
        std::string text;
        QColor color;
    };

    // A label of its picture's size (std::runtime_error when the picture cannot be loaded).
    LabelAnimation(const std::string& path, int32_t x, int32_t y);
    LabelAnimation(const std::string& path, int32_t x, int32_t y, std::optional<std::string> name);
    // A label without picture.
    LabelAnimation(int32_t x, int32_t y, int32_t width, int32_t height);
    LabelAnimation(int32_t x, int32_t y, int32_t width, int32_t height, std::optional<std::string> name);

    const QFont& getFont() const { return font; }
    const QColor& getColor() const { return color; }
    const std::optional<std::string>& getText() const { return text; }
    int32_t getAlign() const { return align; }
    const std::shared_ptr<Image>& getBuffer() const { return buffer.getImage(); }

    void setFont(const std::optional<QFont>& font);
    void setColor(const std::optional<QColor>& color) { setColor(color, true); }
    void setColor(const std::optional<QColor>& color, bool shadow);
    void setText(std::optional<std::string> text);
    void setAlign(int32_t a);
    using Animation::setBounds;
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;

    // The colour segments of a text, the first in the given colour.
    static std::vector<StringToken> getStringTokens(const std::string& text, const QColor& color);
    // The text without its markup.
    static std::string getShadowString(const std::string& text);

    void update(QPainter& context, Sequencer* observer) override;
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}

  private:
    void paint(QPainter& context);

    QFont font;
    QColor color;
    std::optional<std::string> text;
    int32_t align = ALIGN_LEFT;
    std::shared_ptr<Image> image;
    WidgetBuffer buffer{"LabelAnimation"};
    bool drawShadow = true;
};

}  // namespace kavro::gfx::animations
