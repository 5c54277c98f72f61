/*
 * Supplies stateless drawing helpers plus the sound, cursor and focus rules that widgets share;
 * the one piece of mutable state is the sound observer. Strip drawing runs from drawThreeSlice
 * through drawSlice and drawMiddle down to drawPart, which does the clipping for all of them,
 * while outlines and focus rectangles end in fill. Positions stay in 64 bits until a range test
 * has passed, and only then are they narrowed to the int that Qt takes.
 */
#include "kavro/gfx/animations/WidgetKit.h"

#include <algorithm>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/MouseCursor.h"
#include "kavro/gfx/Saturating.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/sfx/BufferedSound.h"
#include "kavro/sfx/SoundManager.h"

namespace kavro::gfx::animations {

namespace {
// Atomic, so storing or reading the pointer needs no lock.
std::atomic<WidgetKit::SoundObserver> soundObserver{nullptr};
}

const QColor WidgetKit::HARD_SHADOW(0, 0, 0);
const QColor WidgetKit::SOFT_SHADOW(0, 0, 0, 127);
const QColor WidgetKit::DISABLE_COLOR(191, 191, 191);

namespace {
// Far beyond any surface a widget draws on: what lies further out is not drawn, and positions up to here
// stay well inside int after the engine's translation.
constexpr int64_t kFar = int64_t{1} << 24;
}  // namespace

QRect WidgetKit::rect(int64_t x, int64_t y, int64_t width, int64_t height) {
    // QRect computes x + width, then less one, for its right edge, and its width as the difference of the
    // edges plus one: each step must stay inside int.
    auto span = [](int64_t start, int64_t length) {
        // With start 2147483640 a length of 100 is cut to 7, which keeps start + length at
        // INT32_MAX. A negative start moves the lower limit instead: from -5 the smallest length
        // is INT32_MIN + 6.
        return std::clamp<int64_t>(length, std::max<int64_t>(int64_t{INT32_MIN} + 1, INT32_MIN + 1 - start),
                                   std::min<int64_t>(INT32_MAX, INT32_MAX - start));
    };
    const int64_t sx = clampToInt32(x);
    const int64_t sy = clampToInt32(y);
    return QRect(static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(span(sx, width)),
                 static_cast<int>(span(sy, height)));
}

void WidgetKit::drawPart(QPainter& context, const Image& image, int32_t sx, int32_t sy, int32_t sw,
                         int32_t sh, int64_t dx, int64_t dy) {
    // Clip the source rectangle to the picture, moving the destination with it.
    int64_t x0 = std::max<int64_t>(sx, 0);
    int64_t y0 = std::max<int64_t>(sy, 0);
    int64_t x1 = std::min<int64_t>(int64_t{sx} + sw, image.getWidth());
    int64_t y1 = std::min<int64_t>(int64_t{sy} + sh, image.getHeight());
    if (x1 <= x0 || y1 <= y0) return;
    // The target moves by as much as was cut off the source's left or top. With sx = -2, sw = 10
    // and dx = 5, source columns 0 to 7 remain and land at 7, where they would have been without
    // the cut.
    const int64_t tx = dx + (x0 - sx);
    const int64_t ty = dy + (y0 - sy);
    // Besides skipping invisible work, this keeps tx and ty small enough for the casts to int
    // below.
    if (tx > kFar || ty > kFar || tx + (x1 - x0) < -kFar || ty + (y1 - y0) < -kFar) return;
    QRect source(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                 static_cast<int>(y1 - y0));
    QRect target(static_cast<int>(tx), static_cast<int>(ty), source.width(), source.height());
    context.drawImage(target, image.getImage(), source);
}

void WidgetKit::drawSlice(QPainter& context, const Image& image, int32_t row, int32_t rows, int32_t col,
                          int64_t dx) {
    if (rows < 1) return;
    int32_t c = image.getWidth() / 3;
    int32_t h = image.getHeight() / rows;
    if (c <= 0 || h <= 0) return;
    // A 30 x 40 strip of 4 rows has cells of 10 x 10, so row 1, column 2 is read from (20, 10). A
    // row or column outside the strip draws nothing, because drawPart clips it away.
    drawPart(context, image, col * c, row * h, c, h, dx, 0);
}

void WidgetKit::drawMiddle(QPainter& context, const Image& image, int32_t row, int32_t rows, int32_t width) {
    if (rows < 1) return;
    int32_t c = image.getWidth() / 3;
    int32_t h = image.getHeight() / rows;
    if (c <= 0 || h <= 0) return;  // a picture under 3 pixels wide has no middle to repeat
    // With width 50 and c = 12, m is 26: two whole copies go to 12 and 24, and a rest of 2 columns
    // to 36, ending at 38 where the right cap begins. When the caps already meet or overlap, m is
    // 0 or less and nothing is repeated.
    int64_t m = int64_t{width} - 2 * int64_t{c};
    if (m <= 0) return;
    int64_t whole = m / c;
    for (int64_t i = 0; i < whole; ++i) {
        const int64_t at = c + i * c;
        // Ends the loop early for huge widths, which could otherwise take up to two billion rounds
        // with a one-pixel column.
        if (at > kFar) return;  // the rest lies beyond any surface
        drawPart(context, image, c, row * h, c, h, at, 0);
    }
    int64_t rest = m % c;
    // Only the left part of the column is copied for the rest, so the pattern is cut off rather
    // than squeezed.
    if (rest > 0) drawPart(context, image, c, row * h, static_cast<int32_t>(rest), h, c + whole * c, 0);
}

void WidgetKit::drawThreeSlice(QPainter& context, const Image& image, int32_t row, int32_t rows,
                               int32_t width) {
    int32_t c = image.getWidth() / 3;
    drawSlice(context, image, row, rows, 0, 0);
    // In a widget narrower than two caps the right cap overlaps the left one and is painted over
    // it: with c = 12 and width 20 it starts at 8.
    drawSlice(context, image, row, rows, 2, int64_t{width} - c);
    drawMiddle(context, image, row, rows, width);
}

void WidgetKit::drawText(QPainter& context, const QFont& font, const QString& text, int64_t x, int64_t y,
                         const QColor& color) {
    if (text.isEmpty() || x < -kFar || x > kFar || y < -kFar || y > kFar) return;
    context.setFont(font);
    context.setPen(color);
    context.drawText(QPoint(static_cast<int>(x), static_cast<int>(y)), text);
}

void WidgetKit::drawShadow(QPainter& context, const QFont& font, const QString& text, int64_t x, int64_t y) {
    // The hard copy goes first, so the translucent ones blend over it where they overlap.
    drawText(context, font, text, x + 1, y + 1, HARD_SHADOW);
    drawText(context, font, text, x - 1, y - 1, SOFT_SHADOW);
    drawText(context, font, text, x + 1, y - 1, SOFT_SHADOW);
    drawText(context, font, text, x - 1, y + 1, SOFT_SHADOW);
    drawText(context, font, text, x + 1, y + 2, SOFT_SHADOW);
}

void WidgetKit::drawShadowedText(QPainter& context, const QFont& font, const QString& text, int64_t x,
                                 int64_t y, const QColor& color, bool shadow) {
    if (shadow) drawShadow(context, font, text, x, y);
    drawText(context, font, text, x, y, color);
}

void WidgetKit::fill(QPainter& context, int64_t x, int64_t y, int64_t w, int64_t h, const QColor& color) {
    if (w <= 0 || h <= 0) return;
    // Cuts both edges separately, so a rectangle that starts far outside but reaches into view
    // keeps its visible part.
    const int64_t x0 = std::max(x, -kFar);
    const int64_t y0 = std::max(y, -kFar);
    const int64_t x1 = std::min(x + w, kFar);
    const int64_t y1 = std::min(y + h, kFar);
    if (x1 <= x0 || y1 <= y0) return;
    context.fillRect(QRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                           static_cast<int>(y1 - y0)),
                     color);
}

void WidgetKit::drawOutline(QPainter& context, int64_t x, int64_t y, int64_t w, int64_t h,
                            const QColor& color) {
    // w and h are distances between edge pixels, so 0 is still one pixel wide. For w = 3 and h = 2
    // at (0, 0), the strips are 4 x 1 at y = 0 and y = 2, and single pixels at (0, 1) and (3, 1).
    if (w < 0 || h < 0) return;
    // Four strips that never overlap, so a translucent colour is blended once per pixel.
    fill(context, x, y, w + 1, 1, color);
    // With h = 0 the bottom strip would fall on the top one and blend a translucent colour twice;
    // the test on w below does the same for the sides.
    if (h == 0) return;
    fill(context, x, y + h, w + 1, 1, color);
    if (h > 1) {
        fill(context, x, y + 1, 1, h - 1, color);
        if (w > 0) fill(context, x + w, y + 1, 1, h - 1, color);
    }
}

void WidgetKit::drawFocus(QPainter& context, const QRect& bounds, const QColor& focus, const QColor& shadow) {
    const int64_t x = bounds.x();
    const int64_t y = bounds.y();
    const int64_t w = bounds.width();
    const int64_t h = bounds.height();
    drawOutline(context, x, y, w, h, focus);
    // The inner outline sits one pixel inside on each side: for w = 10 the outer one spans x to x
    // + 10, the inner x + 1 to x + 9. A w or h below 2 makes its size negative, and drawOutline
    // then skips it.
    drawOutline(context, x + 1, y + 1, w - 2, h - 2, shadow);
}

void WidgetKit::play(const SoundSlot& slot) {
    // The local shared pointer keeps the sound alive until play returns, even if the slot is given
    // another sound meanwhile.
    std::shared_ptr<sfx::BufferedSound> sound = slot.load();
    if (!sound) return;
    if (SoundObserver observer = soundObserver.load()) observer(sound.get());
    sound->play();
}

void WidgetKit::processAction(const ActionListenerSlot& listener, bool enabled, const ActionEvent& event,
                              const std::optional<std::string>& ownCommand, bool muted) {
    // A disabled widget skips the listener but still plays its sound.
    if (enabled) listener.actionPerformed(event);
    if (muted) return;
    // ownCommand is a reference and is read after the listener has run, so a listener that changes
    // the widget's command also affects which sound is chosen.
    play(event.getActionCommand() == ownCommand ? sfx::SoundManager::DEFAULT_CLICK_SOUND
                                                : sfx::SoundManager::DEFAULT_TAB_SOUND);
}

void WidgetKit::setSoundObserver(SoundObserver observer) {
    soundObserver = observer;
}

WidgetKit::SoundObserver WidgetKit::getSoundObserver() {
    return soundObserver.load();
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
    // The observer handed in takes precedence; the global engine is only the fallback.
    Sequencer* engine = observer ? observer : Animation::gfx.load();
    return engine && engine->isFocused();
}

}  // namespace kavro::gfx::animations
