// WidgetKit: drawing, sound and cursor helpers shared by the widget family (static, never instantiated).
//
// Three-slice rows of an image strip, shadowed text, pixel-exact outlines and focus rectangles, the default
// widget sounds of the sound manager and the family's cursor rule.
//
// Geometry: widgets take any 32-bit value from their callers, so sums and differences of them are made in
// 64 bits. A stored rectangle is cut where its right or bottom edge would leave the 32-bit range (rect), and
// the drawing helpers take 64-bit positions and skip or cut what lies far beyond any surface.
//
// Threads: the drawing helpers use only the context handed in; the others read the engine and the sound
// manager and are called under the engine's lock, like the widgets themselves.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kavro/gfx/Image.h"
#include "kavro/gfx/animations/ActionEvent.h"
#include "kavro/gfx/animations/ActionListener.h"
#include "kavro/gfx/animations/ActionListenerSlot.h"

namespace kavro::sfx {
class BufferedSound;
}

namespace kavro::gfx {
class MouseCursor;
class Sequencer;
}  // namespace kavro::gfx

namespace kavro::gfx::animations {

class WidgetKit {
  public:
    WidgetKit() = delete;

    using SoundSlot = std::atomic<std::shared_ptr<sfx::BufferedSound>>;
    // Test seam: told of every default sound a widget plays, just before it plays. Null: nobody is told.
    using SoundObserver = void (*)(const sfx::BufferedSound* sound);

    static const QColor HARD_SHADOW;
    static const QColor SOFT_SHADOW;
    static const QColor DISABLE_COLOR;

    // The rectangle (x, y, width, height) with x and y saturated and the width and height cut so that
    // x + width and y + height stay inside the 32-bit range (a width at least INT32_MIN + 1 - x, at most
    // INT32_MAX - x), as QRect needs. Every rectangle a caller's values make goes through here.
    static QRect rect(int64_t x, int64_t y, int64_t width, int64_t height);

    // Copies the source rectangle of the image to (dx, dy), unscaled; parts outside the image are skipped.
    static void drawPart(QPainter& context, const Image& image, int32_t sx, int32_t sy, int32_t sw,
                         int32_t sh, int64_t dx, int64_t dy);
    // Row r (of rows) of an image with three columns across the width: caps at both ends, the middle
    // column repeated in between, never scaled.
    static void drawThreeSlice(QPainter& context, const Image& image, int32_t row, int32_t rows,
                               int32_t width);
    // Column col (0, 1 or 2) of row r only.
    static void drawSlice(QPainter& context, const Image& image, int32_t row, int32_t rows, int32_t col,
                          int64_t dx);
    // The middle column of row r repeated from x = c over width - 2c.
    static void drawMiddle(QPainter& context, const Image& image, int32_t row, int32_t rows, int32_t width);

    // Text with its baseline at (x, y); nothing when the pen lies far beyond any surface.
    static void drawText(QPainter& context, const QFont& font, const QString& text, int64_t x, int64_t y,
                         const QColor& color);
    // The hard shadow of the text at (x+1, y+1), then the soft one at (x-1, y-1), (x+1, y-1), (x-1, y+1)
    // and (x+1, y+2).
    static void drawShadow(QPainter& context, const QFont& font, const QString& text, int64_t x, int64_t y);
    // The shadow when shadow is on, then the text in color.
    static void drawShadowedText(QPainter& context, const QFont& font, const QString& text, int64_t x,
                                 int64_t y, const QColor& color, bool shadow);
    // Fills the rectangle; the part far beyond any surface is left out.
    static void fill(QPainter& context, int64_t x, int64_t y, int64_t w, int64_t h, const QColor& color);
    // One-pixel outline covering (x, y) to (x + w, y + h), both included.
    static void drawOutline(QPainter& context, int64_t x, int64_t y, int64_t w, int64_t h,
                            const QColor& color);
    // The focus rectangle (outline in focus, the inner one in shadow).
    static void drawFocus(QPainter& context, const QRect& bounds, const QColor& focus, const QColor& shadow);

    // Plays the slot's sound once from its start; an empty slot is skipped.
    static void play(const SoundSlot& slot);
    // The family's action rule: the listener gets the event while the widget is enabled; then, unless
    // muted, the click sound plays for the widget's own command and the tab sound for any other.
    static void processAction(const ActionListenerSlot& listener, bool enabled, const ActionEvent& event,
                              const std::optional<std::string>& ownCommand, bool muted);
    static void setSoundObserver(SoundObserver observer);
    static SoundObserver getSoundObserver();

    // The element's own cursor; else the engine's current cursor when it is not the default one; else none.
    static std::shared_ptr<MouseCursor> cursorRule(const std::shared_ptr<MouseCursor>& own);

    // The engine's window focus (false without an engine).
    static bool isEngineFocused(Sequencer* observer);
};

}  // namespace kavro::gfx::animations
