// Monitor: frames rendered from an injected client count and clock, checked at the pixels the drawing fixes.
#include "Monitor.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "kavro/gfx/ImageManager.h"
#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"

namespace {

std::atomic<int64_t> fakeNow{1'000'000};
int64_t readFakeNow() {
    return fakeNow.load();
}

class FakeSource final : public Monitor::Source {
  public:
    int32_t getSessions() const override { return sessions; }
    int32_t getMaxSessions() const override { return max; }
    bool isShuttingDown() const override { return shuttingDown; }
    int32_t getShutdownTime() const override { return shutdownTime; }

    std::atomic<int32_t> sessions{0};
    std::atomic<int32_t> max{256};
    std::atomic<bool> shuttingDown{false};
    std::atomic<int32_t> shutdownTime{0};
};

QColor at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        packed = kavro::util::Debugger::isPacked();
        kavro::util::Debugger::setPacked(true);
        fakeNow = 1'000'000;
        kavro::util::Clock::setSource(&readFakeNow);
        background = QImage(QStringLiteral(":/images/background.png")).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(background.isNull());
        cachedImages = kavro::gfx::ImageManager::getCacheSize();
    }
    void TearDown() override {
        // The monitor caches its picture; the test leaves the cache as it found it.
        if (kavro::gfx::ImageManager::getCacheSize() > cachedImages)
            kavro::gfx::ImageManager::unloadManagedImage("images/background.png");
        kavro::util::Clock::reset();
        kavro::util::Debugger::setPacked(packed);
    }
    bool packed = false;
    size_t cachedImages = 0;

    // Takes n samples of the current count, one per UPDATE_TIME.
    void sample(Monitor& monitor, int n) {
        for (int i = 0; i < n; ++i) {
            fakeNow += Monitor::UPDATE_TIME;
            monitor.pass(fakeNow);
        }
    }

    FakeSource source;
    QImage background;
};

TEST_F(MonitorTest, PackedPictureHasThePanelLayout) {
    EXPECT_EQ(background.size(), QSize(480, 300));
    EXPECT_FALSE(background.hasAlphaChannel());
    const QColor frame = at(background, 16, 150);
    const QColor panel = at(background, 100, 150);
    EXPECT_GT(frame.value(), 100);
    EXPECT_LT(panel.value(), 40);
    for (int y : {103, 283}) EXPECT_EQ(at(background, 200, y), frame) << y;
    EXPECT_EQ(at(background, 463, 200), frame);
    for (int y = 121; y <= 265; y += 18) EXPECT_EQ(at(background, 200, y), QColor(47, 47, 47)) << y;
    EXPECT_EQ(at(background, 200, 122), panel);
}

TEST_F(MonitorTest, StartsEmptyOnThePictureWithPreferredSize) {
    Monitor monitor(source);
    EXPECT_TRUE(monitor.hasImage());
    EXPECT_EQ(monitor.getPreferredSize(), QSize(480, 300));
    EXPECT_EQ(monitor.size(), QSize(480, 300));
    EXPECT_EQ(monitor.getGridEntry(), 0);
    EXPECT_EQ(monitor.getUpdateTime(), fakeNow.load());
    for (int32_t entry : monitor.getEntries()) EXPECT_EQ(entry, 0);

    const QImage frame = monitor.renderFrame();
    // A flat line on the zero line, nothing filled above it; the rest of the panel is the picture.
    EXPECT_EQ(at(frame, 100, 283), Monitor::LINE_COLOR);
    EXPECT_EQ(at(frame, 460, 283), Monitor::LINE_COLOR);
    EXPECT_EQ(at(frame, 100, 250), at(background, 100, 250));
    EXPECT_EQ(at(frame, 100, 282), at(background, 100, 282));
}

// Count, limit and the row the level line of the graph lies on.
struct LevelCase {
    int32_t sessions;
    int32_t max;
    int lineRow;
};

TEST_F(MonitorTest, LevelGraphLiesOnItsRowWithTheAreaBelowFilled) {
    const LevelCase cases[] = {
        {128, 256, 193}, {256, 256, 103}, {1, 1, 103}, {64, 256, 238}, {10, 64000, 283}};
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sessions << " of " << c.max);
        source.sessions = c.sessions;
        source.max = c.max;
        Monitor monitor(source);
        sample(monitor, Monitor::ENTRIES);
        const QImage frame = monitor.renderFrame();
        for (int x : {17, 100, 250, 461}) EXPECT_EQ(at(frame, x, c.lineRow), Monitor::LINE_COLOR) << x;
        EXPECT_EQ(at(frame, 100, c.lineRow - 1), at(background, 100, c.lineRow - 1));
        if (c.lineRow < 282) {  // the area under the line
            // Half-transparent (0, 127, 0) over the dark panel.
            const QColor under = at(background, 100, 270);
            const QColor filled = at(frame, 100, 270);
            EXPECT_NEAR(filled.green(), (127 * 127 + under.green() * 128) / 255, 2);
            EXPECT_NEAR(filled.red(), under.red() * 128 / 255, 2);
            EXPECT_NEAR(filled.blue(), under.blue() * 128 / 255, 2);
        }
    }
}

TEST_F(MonitorTest, FullHeightAreaIsBlendedOnceInEveryRow) {
    // A graph at the limit fills 181 rows at once; every row under the line must get exactly one blend of
    // the fill colour, with no gap or double blend where the drawing splits the area.
    source.sessions = 256;
    source.max = 256;
    Monitor monitor(source);
    sample(monitor, Monitor::ENTRIES);
    QImage expected = background.copy();
    {
        QPainter g(&expected);
        for (int y = 104; y <= 283; ++y) g.fillRect(17, y, 2, 1, Monitor::FILL_COLOR);
    }
    const QImage frame = monitor.renderFrame();
    for (int y = 104; y <= 283; ++y) {
        for (int x : {17, 18}) EXPECT_EQ(at(frame, x, y), at(expected, x, y)) << x << "," << y;
    }
}

TEST_F(MonitorTest, NewestSampleIsAtTheRightEdge) {
    source.max = 10;
    Monitor monitor(source);
    sample(monitor, 10);
    source.sessions = 5;
    sample(monitor, 1);
    EXPECT_EQ(monitor.getEntries()[148], 5);
    EXPECT_EQ(monitor.getEntries()[147], 0);
    const QImage frame = monitor.renderFrame();
    // The last segment rises from the zero line at x 458 to y 193 at its end (x 461, drawn one further).
    EXPECT_GT(at(frame, 462, 194).green(), 150);
    EXPECT_LT(at(frame, 462, 194).red(), 60);
    EXPECT_EQ(at(frame, 400, 193), at(background, 400, 193));
    EXPECT_EQ(at(frame, 400, 283), Monitor::LINE_COLOR);
}

TEST_F(MonitorTest, SteepGraphIsDrawnWithoutQtsThreadPool) {
    // Qt's raster engine splits a fill of many spans over its global thread pool and waits for the pieces.
    // With every pool thread held busy such a frame cannot finish; the monitor's frames never wait for the
    // pool (which also keeps the pool's own hand-offs out of the monitor thread). The pool gets one thread
    // for the test: one held thread is enough to stall such a frame, and two pool threads pass Qt's own
    // lists between them under a lock that ThreadSanitizer does not see.
    source.max = 1;
    Monitor monitor(source);
    for (int i = 0; i < Monitor::ENTRIES; ++i) {
        source.sessions = i % 2;  // full-height jumps: a steep triangle and line per sample
        sample(monitor, 1);
    }
    QThreadPool* pool = QThreadPool::globalInstance();
    const int poolSize = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    std::mutex lock;
    std::condition_variable changed;
    int busy = 0;
    bool released = false;
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i) {
        pool->start([&] {
            std::unique_lock<std::mutex> hold(lock);
            ++busy;
            changed.notify_all();
            changed.wait(hold, [&] { return released; });
        });
    }
    bool rendered = false;
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return busy == threads; }));
    }
    std::thread painter([&] {
        const QImage frame = monitor.renderFrame();
        std::lock_guard<std::mutex> hold(lock);
        rendered = !frame.isNull();
        changed.notify_all();
    });
    {
        // The bound only guards against a hang: a frame that waits for the pool never finishes here.
        std::unique_lock<std::mutex> hold(lock);
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return rendered; }));
        released = true;
        changed.notify_all();
    }
    painter.join();
    pool->waitForDone();
    pool->setMaxThreadCount(poolSize);
}

TEST_F(MonitorTest, GridMovesThreePixelsLeftPerSampleAndRepeatsEverySix) {
    Monitor monitor(source);
    const QColor grid = Monitor::GRID_COLOR;
    struct Step {
        int samples;  // taken before the frame, in total
        int firstLine;
    };
    const Step steps[] = {{0, 34}, {1, 31}, {2, 28}, {5, 19}, {6, 34}, {12, 34}};
    int taken = 0;
    for (const Step& step : steps) {
        sample(monitor, step.samples - taken);
        taken = step.samples;
        SCOPED_TRACE(testing::Message() << "after " << step.samples << " samples");
        const QImage frame = monitor.renderFrame();
        for (int x = step.firstLine; x < 463; x += 18) {
            EXPECT_EQ(at(frame, x, 110), grid) << x;
            EXPECT_EQ(at(frame, x, 282), grid) << x;
            EXPECT_EQ(at(frame, x, 103), at(background, x, 103)) << x;  // not over the frame
            EXPECT_EQ(at(frame, x + 1, 110), at(background, x + 1, 110)) << x;
        }
        if (step.firstLine - 18 > 16) {
            EXPECT_EQ(at(frame, step.firstLine - 18, 110), grid);
        }
        EXPECT_EQ(at(frame, 16, 110), at(background, 16, 110));
        EXPECT_EQ(at(frame, 463, 110), at(background, 463, 110));
    }
}

TEST_F(MonitorTest, SamplingCatchesUpOneSamplePerPass) {
    const int64_t built = fakeNow;
    Monitor monitor(source);
    source.sessions = 3;
    // The thread starts 2000 ms after construction: each 100-ms pass takes one sample until caught up.
    for (int64_t t = 2100; t <= 2500; t += 100) {
        monitor.pass(built + t);
        EXPECT_EQ(monitor.getGridEntry(), (t - 2000) / 100) << t;
    }
    EXPECT_EQ(monitor.getUpdateTime(), built + 2500);
    monitor.pass(built + 2600);
    EXPECT_EQ(monitor.getGridEntry(), 5);
    monitor.pass(built + 2999);
    EXPECT_EQ(monitor.getGridEntry(), 5);
    monitor.pass(built + 3000);
    EXPECT_EQ(monitor.getGridEntry(), 6);
    EXPECT_EQ(monitor.getUpdateTime(), built + 3000);
    for (int i = 142; i < 149; ++i) EXPECT_EQ(monitor.getEntries()[i], i >= 143 ? 3 : 0) << i;
}

// The leftmost and rightmost columns in the text row whose pixels match a colour test.
template <class Match>
std::pair<int, int> textSpan(const QImage& frame, Match match, int from, int to) {
    int first = -1, last = -1;
    for (int x = from; x < to; ++x) {
        for (int y = 80; y <= 102; ++y) {
            if (match(frame.pixelColor(x, y))) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

TEST_F(MonitorTest, TextsSitOnTheirBaselineAndEdges) {
    source.sessions = 7;
    Monitor monitor(source);
    const QImage frame = monitor.renderFrame();
    auto grey = [](const QColor& c) {
        return c.red() > 150 && std::abs(c.red() - c.green()) < 20 && std::abs(c.green() - c.blue()) < 25;
    };
    auto [left, leftEnd] = textSpan(frame, grey, 0, 240);
    EXPECT_GE(left, 20);
    EXPECT_LE(left, 23);
    EXPECT_GT(leftEnd, left + 20);  // "Clients:"
    auto [countStart, right] = textSpan(frame, grey, 240, 480);
    EXPECT_LE(right, 459);
    EXPECT_GE(right, 455);  // right-aligned 20 pixels from the right edge
    EXPECT_GT(countStart, 380);
    // No countdown while not shutting down.
    auto red = [](const QColor& c) { return c.red() > 120 && c.green() < 60 && c.blue() < 60; };
    EXPECT_EQ(textSpan(frame, red, 0, 480).first, -1);
}

TEST_F(MonitorTest, CountdownIsRedAndCentred) {
    source.shuttingDown = true;
    source.shutdownTime = 59;
    Monitor monitor(source);
    const QImage frame = monitor.renderFrame();
    auto red = [](const QColor& c) { return c.red() > 120 && c.green() < 60 && c.blue() < 60; };
    auto [first, last] = textSpan(frame, red, 0, 480);
    ASSERT_GE(first, 0);
    EXPECT_NEAR((first + last) / 2.0, 240, 3);
    EXPECT_GT(last - first, 100);
}

TEST_F(MonitorTest, ThreadDrawsFramesUntilStopped) {
    kavro::util::Clock::reset();
    source.sessions = 2;
    Monitor monitor(source);
    monitor.start();
    monitor.start();  // a second start while running does nothing
    EXPECT_TRUE(monitor.isRunning());
    for (int i = 0; i < 2500 && monitor.getShownFrame().isNull(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(monitor.getShownFrame().isNull());
    EXPECT_EQ(monitor.getShownFrame().size(), QSize(480, 300));
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    monitor.stop();
}

// The server's dispatcher starts the monitor when the port is open, while the owner may be stopping it on the
// main thread: a start that comes after the stop must not leave a thread that outlives the owner.
TEST_F(MonitorTest, AStoppedMonitorDoesNotStartAgain) {
    Monitor monitor(source);
    monitor.stop();
    monitor.start();
    EXPECT_FALSE(monitor.isRunning());
    monitor.start();
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
}

}  // namespace
