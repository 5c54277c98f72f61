/*
 * Puts a counting paint engine between a QPainter and its target. With the trace on, the painter
 * begins on a proxy device that reports the target's metrics and returns that engine. Qt hands the
 * engine changed state before the drawing that needs it; the engine copies the state to an inner
 * painter, adds to the counts and repeats the drawing there. The target is held by plain pointer
 * and must outlive the painting.
 */
#include "kavro/gfx/TracingPainter.h"

#include <QPaintEngine>
#include <QPainterPath>

#include "kavro/util/RenderTrace.h"

namespace kavro::gfx {

using kavro::util::RenderTrace;

namespace {

// Counts each operation and replays it, with the outer painter's state, on an inner painter on the target.
// It claims every feature, so the outer painter hands everything over unchanged instead of emulating.
class CountingEngine final : public QPaintEngine {
  public:
    explicit CountingEngine(QPaintDevice* target) : QPaintEngine(AllFeatures), target(target) {}

    // Qt passes the counting device here; an inner painter opened on it would lead back to this
    // engine, so it opens on the target. A failure makes the outer begin fail too.
    bool begin(QPaintDevice*) override { return inner.begin(target); }
    bool end() override { return inner.end(); }
    Type type() const override { return User; }

    void updateState(const QPaintEngineState& state) override {
        // Flags only what changed since the last call; the inner painter keeps the rest.
        const DirtyFlags dirty = state.state();
        // The transform first: a clip arrives in the coordinates of the transform sent with it.
        if (dirty & DirtyTransform) inner.setTransform(state.transform());
        if (dirty & DirtyClipRegion) inner.setClipRegion(state.clipRegion(), state.clipOperation());
        if (dirty & DirtyClipPath) inner.setClipPath(state.clipPath(), state.clipOperation());
        // Setting a clip also switches clipping on in the inner painter, so the enabled flag comes
        // after both clips and has the last word.
        if (dirty & DirtyClipEnabled) inner.setClipping(state.isClipEnabled());
        if (dirty & DirtyPen) {
            inner.setPen(state.pen());
            // Kept because rectangle calls arrive without the pen; countRects needs it to choose
            // the kind.
            outlined = state.pen().style() != Qt::NoPen;
        }
        if (dirty & DirtyBrush) inner.setBrush(state.brush());
        if (dirty & DirtyBrushOrigin) inner.setBrushOrigin(state.brushOrigin());
        if (dirty & DirtyFont) inner.setFont(state.font());
        if (dirty & DirtyBackground) inner.setBackground(state.backgroundBrush());
        if (dirty & DirtyBackgroundMode) inner.setBackgroundMode(state.backgroundMode());
        if (dirty & DirtyHints) {
            // setRenderHints changes only the hints it is given, so all are cleared first. Without
            // that, antialiasing switched off on the outer painter would stay on in the inner one.
            inner.setRenderHints(~QPainter::RenderHints(), false);
            inner.setRenderHints(state.renderHints(), true);
        }
        if (dirty & DirtyCompositionMode) inner.setCompositionMode(state.compositionMode());
        if (dirty & DirtyOpacity) inner.setOpacity(state.opacity());
    }

    void drawRects(const QRect* rects, int n) override {
        countRects(n);
        inner.drawRects(rects, n);
    }
    void drawRects(const QRectF* rects, int n) override {
        countRects(n);
        inner.drawRects(rects, n);
    }
    void drawLines(const QLine* lines, int n) override {
        RenderTrace::count(RenderTrace::LINE, n);
        inner.drawLines(lines, n);
    }
    void drawLines(const QLineF* lines, int n) override {
        RenderTrace::count(RenderTrace::LINE, n);
        inner.drawLines(lines, n);
    }
    void drawEllipse(const QRectF& rect) override {
        RenderTrace::count(RenderTrace::ELLIPSE);
        inner.drawEllipse(rect);
    }
    void drawEllipse(const QRect& rect) override {
        RenderTrace::count(RenderTrace::ELLIPSE);
        inner.drawEllipse(rect);
    }
    void drawPath(const QPainterPath& path) override {
        RenderTrace::count(RenderTrace::PATH);
        inner.drawPath(path);
    }
    void drawPoints(const QPointF* points, int n) override {
        RenderTrace::count(RenderTrace::PIXEL, n);
        inner.drawPoints(points, n);
    }
    void drawPoints(const QPoint* points, int n) override {
        RenderTrace::count(RenderTrace::PIXEL, n);
        inner.drawPoints(points, n);
    }
    void drawPolygon(const QPointF* points, int n, PolygonDrawMode mode) override {
        polygon(points, n, mode);
    }
    void drawPolygon(const QPoint* points, int n, PolygonDrawMode mode) override { polygon(points, n, mode); }
    void drawPixmap(const QRectF& rect, const QPixmap& pixmap, const QRectF& source) override {
        RenderTrace::count(RenderTrace::IMAGE);
        inner.drawPixmap(rect, pixmap, source);
    }
    void drawTiledPixmap(const QRectF& rect, const QPixmap& pixmap, const QPointF& offset) override {
        RenderTrace::count(RenderTrace::IMAGE);
        inner.drawTiledPixmap(rect, pixmap, offset);
    }
    void drawImage(const QRectF& rect, const QImage& image, const QRectF& source,
                   Qt::ImageConversionFlags flags) override {
        RenderTrace::count(RenderTrace::IMAGE);
        inner.drawImage(rect, image, source, flags);
    }
    void drawTextItem(const QPointF& position, const QTextItem& item) override {
        RenderTrace::count(RenderTrace::TEXT);
        inner.drawTextItem(position, item);
    }

  private:
    // The pen decides the kind, even when a brush fills the shape too: three rectangles in one
    // call add 3 to DRAW_RECT with a pen, or 3 to FILL_RECT with Qt::NoPen.
    void countRects(int n) {
        RenderTrace::count(outlined ? RenderTrace::DRAW_RECT : RenderTrace::FILL_RECT, n);
    }

    // Serves the integer and the floating-point overload. A call counts once whatever its number
    // of points, open polylines included, and the mode picks the inner call with the matching fill
    // rule.
    template <class Point>
    void polygon(const Point* points, int n, PolygonDrawMode mode) {
        RenderTrace::count(RenderTrace::POLYGON);
        switch (mode) {
            case OddEvenMode:
                inner.drawPolygon(points, n, Qt::OddEvenFill);
                break;
            case WindingMode:
                inner.drawPolygon(points, n, Qt::WindingFill);
                break;
            case ConvexMode:
                inner.drawConvexPolygon(points, n);
                break;
            case PolylineMode:
                inner.drawPolyline(points, n);
                break;
        }
    }

    QPaintDevice* target;
    QPainter inner;
    bool outlined = true;  // QPainter's default pen is a solid line
};

// A device of the target's size and resolution whose engine is the counting engine.
class CountingDevice final : public QPaintDevice {
  public:
    explicit CountingDevice(QPaintDevice* target) : target(target), engine(target) {}
    QPaintEngine* paintEngine() const override { return &engine; }

  protected:
    // Qt takes the painter's window and the scale of point-sized fonts from these values, so they
    // must be the target's for both painters to agree on layout.
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return target->width();
            case PdmHeight:
                return target->height();
            case PdmWidthMM:
                return target->widthMM();
            case PdmHeightMM:
                return target->heightMM();
            case PdmNumColors:
                return target->colorCount();
            case PdmDepth:
                return target->depth();
            case PdmDpiX:
                return target->logicalDpiX();
            case PdmDpiY:
                return target->logicalDpiY();
            case PdmPhysicalDpiX:
                return target->physicalDpiX();
            case PdmPhysicalDpiY:
                return target->physicalDpiY();
            case PdmDevicePixelRatio:
                // The cast drops the fraction: a ratio of 1.5 is reported as 1 here. The scaled
                // metric below keeps it, giving 98304 with Qt's factor of 65536.
                return static_cast<int>(target->devicePixelRatio());
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(target->devicePixelRatio() * devicePixelRatioFScale());
        }
        return QPaintDevice::metric(metric);
    }

  private:
    QPaintDevice* target;
    mutable CountingEngine engine;
};

}  // namespace

// A null target leaves the painter inactive. The counting device has to exist before begin, which
// asks it for its engine.
TracingPainter::TracingPainter(QPaintDevice* target) {
    if (target == nullptr) return;
    if (RenderTrace::isOn()) counter = std::make_unique<CountingDevice>(target);
    begin(counter ? counter.get() : target);
}

// Painting ends here because counter is destroyed before the QPainter base, whose destructor would
// otherwise end on a device already gone. The check covers a null target, a failed begin and an
// earlier end by the caller.
TracingPainter::~TracingPainter() {
    if (isActive()) end();
}

}  // namespace kavro::gfx
