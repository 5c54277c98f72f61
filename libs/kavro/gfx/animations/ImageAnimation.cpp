/*
 * Shows a picture or one frame of a sprite sheet, copied unscaled at the element's own origin. The
 * constructor loads the picture and derives the frame size from the grid, setImageIndex chooses
 * the frame, and update turns that index into a source rectangle. update also reloads the picture
 * when its contents were lost, so the image can change or become null between frames.
 */
#include "kavro/gfx/animations/ImageAnimation.h"

#include <QRect>
#include <stdexcept>

#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/util/Debugger.h"

namespace kavro::gfx::animations {

using util::Debugger;

ImageAnimation::ImageAnimation(const std::string& file, int32_t x, int32_t y)
    : ImageAnimation(file, x, y, 1, 1, "ImageAnimation") {}

ImageAnimation::ImageAnimation(const std::string& file, int32_t x, int32_t y, const std::string& name)
    : ImageAnimation(file, x, y, 1, 1, name) {}

ImageAnimation::ImageAnimation(const std::string& file, int32_t x, int32_t y, int32_t nx, int32_t ny)
    : ImageAnimation(file, x, y, nx, ny, "ImageAnimation") {}

ImageAnimation::ImageAnimation(const std::string& file, int32_t x, int32_t y, int32_t nx, int32_t ny,
                               const std::string& name)
    : Animation(name) {
    image = ImageManager::loadManagedImage(file, true);
    if (!image) throw std::runtime_error("ImageAnimation: cannot load image " + file);
    // Both counts must be positive to be stored; otherwise they stay 1 by 1, so update never
    // divides by zero. The division drops a remainder: a sheet 100 wide with 3 columns gives
    // frames 33 wide.
    if (nx > 0 && ny > 0) {
        setSize(image->getWidth() / nx, image->getHeight() / ny);
        this->nx = nx;
        this->ny = ny;
    } else {
        setSize(image->getWidth(), image->getHeight());
    }
    setLocation(x, y);
    this->file = file;
}

void ImageAnimation::setImageIndex(int32_t index) {
    if (index >= 0 && index < getImageCount()) imageIndex = index;
}

void ImageAnimation::update(QPainter& context, Sequencer* observer) {
    Sequencer* engine = observer ? observer : Animation::gfx.load();
    // A null image skips this block, so after a failed reload no further attempt is made and
    // nothing is drawn.
    if (engine && engine->isFocused() && image && image->isAccelerated() && image->contentsLost()) {
        // The cache entry has to go first, otherwise the load could hand back the same lost
        // picture.
        ImageManager::unloadManagedImage(file);
        Debugger::println("ImageAnimation.update: image contents lost", Debugger::FLOOD);
        image = ImageManager::loadManagedImage(file, true);
        Debugger::println("ImageAnimation.update: image contents reloaded", Debugger::FLOOD);
    }
    if (!image) return;
    const int64_t w = getWidth();
    const int64_t h = getHeight();
    if (w <= 0 || h <= 0) return;
    // Frames count row by row. With 4 columns and frames of 64 by 64, index 6 is column 2, row 1,
    // so the source starts at (128, 64). The product is 64 bits wide because w is.
    const int64_t left = (imageIndex % nx) * w;
    const int64_t top = (imageIndex / nx) * h;
    // Only the part of the frame that lies on the picture is copied, unscaled, at its own offset.
    const QRect pictureRect(0, 0, image->getWidth(), image->getHeight());
    // This test also ensures that left and top fit into int for the casts below.
    if (left >= pictureRect.width() || top >= pictureRect.height()) return;
    const QRect source = QRect(static_cast<int>(left), static_cast<int>(top),
                               static_cast<int>(std::min<int64_t>(w, pictureRect.width() - left)),
                               static_cast<int>(std::min<int64_t>(h, pictureRect.height() - top)))
                             .intersected(pictureRect);
    if (source.isEmpty()) return;
    context.drawImage(QPoint(0, 0), image->getImage(), source);
}

}  // namespace kavro::gfx::animations
