// Monitor: sampling and drawing of the client-count canvas.
#include "Monitor.h"

#include <QFontMetrics>
#include <QMetaObject>
#include <QPainter>
#include <QPointF>
#include <QPolygon>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/Image.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"

using kavro::util::Debugger;

const QColor Monitor::GRID_COLOR(47, 47, 47, 255);
const QColor Monitor::LINE_COLOR(0, 255, 0, 255);
const QColor Monitor::FILL_COLOR(0, 127, 0, 127);
const QColor Monitor::FOREGROUND_COLOR(191, 191, 191);

namespace {

constexpr int32_t BASELINE = 99;
constexpr int32_t ZERO_LINE = 283;
constexpr int32_t PANEL_LEFT = 17;
constexpr int32_t PANEL_TOP = 104;
constexpr int32_t PANEL_HEIGHT = 179;
constexpr int32_t SAMPLE_WIDTH = 3;
constexpr int32_t GRID_SPACING = 18;

// Qt's raster engine hands a translucent fill of 96 rows or more to its thread pool in pieces, which costs
// more in waking and waiting than the blending itself at this size. Bands of fewer rows are blended on the
// calling thread, and stacked whole-pixel bands cover exactly the pixels of the whole rectangle.
constexpr int32_t FILL_BAND = 64;

void fillTranslucent(QPainter& g, int32_t x, int32_t y, int32_t w, int32_t h, const QColor& colour) {
    for (int32_t top = y; top < y + h; top += FILL_BAND) {
        g.fillRect(x, top, w, std::min(FILL_BAND, y + h - top), colour);
    }
}

// The same holds for the spans of a shape: an antialiased triangle or line that crosses many rows would be
// handed to the pool too. A shape is therefore drawn band by band under a clip of SHAPE_BAND rows; these
// shapes are a few pixels wide, so a band gives far fewer spans than the pool's threshold, and a clip on
// whole rows leaves every pixel's coverage as it is without it.
constexpr int32_t SHAPE_BAND = 8;

// Calls draw once per band of the rows top to bottom (both included), clipped to that band.
template <typename Draw>
void drawInBands(QPainter& g, int32_t top, int32_t bottom, const Draw& draw) {
    for (int32_t y = top; y <= bottom; y += SHAPE_BAND) {
        g.setClipRect(0, y, Monitor::WIDTH, std::min(SHAPE_BAND, bottom + 1 - y));
        draw();
    }
    g.setClipping(false);
}

void fillTriangle(QPainter& g, int x1, int y1, int x2, int y2, int x3, int y3) {
    const QPoint points[3] = {QPoint(x1, y1), QPoint(x2, y2), QPoint(x3, y3)};
    // One row of margin on each side for the antialiased edges.
    drawInBands(g, std::min({y1, y2, y3}) - 1, std::max({y1, y2, y3}) + 1, [&] { g.drawPolygon(points, 3); });
}

}  // namespace

Monitor::Monitor(const Source& server_, QWidget* parent) : QWidget(parent), server(server_) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, FOREGROUND_COLOR);
    setPalette(colours);

    std::shared_ptr<kavro::gfx::Image> picture =
        kavro::gfx::ImageManager::loadManagedImage("images/background.png");
    if (picture) image = picture->getImage().convertToFormat(QImage::Format_RGB32);
    canvasFont = font();

    currentTime = updateTime = kavro::util::Clock::currentTimeMillis();
    entries.fill(0);

    // Painted by the monitor thread only; Qt's own requests show the last finished frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(WIDTH, HEIGHT);
    setVisible(true);
}

Monitor::~Monitor() {
    stop();
}

void Monitor::start() {
    std::lock_guard<std::mutex> guard(threadGuard);
    if (stopped || running.load() || thread.joinable()) return;
    running = true;
    thread = std::thread([this] { run(); });
}

void Monitor::stop() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> guard(threadGuard);
        stopped = true;
        running = false;
        ending = std::move(thread);
    }
    if (!ending.joinable()) return;
    if (ending.get_id() == std::this_thread::get_id()) {
        ending.detach();
    } else {
        ending.join();
    }
}

void Monitor::run() {
    Debugger::println("Repaint thread started.", Debugger::DEBUG);
    while (running.load()) {
        try {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            pass(kavro::util::Clock::currentTimeMillis());
            repaintGraph();
        } catch (...) {
            // A failed pass is tried again at the next one.
        }
    }
    Debugger::println("Repaint thread stopped.", Debugger::DEBUG);
}

void Monitor::pass(int64_t now) {
    currentTime = now;
    if (currentTime - updateTime >= UPDATE_TIME) {
        for (int32_t i = 0; i < lastEntry; ++i) entries[i] = entries[i + 1];
        entries[lastEntry] = server.getSessions();
        updateTime += UPDATE_TIME;
        ++gridEntry;
    }
}

QImage Monitor::renderFrame() const {
    QImage frame(WIDTH, HEIGHT, QImage::Format_RGB32);
    frame.fill(Qt::black);
    QPainter g(&frame);
    drawFrame(g);
    return frame;
}

void Monitor::repaintGraph() {
    if (backBuffer.isNull()) {
        backBuffer = QImage(WIDTH, HEIGHT, QImage::Format_RGB32);
        backBuffer.fill(Qt::black);
    }
    {
        QPainter g(&backBuffer);
        drawFrame(g);
    }
    {
        // The shown frame keeps its storage from frame to frame: the pixels are copied into it, so a frame
        // allocates nothing unless a reader still holds the previous one.
        std::lock_guard<std::mutex> guard(frameGuard);
        if (shownFrame.isNull() || !shownFrame.isDetached()) {
            shownFrame = backBuffer.copy();
        } else {
            std::memcpy(shownFrame.bits(), backBuffer.constBits(),
                        static_cast<size_t>(backBuffer.sizeInBytes()));
        }
    }
    mainCalls.post([this] { update(); });
}

QImage Monitor::getShownFrame() const {
    std::lock_guard<std::mutex> guard(frameGuard);
    return shownFrame;
}

void Monitor::paintEvent(QPaintEvent*) {
    QPainter g(this);
    std::lock_guard<std::mutex> guard(frameGuard);
    if (!shownFrame.isNull()) g.drawImage(0, 0, shownFrame);
}

void Monitor::drawFrame(QPainter& g) const {
    g.setPen(FOREGROUND_COLOR);
    g.setFont(canvasFont);
    if (!image.isNull()) g.drawImage(0, 0, image);

    const int32_t max = std::max<int32_t>(1, server.getMaxSessions());
    kavro::gfx::ImageManager::setMaxGraphicsQuality(&g);

    const QString count = QStringLiteral("%1 / %2").arg(server.getSessions()).arg(max);
    const int32_t countWidth = kavro::gfx::FontManager::getStringWidth(&canvasFont, count);
    g.drawText(WIDTH - 20 - countWidth, BASELINE, count);
    g.drawText(20, BASELINE, QStringLiteral("Clients:"));

    if (server.isShuttingDown()) {
        g.setPen(QColor(255, 0, 0));
        const QString text = QStringLiteral("Server is shutting down in %1").arg(server.getShutdownTime());
        const int32_t width = kavro::gfx::FontManager::getStringWidth(&canvasFont, text);
        g.drawText((WIDTH - width) / 2, BASELINE, text);
    }

    const int32_t offset = (gridEntry * SAMPLE_WIDTH) % GRID_SPACING;
    for (int32_t i = 0; i <= 24; ++i) {
        const int32_t x = 34 - offset + GRID_SPACING * i;
        if (x > 16 && x < 463) g.fillRect(x, PANEL_TOP, 1, PANEL_HEIGHT, GRID_COLOR);
    }

    for (int32_t i = 0; i < lastEntry; ++i) {
        const bool last = i + 1 == lastEntry;
        const int32_t x1 = PANEL_LEFT + SAMPLE_WIDTH * i;
        const int32_t y1 = ZERO_LINE - (180 * entries[i]) / max;
        int32_t x2 = PANEL_LEFT + SAMPLE_WIDTH * (i + 1);
        const int32_t y2 = ZERO_LINE - (180 * entries[i + 1]) / max;
        const int32_t w = last ? 5 : 3;
        if (y1 < ZERO_LINE || y2 < ZERO_LINE) {
            g.setPen(Qt::NoPen);
            g.setBrush(FILL_COLOR);
            if (y1 > y2) {
                const int32_t x2Fill = last ? x2 + 2 : x2;
                fillTriangle(g, x1, y1, x2Fill, y2, x2Fill, y1);
                if (y1 < ZERO_LINE) fillTranslucent(g, x1, y1, w, 284 - y1, FILL_COLOR);
            } else if (y1 < y2) {
                fillTriangle(g, x1, y1, x2, y2, x1, y2);
                if (y2 < ZERO_LINE) fillTranslucent(g, x1, y2, w, 284 - y2, FILL_COLOR);
            } else {
                fillTranslucent(g, x1, y1, w, 284 - y1, FILL_COLOR);
            }
            g.setBrush(Qt::NoBrush);
        }
        if (last) x2 += 1;
        // Through the pixel centres, so a level line covers exactly its own row.
        g.setPen(LINE_COLOR);
        const QPointF from(x1 + 0.5, y1 + 0.5);
        const QPointF to(x2 + 0.5, y2 + 0.5);
        drawInBands(g, std::min(y1, y2) - 1, std::max(y1, y2) + 1, [&] { g.drawLine(from, to); });
    }
}
