// WindowAnimation: an element that draws a window frame from a small picture cut into 3 x 3 cells (corners
// drawn once, edges and middle tiled, never scaled), can hide itself on Escape and can be dragged with the
// left mouse button inside its parent. The frame is drawn into an offscreen buffer when the buffer is made
// (first frame, new size, lost contents) and copied on every frame.
//
// Ownership: make it with std::make_shared (dragging moves it to the top of its parent's children, which
// needs a shared owner). The frame picture is shared with the managed-image cache; the buffer is the
// window's own.
//
// Threads: update runs on the frame-loop thread, the input handlers on the toolkit's event thread; both
// hold the engine's lock. The position, the drag flag and the press point are plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/Image.h"

namespace kavro::gfx::animations {

class WindowAnimation : public Animation {
  public:
    // Width and height are raised to the picture's size. Fails with std::runtime_error when the picture
    // cannot be loaded or is smaller than 3 x 3 pixels (its cells would be empty).
    WindowAnimation(const std::string& file, int32_t x, int32_t y, int32_t width, int32_t height);
    WindowAnimation(const std::string& file, int32_t x, int32_t y, int32_t width, int32_t height,
                    const std::string& name);

    bool isClosable() const { return closable; }
    bool isMovable() const { return movable; }
    void setClosable(bool flag) { closable = flag; }
    void setMovable(bool flag) { movable = flag; }

    const std::shared_ptr<Image>& getImage() const { return image; }
    // The offscreen copy of the frame; none before the first frame.
    const std::shared_ptr<Image>& getBuffer() const { return buffer; }

    void update(QPainter& context, Sequencer* observer) override;
    // Escape pressed hides an enabled, closable window.
    void handleKeyEvent(KeyEvent& event) override;
    // Button 1 drags a movable window; the enabled flag is not consulted.
    void handleMouseEvent(MouseEvent& event) override;
    void handleFocusEvent(FocusEvent&) override {}

  protected:
    // Moves the window to (x, y) kept inside its parent: negative values become 0, then the right and
    // bottom edges are pulled back inside (so a window larger than its parent ends at a negative position).
    // Without a parent only the negative values are corrected.
    void setDragLocation(int32_t x, int32_t y);

  private:
    void paintFrame(QPainter& context, int32_t width, int32_t height) const;

    std::shared_ptr<Image> image;
    std::shared_ptr<Image> buffer;
    bool closable = false;
    bool movable = false;
    bool pressed = false;
    int32_t mpx = 0;
    int32_t mpy = 0;
};

}  // namespace kavro::gfx::animations
