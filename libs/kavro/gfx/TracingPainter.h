// TracingPainter: a QPainter on a paint device that, while the drawing trace is on (the "-trace" switch, see
// kavro::util::RenderTrace), counts every drawing operation by kind on its way to the device.
//
// With the trace off it is a plain QPainter on the device. With the trace on it paints on a counting device
// whose paint engine counts each operation and hands it, with the painter's whole state (transform, clip,
// pen, brush, font, hints, composition, opacity), to an inner painter on the real device, so the pixels are
// those a plain painter would give. Whether to count is decided when the painter begins.
//
// The engine's canvases and the image helpers paint through it; code that draws into the context it is
// given (an element's update) sees an ordinary QPainter.
//
// Threads: like QPainter, used on one thread at a time; the counts it adds are process-wide.
#pragma once

#include <QPainter>
#include <memory>

namespace kavro::gfx {

class TracingPainter : public QPainter {
  public:
    // Begins painting on the target at once (see QPainter::begin).
    explicit TracingPainter(QPaintDevice* target);
    ~TracingPainter();
    TracingPainter(const TracingPainter&) = delete;
    TracingPainter& operator=(const TracingPainter&) = delete;

  private:
    std::unique_ptr<QPaintDevice> counter;
};

}  // namespace kavro::gfx
