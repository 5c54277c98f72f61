// WidgetBuffer: the private offscreen picture in which a widget caches its drawing, with its redraw mark.
//
// draw() runs the widget family's three steps: drop a buffer whose accelerated contents were lost (only
// while the engine's window has the focus), repaint when marked or when the widget's size changed (making a
// buffer of the widget's size when there is none or its size differs), then copy the buffer to (0, 0) of
// the given context. The diagnostic
// lines begin with the class name given to the constructor.
//
// Owned by its widget; used on the frame-loop thread (draw) and by the widget's setters (mark), all under
// the engine's lock.
#pragma once

#include <QPainter>
#include <functional>
#include <memory>
#include <string>

#include "kavro/gfx/Image.h"

namespace kavro::gfx {
class Sequencer;
}

namespace kavro::gfx::animations {

class WidgetBuffer {
  public:
    explicit WidgetBuffer(std::string className) : className(std::move(className)) {}

    void markRedraw() { redraw = true; }
    bool isRedrawMarked() const { return redraw; }
    const std::shared_ptr<Image>& getImage() const { return buffer; }

    // Steps 1 to 3 of the cached drawing. paint receives a context on the cleared buffer with maximum
    // rendering quality. Nothing is drawn while the size is below 1 x 1 (the mark then stays).
    void draw(QPainter& context, Sequencer* observer, int32_t width, int32_t height,
              const std::function<void(QPainter&)>& paint);

  private:
    std::string className;
    std::shared_ptr<Image> buffer;
    bool redraw = true;
};

}  // namespace kavro::gfx::animations
