// MouseCursor: an engine-drawn pointer cut from a picture sheet of nx columns by ny rows of equal frames,
// with a hot spot, the frame shown, the pointer position in canvas coordinates and a drag payload the
// application may carry with the pointer (the engine does not use it).
//
// Ownership: shared (std::shared_ptr<MouseCursor>) by the engine and the elements that offer it; the sheet
// is a shared Image. A cursor whose picture could not be loaded has frames of 0 x 0 and draws nothing.
//
// Threads: not synchronised; the engine reads and moves it under its lock, on the toolkit's event thread
// and the frame-loop thread (update); other callers take the engine's lock.
#pragma once

#include <QPainter>
#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "kavro/gfx/Image.h"

namespace kavro::gfx {

class Sequencer;

class MouseCursor {
  public:
    // Sheet from ImageManager::loadManagedImage(file); the forms without nx and ny use one frame, and nx or
    // ny below 1 also gives one frame of the whole picture.
    explicit MouseCursor(const std::string& file);
    MouseCursor(const std::string& file, int32_t hotSpotX, int32_t hotSpotY);
    MouseCursor(const std::string& file, int32_t hotSpotX, int32_t hotSpotY, int32_t nx, int32_t ny);
    MouseCursor(std::shared_ptr<Image> image, int32_t hotSpotX, int32_t hotSpotY);
    MouseCursor(std::shared_ptr<Image> image, int32_t hotSpotX, int32_t hotSpotY, int32_t nx, int32_t ny);

    int32_t getX() const { return x; }
    int32_t getY() const { return y; }
    // Frame size.
    int32_t getWidth() const { return w; }
    int32_t getHeight() const { return h; }
    int32_t getHotSpotX() const { return hx; }
    int32_t getHotSpotY() const { return hy; }
    int64_t getImageCount() const { return static_cast<int64_t>(nx) * ny; }
    int32_t getHrzImageCount() const { return nx; }
    int32_t getVrtImageCount() const { return ny; }
    int32_t getImageIndex() const { return imageIndex; }
    const std::any& getDragObject() const { return dragObject; }
    const std::shared_ptr<Image>& getImage() const { return image; }

    void setLocation(int32_t newX, int32_t newY) {
        x = newX;
        y = newY;
    }
    void setHotSpotX(int32_t value) { hx = value; }
    void setHotSpotY(int32_t value) { hy = value; }
    // Stored only when it lies in 0..nx x ny - 1.
    void setImageIndex(int32_t index);
    void setDragObject(std::any object) { dragObject = std::move(object); }

    // Draws the current frame unscaled with its top-left corner at (x - hx, y - hy).
    void update(QPainter& context, Sequencer* observer);

    // "MouseCursor [x,y,w,h]" (position and frame size); used in the text of a MouseCursorEvent.
    std::string toString() const;

  private:
    void init(int32_t columns, int32_t rows);

    std::shared_ptr<Image> image;
    std::any dragObject;
    int32_t imageIndex = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    int32_t hx = 0;
    int32_t hy = 0;
    int32_t nx = 1;
    int32_t ny = 1;
};

}  // namespace kavro::gfx
