// Monitor: the 480 x 300 canvas of the server window. A thread of its own samples the client count every 500
// ms and draws a frame every 100 ms: the background picture, "Clients:" with the count against the session
// limit, a red countdown while the server shuts down, and a scrolling graph of the last 149 samples.
//
// Threads: the constructor, paintEvent and the widget itself belong to the Qt main thread. start() and stop()
// may be called from any thread (the dispatcher calls them). The monitor thread alone touches the samples and
// the back buffer; it hands each finished frame to the widget under a lock and asks for a queued repaint, so
// the widget only ever shows whole frames and Qt's own repaint requests just show the last one again.
// pass() and renderFrame() are the two halves of one loop step, public so that tests can drive them with an
// injected source and clock (kavro::util::Clock) without the thread.
//
// Ownership: the Source (the Server) is not owned and must outlive the monitor thread; stop() or the
// destructor ends that thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "MainThreadCalls.h"

class QPainter;
class QPaintEvent;

class Monitor final : public QWidget {
  public:
    // What the monitor reads, lock-free, from the server.
    class Source {
      public:
        virtual ~Source() = default;
        virtual int32_t getSessions() const = 0;
        virtual int32_t getMaxSessions() const = 0;
        virtual bool isShuttingDown() const = 0;
        virtual int32_t getShutdownTime() const = 0;
    };

    static constexpr int32_t UPDATE_TIME = 500;
    static constexpr int32_t WIDTH = 480;
    static constexpr int32_t HEIGHT = 300;
    static constexpr int32_t ENTRIES = 149;
    static const QColor GRID_COLOR;
    static const QColor LINE_COLOR;
    static const QColor FILL_COLOR;
    static const QColor FOREGROUND_COLOR;

    // REQUIRES: the Qt main thread.
    explicit Monitor(const Source& server, QWidget* parent = nullptr);
    ~Monitor() override;

    QSize sizeHint() const override { return getPreferredSize(); }
    QSize getPreferredSize() const { return QSize(WIDTH, HEIGHT); }

    // Starts the monitor thread unless it runs already or the monitor was stopped.
    void start();
    // Ends the drawing loop; the thread leaves it at its next check. Joins the thread unless called on it.
    // A stopped monitor stays stopped: a start that comes after it (from the thread that delivers the open
    // port while the owner stops) does nothing, so no thread outlives the owner.
    void stop();
    bool isRunning() const { return running.load(); }

    // One sampling step at time now: takes at most one sample when now - updateTime >= UPDATE_TIME.
    // Monitor thread (or a test without the thread).
    void pass(int64_t now);
    // Draws one frame into a new 480 x 300 picture and returns it. Monitor thread (or a test).
    QImage renderFrame() const;
    // renderFrame, then hands the frame to the widget.
    void repaintGraph();

    // The state of the sampler, for tests.
    const std::array<int32_t, ENTRIES>& getEntries() const { return entries; }
    int32_t getGridEntry() const { return gridEntry; }
    int64_t getUpdateTime() const { return updateTime; }
    bool hasImage() const { return !image.isNull(); }
    // The last frame handed to the widget (null before the first).
    QImage getShownFrame() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void run();
    void drawFrame(QPainter& g) const;

    const Source& server;
    QImage image;
    QFont canvasFont;
    std::atomic<bool> running{false};
    std::thread thread;
    std::mutex threadGuard;  // start/stop/destructor
    bool stopped = false;    // under threadGuard

    std::array<int32_t, ENTRIES> entries{};
    int32_t gridEntry = 0;
    const int32_t lastEntry = ENTRIES - 1;
    int64_t updateTime = 0;
    int64_t currentTime = 0;

    QImage backBuffer;  // monitor thread only
    mutable std::mutex frameGuard;
    QImage shownFrame;
    MainThreadCalls mainCalls;  // the repaint requests of the monitor thread
};
