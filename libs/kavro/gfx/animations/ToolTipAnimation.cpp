/*
 * Paints a box behind a wrapped text and leaves the text itself to a child text area, which the
 * constructor builds and create attaches. The setters store or forward a value and mark the buffer
 * for redraw. The next update then paints the box from the text area's measured size plus the
 * margins, so the box follows the text and not the widget's own rectangle.
 */
#include "kavro/gfx/animations/ToolTipAnimation.h"

#include <algorithm>

#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/Saturating.h"
#include "kavro/gfx/animations/WidgetKit.h"

namespace kavro::gfx::animations {

// The font is made on the first call and shared afterwards, so none is requested before it is
// needed.
const QFont& ToolTipAnimation::DEFAULT_FONT() {
    static const QFont font = FontManager::createFont("SansSerif", FontManager::PLAIN, 12);
    return font;
}
const QColor ToolTipAnimation::DEFAULT_COLOR(255, 255, 255);
// An alpha of 191 out of 255 leaves the fill about three quarters opaque.
const QColor ToolTipAnimation::FILL_COLOR(0, 0, 0, 191);
const QColor ToolTipAnimation::BORDER_COLOR(127, 127, 127);

std::shared_ptr<ToolTipAnimation> ToolTipAnimation::create() {
    return create(320, 320);
}

std::shared_ptr<ToolTipAnimation> ToolTipAnimation::create(int32_t width, int32_t height) {
    return create(width, height, std::string("ToolTipAnimation"));
}

std::shared_ptr<ToolTipAnimation> ToolTipAnimation::create(int32_t width, int32_t height,
                                                           std::optional<std::string> name) {
    auto tip = std::make_shared<ToolTipAnimation>(Key(), width, height, std::move(name));
    tip->addTextArea();
    return tip;
}

ToolTipAnimation::ToolTipAnimation(Key, int32_t width, int32_t height, std::optional<std::string> name)
    : Animation(std::move(name)) {
    // Within a constructor these virtual calls do not reach a subclass's overrides. None of them
    // uses textArea, so they may run before it exists; setText and the content getters may not.
    setBounds(0, 0, width, height);
    setColor(std::nullopt);
    setFillColor(std::nullopt);
    setBorderColor(std::nullopt);
    setFont(DEFAULT_FONT());
    setMargin(DEFAULT_MARGIN);
    // The vertical margin is two thirds of the horizontal one, rounded down. A margin of 8 gives
    // 16 / 3 = 5, so a 320 x 320 tooltip gets a text area of 304 x 310 at (8, 5).
    const int32_t v = (2 * margin) / 3;
    textArea = std::make_shared<TextAreaAnimation>(std::nullopt, margin, v,
                                                   clampToInt32(int64_t{width} - 2 * margin),
                                                   clampToInt32(int64_t{height} - 2 * v), nullptr);
    textArea->setFont(font);
    textArea->setColor(color);
    textArea->setVisible(true);
    // create adds the text area as the child once the tooltip is shared.
}

int32_t ToolTipAnimation::getContentWidth() const {
    return clampToInt32(int64_t{textArea->getContentWidth()} + 2 * margin);
}

// Divides before doubling, so that the sum matches the constructor's vertical margin applied
// twice: with margin 8, a text 40 high gives 40 + 2 * 5 = 50.
int32_t ToolTipAnimation::getContentHeight() const {
    return clampToInt32(int64_t{textArea->getContentHeight()} + 2 * ((2 * margin) / 3));
}

// The box is sized from the text's content, so a new text makes the painted box stale as well.
void ToolTipAnimation::setText(const std::optional<std::string>& text) {
    textArea->setText(text);
    buffer.markRedraw();
}

void ToolTipAnimation::setFont(const std::optional<QFont>& value) {
    font = value ? *value : DEFAULT_FONT();
    buffer.markRedraw();
}

void ToolTipAnimation::setColor(const std::optional<QColor>& value) {
    color = value ? *value : DEFAULT_COLOR;
    buffer.markRedraw();
}

void ToolTipAnimation::setFillColor(const std::optional<QColor>& value) {
    fillColor = value ? *value : FILL_COLOR;
    buffer.markRedraw();
}

void ToolTipAnimation::setBorderColor(const std::optional<QColor>& value) {
    borderColor = value ? *value : BORDER_COLOR;
    buffer.markRedraw();
}

void ToolTipAnimation::setMargin(int32_t m) {
    if (m < 0 || m > 32) return;
    margin = m;
    buffer.markRedraw();
}

void ToolTipAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width < MINIMUM_WIDTH || height < MINIMUM_HEIGHT) return;
    Animation::setBounds(x, y, width, height);
    buffer.markRedraw();
}

void ToolTipAnimation::setWidth(int32_t w) {
    Animation::setWidth(std::max(w, MINIMUM_WIDTH));
    buffer.markRedraw();
}

void ToolTipAnimation::setHeight(int32_t h) {
    Animation::setHeight(std::max(h, MINIMUM_HEIGHT));
    buffer.markRedraw();
}

// Each side is raised on its own: setSize(50, 200) gives 128 x 200, while setBounds with that size
// changes nothing.
void ToolTipAnimation::setSize(int32_t w, int32_t h) {
    setWidth(w);
    setHeight(h);
    buffer.markRedraw();
}

void ToolTipAnimation::setX(int32_t x) {
    Animation::setX(x);
    buffer.markRedraw();
}

void ToolTipAnimation::setY(int32_t y) {
    Animation::setY(y);
    buffer.markRedraw();
}

void ToolTipAnimation::setLocation(int32_t x, int32_t y) {
    Animation::setLocation(x, y);
    buffer.markRedraw();
}

void ToolTipAnimation::update(QPainter& context, Sequencer* observer) {
    buffer.draw(context, observer, getWidth(), getHeight(), [this](QPainter& p) {
        const int64_t cw = getContentWidth();
        const int64_t ch = getContentHeight();
        WidgetKit::fill(p, 0, 0, cw, ch, fillColor);
        // The outline lies one pixel inside the fill: for a box 116 wide it starts at 1 and spans
        // 113, ending at 114 where the last column is 115.
        WidgetKit::drawOutline(p, 1, 1, cw - 3, ch - 3, borderColor);
    });
}

}  // namespace kavro::gfx::animations
