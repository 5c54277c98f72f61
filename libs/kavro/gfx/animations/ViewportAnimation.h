// ViewportAnimation: the abstract base of scrollable widgets. Keeps the offset of the visible area into
// content that a subclass measures, draws a horizontal and a vertical scroll bar from one picture of 6
// columns by 3 rows (its own cached bar layer), and scrolls by keys, arrow clicks, track clicks and thumb
// drags.
//
// Ownership: make it (through a subclass) with std::make_shared. The bar picture belongs to the subclass.
// Threads: as the widget family (WidgetAnimation): no lock of its own, used under the engine's lock.
#pragma once

#include <QColor>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/Image.h"
#include "kavro/gfx/animations/WidgetBuffer.h"

namespace kavro::gfx::animations {

class ViewportAnimation : public Animation {
  public:
    static const QColor DISABLED_COLOR;
    static const QColor ENABLED_COLOR;
    static const QColor PRESSED_COLOR;
    static const QColor BORDER_COLOR;
    static constexpr int32_t BOTH_BARS = 0;
    static constexpr int32_t HORIZONTAL = 1;
    static constexpr int32_t VERTICAL = 2;
    static constexpr int32_t NO_BARS = 3;
    static constexpr int32_t FIRST_TYPE = 0;
    static constexpr int32_t LAST_TYPE = 3;

    int32_t getScrollBar() const { return scrollBar; }
    int32_t getIncrement() const { return increment; }
    int32_t getViewportX() const { return viewportX; }
    int32_t getViewportY() const { return viewportY; }
    int32_t getViewableWidth();
    int32_t getViewableHeight();
    int32_t getScrollBarThickness() const { return thickness; }
    // The cached picture of the bar layer (none before its first repaint).
    const std::shared_ptr<Image>& getBarBuffer() const { return bars.getImage(); }
    static bool isViewportKey(int32_t keyCode);

    void setScrollBar(int32_t mode);
    // Stored unchanged; a page of an increment of 0 is one viewable height.
    void setIncrement(int32_t n) { increment = n; }
    virtual void setViewportX(int64_t x);
    virtual void setViewportY(int64_t y);
    void setViewportLocation(int64_t x, int64_t y);
    void setScrollBarThickness(int32_t t);
    void setDisabledColor(const std::optional<QColor>& color);
    void setEnabledColor(const std::optional<QColor>& color);
    void setPressedColor(const std::optional<QColor>& color);
    void setBorderColor(const std::optional<QColor>& color);
    void setEnabled(bool flag) override;
    void setEnabled(bool flag, bool deep) override;

    // Draws the bar layer (nothing without a bar picture).
    void update(QPainter& context, Sequencer* observer) override;
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;
    void handleFocusEvent(FocusEvent&) override {}

    virtual int32_t getContentWidth() = 0;
    virtual int32_t getContentHeight() = 0;
    virtual std::shared_ptr<Image> getScrollBarImage() = 0;

  protected:
    ViewportAnimation();
    explicit ViewportAnimation(std::optional<std::string> name);

    void markBars() { bars.markRedraw(); }
    bool horizontalBarShown(int32_t vw, int32_t cw, const Image* image);
    bool verticalBarShown(int32_t vh, int32_t ch, const Image* image);

  private:
    // Whether bars take room: a mode with bars, a picture, a thickness and content larger than the widget
    // one way or the other. Sets the picture's column width c and row height r when bars may take room.
    bool overflows(int64_t& c, int64_t& r);
    void paintBars(QPainter& context);
    void releaseHolds();

    int32_t scrollBar = BOTH_BARS;
    int32_t thickness = 0;
    int32_t increment = 4;
    int32_t viewportX = 0;
    int32_t viewportY = 0;
    int32_t mpx = 0;
    int32_t mpy = 0;
    bool upPressed = false;
    bool downPressed = false;
    bool leftPressed = false;
    bool rightPressed = false;
    bool hrzBarPressed = false;
    bool vrtBarPressed = false;
    QColor disabledColor = DISABLED_COLOR;
    QColor enabledColor = ENABLED_COLOR;
    QColor pressedColor = PRESSED_COLOR;
    QColor borderColor = BORDER_COLOR;
    WidgetBuffer bars{"ViewportAnimation"};
};

}  // namespace kavro::gfx::animations
