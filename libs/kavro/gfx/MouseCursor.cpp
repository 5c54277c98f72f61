/*
 * Loads or takes a picture sheet and paints one frame of it. The constructors all end in the one
 * taking a picture and a grid, where init derives the frame size. After that, setImageIndex picks
 * the frame update draws.
 */
#include "kavro/gfx/MouseCursor.h"

#include "kavro/gfx/ImageManager.h"

namespace kavro::gfx {

MouseCursor::MouseCursor(const std::string& file) : MouseCursor(file, 0, 0, 1, 1) {}

MouseCursor::MouseCursor(const std::string& file, int32_t hotSpotX, int32_t hotSpotY)
    : MouseCursor(file, hotSpotX, hotSpotY, 1, 1) {}

MouseCursor::MouseCursor(const std::string& file, int32_t hotSpotX, int32_t hotSpotY, int32_t nx, int32_t ny)
    : MouseCursor(ImageManager::loadManagedImage(file), hotSpotX, hotSpotY, nx, ny) {}

MouseCursor::MouseCursor(std::shared_ptr<Image> image, int32_t hotSpotX, int32_t hotSpotY)
    : MouseCursor(std::move(image), hotSpotX, hotSpotY, 1, 1) {}

MouseCursor::MouseCursor(std::shared_ptr<Image> image, int32_t hotSpotX, int32_t hotSpotY, int32_t nx,
                         int32_t ny)
    : image(std::move(image)), hx(hotSpotX), hy(hotSpotY) {
    init(nx, ny);
}

void MouseCursor::init(int32_t columns, int32_t rows) {
    // One bad count resets both: 0 by 4 becomes 1 by 1, so the divisions here and in update never
    // meet zero.
    if (columns < 1 || rows < 1) {
        columns = 1;
        rows = 1;
    }
    nx = columns;
    ny = rows;
    if (image) {
        // Whole division: a sheet 100 wide in 3 columns gives frames of 33, and the last pixel
        // column is never drawn.
        w = image->getWidth() / nx;
        h = image->getHeight() / ny;
    }
}

void MouseCursor::setImageIndex(int32_t index) {
    // The product is taken in 64 bits because two large counts can overflow 32.
    if (index >= 0 && static_cast<int64_t>(index) < static_cast<int64_t>(nx) * ny) imageIndex = index;
}

void MouseCursor::update(QPainter& context, Sequencer*) {
    if (!image || w <= 0 || h <= 0) return;
    // Frames run row by row: index 5 with nx 4 is column 1, row 1.
    const int32_t column = imageIndex % nx;
    const int32_t row = imageIndex / nx;
    // In floating point: the toolkit's integer form would overflow at the far ends of the 32-bit range.
    const QPointF corner(static_cast<double>(x) - hx, static_cast<double>(y) - hy);
    context.drawImage(corner, image->getImage(), QRectF(column * w, row * h, w, h));
}

std::string MouseCursor::toString() const {
    return "MouseCursor [" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
           std::to_string(h) + "]";
}

}  // namespace kavro::gfx
