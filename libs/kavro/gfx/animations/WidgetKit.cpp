#include "kavro/gfx/animations/WidgetKit.h"

#include <algorithm>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/MouseCursor.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/sfx/BufferedSound.h"

namespace kavro::gfx::animations {

namespace {
std::atomic<WidgetKit::SoundObserver> soundObserver{nullptr};
}

const QColor WidgetKit::HARD_SHADOW(0, 0, 0);
const QColor WidgetKit::SOFT_SHADOW(0, 0, 0, 127);
const QColor WidgetKit::DISABLE_COLOR(191, 191, 191);

void WidgetKit::drawPart(QPainter& context, const Image& image, int32_t sx, int32_t sy, int32_t sw,
                         int32_t sh, int32_t dx, int32_t dy) {
    // Clip the source rectangle to the picture, moving the destination with it.
    int64_t x0 = std::max<int64_t>(sx, 0);
    int64_t y0 = std::max<int64_t>(sy, 0);
    int64_t x1 = std::min<int64_t>(int64_t{sx} + sw, image.getWidth());
    int64_t y1 = std::min<int64_t>(int64_t{sy} + sh, image.getHeight());
    if (x1 <= x0 || y1 <= y0) return;
    QRect source(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                 static_cast<int>(y1 - y0));
    QRect target(static_cast<int>(dx + (x0 - sx)), static_cast<int>(dy + (y0 - sy)), source.width(),
                 source.height());
    context.drawImage(target, image.getImage(), source);
}

void WidgetKit::drawSlice(QPainter& context, const Image& image, int32_t row, int32_t rows, int32_t col,
                          int32_t dx) {
    if (rows < 1) return;
    int32_t c = image.getWidth() / 3;
    int32_t h = image.getHeight() / rows;
    if (c <= 0 || h <= 0) return;
    drawPart(context, image, col * c, row * h, c, h, dx, 0);
}

void WidgetKit::drawMiddle(QPainter& context, const Image& image, int32_t row, int32_t rows, int32_t width) {
    if (rows < 1) return;
    int32_t c = image.getWidth() / 3;
    int32_t h = image.getHeight() / rows;
    if (c <= 0 || h <= 0) return;  // a picture under 3 pixels wide has no middle to repeat
    int64_t m = int64_t{width} - 2 * int64_t{c};
    if (m <= 0) return;
    int64_t whole = m / c;
    for (int64_t i = 0; i < whole; ++i) {
        drawPart(context, image, c, row * h, c, h, static_cast<int32_t>(c + i * c), 0);
    }
    int64_t rest = m % c;
    if (rest > 0) {
        drawPart(context, image, c, row * h, static_cast<int32_t>(rest), h,
                 static_cast<int32_t>(c + whole * c), 0);
    }
}

void WidgetKit::drawThreeSlice(QPainter& context, const Image& image, int32_t row, int32_t rows,
                               int32_t width) {
    int32_t c = image.getWidth() / 3;
    drawSlice(context, image, row, rows, 0, 0);
    drawSlice(context, image, row, rows, 2, width - c);
    drawMiddle(context, image, row, rows, width);
}

void WidgetKit::drawText(QPainter& context, const QFont& font, const QString& text, int32_t x, int32_t y,
                         const QColor& color) {
    if (text.isEmpty()) return;
    context.setFont(font);
    context.setPen(color);
    context.drawText(QPoint(x, y), text);
}

void WidgetKit::drawShadowedText(QPainter& context, const QFont& font, const QString& text, int32_t x,
                                 int32_t y, const QColor& color, bool shadow) {
    if (shadow) {
        drawText(context, font, text, x + 1, y + 1, HARD_SHADOW);
        drawText(context, font, text, x - 1, y - 1, SOFT_SHADOW);
        drawText(context, font, text, x + 1, y - 1, SOFT_SHADOW);
        drawText(context, font, text, x - 1, y + 1, SOFT_SHADOW);
        drawText(context, font, text, x + 1, y + 2, SOFT_SHADOW);
    }
    drawText(context, font, text, x, y, color);
}

void WidgetKit::drawOutline(QPainter& context, int32_t x, int32_t y, int32_t w, int32_t h,
                            const QColor& color) {
    if (w < 0 || h < 0) return;
    // Four strips that never overlap, so a translucent colour is blended once per pixel.
    context.fillRect(x, y, w + 1, 1, color);
    if (h == 0) return;
    context.fillRect(x, y + h, w + 1, 1, color);
    if (h > 1) {
        context.fillRect(x, y + 1, 1, h - 1, color);
        if (w > 0) context.fillRect(x + w, y + 1, 1, h - 1, color);
    }
}

void WidgetKit::drawFocus(QPainter& context, const QRect& bounds, const QColor& focus, const QColor& shadow) {
    drawOutline(context, bounds.x(), bounds.y(), bounds.width(), bounds.height(), focus);
    drawOutline(context, bounds.x() + 1, bounds.y() + 1, bounds.width() - 2, bounds.height() - 2, shadow);
}

void WidgetKit::play(const SoundSlot& slot) {
    std::shared_ptr<sfx::BufferedSound> sound = slot.load();
    if (!sound) return;
    if (SoundObserver observer = soundObserver.load()) observer(sound.get());
    sound->play();
}

void WidgetKit::setSoundObserver(SoundObserver observer) {
    soundObserver = observer;
}

std::shared_ptr<MouseCursor> WidgetKit::cursorRule(const std::shared_ptr<MouseCursor>& own) {
    if (own) return own;
    Sequencer* engine = Animation::gfx.load();
    if (!engine) return nullptr;
    std::shared_ptr<MouseCursor> current = engine->getMouseCursor();
    if (current && current != engine->getDefaultCursor()) return current;
    return nullptr;
}

bool WidgetKit::isEngineFocused(Sequencer* observer) {
    Sequencer* engine = observer ? observer : Animation::gfx.load();
    return engine && engine->isFocused();
}

}  // namespace kavro::gfx::animations
