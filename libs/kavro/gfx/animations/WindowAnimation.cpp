/*
 * Draws a window whose frame picture is a 3 x 3 grid of cells: corners are copied once, while
 * edges and centre are tiled to fill the window's size. update caches the result and rebuilds it
 * when the size changes or the contents are lost. Mouse handling is a small state machine: a press
 * raises the window and stores the grab point, drags move it through setDragLocation within the
 * parent, and the release ends it.
 */
#include "kavro/gfx/animations/WindowAnimation.h"

#include <QRect>
#include <algorithm>
#include <stdexcept>

#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/Saturating.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/TracingPainter.h"
#include "kavro/util/Debugger.h"

namespace kavro::gfx::animations {

using util::Debugger;

WindowAnimation::WindowAnimation(const std::string& file, int32_t x, int32_t y, int32_t width, int32_t height)
    : WindowAnimation(file, x, y, width, height, "WindowAnimation") {}

WindowAnimation::WindowAnimation(const std::string& file, int32_t x, int32_t y, int32_t width, int32_t height,
                                 const std::string& name)
    : Animation(name) {
    image = ImageManager::loadManagedImage(file);
    if (!image) throw std::runtime_error("WindowAnimation: cannot load image " + file);
    // Guarantees cells of at least one pixel, since paintFrame divides by the cell width and
    // height.
    if (image->getWidth() < 3 || image->getHeight() < 3)
        throw std::runtime_error("WindowAnimation: frame image " + file + " is smaller than 3 x 3 pixels");
    // A window starts no smaller than its picture, so the four corners do not overlap at first.
    width = std::max(width, image->getWidth());
    height = std::max(height, image->getHeight());
    setBounds(x, y, width, height);
}

void WindowAnimation::update(QPainter& context, Sequencer* observer) {
    Sequencer* engine = observer ? observer : Animation::gfx.load();
    if (engine && engine->isFocused() && buffer && buffer->isAccelerated() && buffer->contentsLost()) {
        buffer.reset();
        Debugger::println("WindowAnimation.update: buffer contents lost", Debugger::FLOOD);
    }
    const int32_t width = getWidth();
    const int32_t height = getHeight();
    // There is no redraw mark here: only a missing buffer or a changed size leads to a repaint, so
    // a change to the look alone would have to drop the buffer.
    if (!buffer || buffer->getWidth() != width || buffer->getHeight() != height) {
        buffer = ImageManager::createImage(width, height, true);
        if (!buffer) return;  // no size, or too large to allocate
        Debugger::println("WindowAnimation.update: buffer created", Debugger::FLOOD);
        // The painter goes out of scope at the end of this block, so painting on the buffer has
        // ended before it is copied below.
        TracingPainter painter(&buffer->getImage());
        ImageManager::clearGraphicsSurface(&painter, width, height);
        ImageManager::setMaxGraphicsQuality(&painter);
        paintFrame(painter, width, height);
    }
    context.drawImage(0, 0, buffer->getImage());
}

void WindowAnimation::paintFrame(QPainter& context, int32_t width, int32_t height) const {
    const QImage& picture = image->getImage();
    // Rounded down: a picture 32 pixels wide has cells of 10, and its last 2 columns are never
    // drawn.
    const int32_t a = image->getWidth() / 3;
    const int32_t b = image->getHeight() / 3;
    // Copies the top-left w x h part of cell (i, j) to (x, y).
    auto cell = [&](int32_t i, int32_t j, int32_t x, int32_t y, int32_t w, int32_t h) {
        if (w > 0 && h > 0) context.drawImage(QPoint(x, y), picture, QRect(i * a, j * b, w, h));
    };
    const int32_t cw = width - 2 * a;
    const int32_t ch = height - 2 * b;
    cell(0, 0, 0, 0, a, b);
    cell(2, 0, width - a, 0, a, b);
    cell(0, 2, 0, height - b, a, b);
    cell(2, 2, width - a, height - b, a, b);
    // n whole cells and a rest of r pixels fill the width between the corners. For width 47 and a
    // = 10, cw is 27: whole cells at 10 and 20, then 7 columns at 30, up to the right corner at
    // 37. m and s do the same for the height.
    const int32_t n = cw > 0 ? cw / a : 0;
    const int32_t r = cw > 0 ? cw % a : 0;
    const int32_t m = ch > 0 ? ch / b : 0;
    const int32_t s = ch > 0 ? ch % b : 0;
    if (cw > 0) {
        // Each pair joins a picture row to its place: row 0 to the top edge, row 2 to the bottom
        // one.
        for (const auto& [row, y] : {std::pair{0, 0}, std::pair{2, height - b}}) {
            for (int32_t k = 0; k < n; ++k) cell(1, row, a + k * a, y, a, b);
            cell(1, row, a + n * a, y, r, b);
        }
    }
    if (ch > 0) {
        for (const auto& [column, x] : {std::pair{0, 0}, std::pair{2, width - a}}) {
            for (int32_t k = 0; k < m; ++k) cell(column, 1, x, b + k * b, a, b);
            cell(column, 1, x, b + m * b, a, s);
        }
    }
    // The centre needs room both ways. Whole rows come first, each closed by a piece r wide, then
    // a last row only s high whose final piece is r x s; cell skips pieces of size 0.
    if (cw > 0 && ch > 0) {
        for (int32_t k = 0; k < m; ++k) {
            for (int32_t i = 0; i < n; ++i) cell(1, 1, a + i * a, b + k * b, a, b);
            cell(1, 1, a + n * a, b + k * b, r, b);
        }
        for (int32_t i = 0; i < n; ++i) cell(1, 1, a + i * a, b + m * b, a, s);
        cell(1, 1, a + n * a, b + m * b, r, s);
    }
}

void WindowAnimation::handleKeyEvent(KeyEvent& event) {
    if (isEnabled() && closable && event.getID() == KeyEvent::KEY_PRESSED &&
        event.getKeyCode() == KeyEvent::VK_ESCAPE)
        setVisible(false);
}

void WindowAnimation::handleMouseEvent(MouseEvent& event) {
    switch (event.getID()) {
        case MouseEvent::MOUSE_PRESSED:
            if (event.getButton() == MouseEvent::BUTTON1 && movable) {
                // To the top of the siblings: out of the parent's ring and in again at the end.
                const std::shared_ptr<Animation> parent = getParent();
                // Keeps the window alive between removeChild and addChild, when the parent may
                // hold no reference to it. If no shared pointer owns the window, self is null and
                // the reordering is skipped, but the drag still starts.
                const std::shared_ptr<Animation> self = weak_from_this().lock();
                if (parent && self && parent->hasChild(this)) {
                    parent->removeChild(this);
                    parent->addChild(self);
                }
                pressed = true;
                mpx = event.getX();
                mpy = event.getY();
            }
            break;
        case MouseEvent::MOUSE_RELEASED:
            if (event.getButton() == MouseEvent::BUTTON1) pressed = false;
            break;
        case MouseEvent::MOUSE_DRAGGED:
            if (pressed) {
                // The event's position counts from the window's own corner, so its distance from
                // the grab point is the movement: a window at 100 grabbed at 8 with the mouse now
                // at 13 goes to 105. The sum is made in 64 bits and saturated afterwards.
                const int64_t x = static_cast<int64_t>(getX()) + event.getX() - mpx;
                const int64_t y = static_cast<int64_t>(getY()) + event.getY() - mpy;
                setDragLocation(clampToInt32(x), clampToInt32(y));
            }
            break;
        default:
            break;
    }
}

void WindowAnimation::setDragLocation(int32_t x, int32_t y) {
    int64_t nx = std::max(x, 0);
    int64_t ny = std::max(y, 0);
    if (const std::shared_ptr<Animation> parent = getParent()) {
        // The right and bottom limits are applied after the lower limit of 0 and so win over it.
        // In a parent 800 wide, a window of 200 asked to go to 700 stops at 600; a window of 400
        // in a parent of 300 ends at -100, with the right edges aligned.
        if (nx + getWidth() > parent->getWidth()) nx = static_cast<int64_t>(parent->getWidth()) - getWidth();
        if (ny + getHeight() > parent->getHeight())
            ny = static_cast<int64_t>(parent->getHeight()) - getHeight();
    }
    setLocation(clampToInt32(nx), clampToInt32(ny));
}

}  // namespace kavro::gfx::animations
