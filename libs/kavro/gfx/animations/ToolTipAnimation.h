// ToolTipAnimation: a translucent box that hugs a wrapped text shown by a text-area child. Its rectangle is
// never smaller than 128 x 64: setBounds refuses smaller ones whole, the size setters raise their values.
// Takes no input; the application positions and shows it.
//
// Ownership: make it with create (a shared object whose text area is its child, linked to it from the
// start); the constructors are reachable only through create. Threads: as the widget family: no lock of its
// own, used under the engine's lock.
#pragma once

#include <QColor>
#include <QFont>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/animations/TextAreaAnimation.h"
#include "kavro/gfx/animations/WidgetBuffer.h"

namespace kavro::gfx::animations {

class ToolTipAnimation : public Animation {
  public:
    static constexpr int32_t DEFAULT_MARGIN = 8;
    static constexpr int32_t MINIMUM_WIDTH = 128;
    static constexpr int32_t MINIMUM_HEIGHT = 64;
    static const QFont& DEFAULT_FONT();
    static const QColor DEFAULT_COLOR;
    static const QColor FILL_COLOR;
    static const QColor BORDER_COLOR;

  protected:
    // Lets create (and subclasses) reach the constructors: the tooltip must be shared before its text area
    // can be added as its child.
    struct Key {
        explicit Key() = default;
    };

  public:
    static std::shared_ptr<ToolTipAnimation> create();
    static std::shared_ptr<ToolTipAnimation> create(int32_t width, int32_t height);
    static std::shared_ptr<ToolTipAnimation> create(int32_t width, int32_t height,
                                                    std::optional<std::string> name);

    ToolTipAnimation(Key, int32_t width, int32_t height, std::optional<std::string> name);

    const QFont& getFont() const { return font; }
    const QColor& getColor() const { return color; }
    const QColor& getFillColor() const { return fillColor; }
    const QColor& getBorderColor() const { return borderColor; }
    int32_t getMargin() const { return margin; }
    std::optional<std::string> getText() const { return textArea->getText(); }
    int32_t getContentWidth() const;
    int32_t getContentHeight() const;
    const std::shared_ptr<TextAreaAnimation>& getTextArea() const { return textArea; }
    const std::shared_ptr<Image>& getBuffer() const { return buffer.getImage(); }

    void setText(const std::optional<std::string>& text);
    void setFont(const std::optional<QFont>& font);
    void setColor(const std::optional<QColor>& color);
    void setFillColor(const std::optional<QColor>& color);
    void setBorderColor(const std::optional<QColor>& color);
    // Taken for 0 to 32.
    void setMargin(int32_t m);

    using Animation::setBounds;
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void setWidth(int32_t w) override;
    void setHeight(int32_t h) override;
    void setSize(int32_t w, int32_t h) override;
    void setX(int32_t x) override;
    void setY(int32_t y) override;
    void setLocation(int32_t x, int32_t y) override;

    void update(QPainter& context, Sequencer* observer) override;
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}

  protected:
    // Adds the text area as the child: the last construction step, once the tooltip is shared.
    void addTextArea() { addChild(textArea); }

  private:
    QFont font;
    QColor color;
    QColor fillColor;
    QColor borderColor;
    int32_t margin = DEFAULT_MARGIN;
    std::shared_ptr<TextAreaAnimation> textArea;
    WidgetBuffer buffer{"ToolTipAnimation"};
};

}  // namespace kavro::gfx::animations
