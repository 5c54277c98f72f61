// The OpenGL pipeline of the engine ("-opengl") against the raster one ("-xrender"), on the test's display:
// the same frame, accelerated images on the OpenGL canvas and on the screen, input through the presenting
// surface, the frame loop's thread, and the fall-back to the raster pipeline when no context can be made.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DisplayWait.h"
#include "ReferenceFrame.h"
#include "kavro/gfx/Image.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/OpenGLSurface.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/util/Debugger.h"

using kavro::gfx::Image;
using kavro::gfx::ImageManager;
using kavro::gfx::OpenGLSurface;
using kavro::gfx::Sequencer;
using kavro::util::Debugger;
using namespace referenceframe;

namespace {

using displaytest::waitFor;

// A program started with KAVRO_TEST_SHARE_CONTEXTS set shares OpenGL contexts application-wide, which Qt
// takes only before the application object exists (the test main makes it).
const bool contextsShared = [] {
    if (std::getenv("KAVRO_TEST_SHARE_CONTEXTS") == nullptr) return false;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

// Runs the current test again in a new program of this file with the variable set; its exit status.
int runCurrentTestSharingContexts() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string program = "/proc/self/exe";
    char* arguments[] = {program.data(), filter.data(), nullptr};
    std::vector<std::string> variables = {"KAVRO_TEST_SHARE_CONTEXTS=1"};
    for (char** v = environ; *v != nullptr; ++v) variables.emplace_back(*v);
    std::vector<char*> environment;
    for (std::string& v : variables) environment.push_back(v.data());
    environment.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environment.data()) != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Bound of every wait for the window system or the screen: generous, since a loaded machine running tests in
// parallel makes the software renderer slow; a passing run takes a fraction of it.
constexpr int PATIENCE_MS = 30000;

bool onX() {
    return QGuiApplication::platformName() == "xcb";
}

// Mesa's driver keeps some memory when it is unloaded at exit. Kept loaded, the leak checker can name it
// (tests/lsan.supp) instead of reporting memory of an unknown module.
void keepOpenGLDriverLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("/dri/") != std::string::npos) {
                dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}

bool refuseContext(QOpenGLContext&) {
    return false;
}

struct Difference {
    int worst = 0;          // largest difference of a channel anywhere
    int worstInterior = 0;  // the same, away from edges
    std::string where;      // first pixel beyond the tolerances
};

// Differences per channel. A pixel of the expected image whose four neighbours all have its colour is inside
// a flat area; elsewhere (edges of turned pictures, glyphs) the two pipelines' antialiasing may round
// coverage differently.
Difference compare(const QImage& expected, const QImage& actual, int interiorTolerance, int edgeTolerance) {
    Difference d;
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32);
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    if (e.size() != a.size()) {
        d.worst = d.worstInterior = 256;
        d.where = "sizes differ";
        return d;
    }
    for (int y = 0; y < e.height(); ++y) {
        for (int x = 0; x < e.width(); ++x) {
            const QRgb p = e.pixel(x, y), q = a.pixel(x, y);
            const int diff = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            bool flat = x > 0 && y > 0 && x + 1 < e.width() && y + 1 < e.height();
            for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                if (flat && e.pixel(x + dx, y + dy) != p) flat = false;
            }
            d.worst = std::max(d.worst, diff);
            if (flat) d.worstInterior = std::max(d.worstInterior, diff);
            if (d.where.empty() && diff > (flat ? interiorTolerance : edgeTolerance)) {
                d.where = "(" + std::to_string(x) + "," + std::to_string(y) + ") " +
                          QColor::fromRgba(p).name(QColor::HexArgb).toStdString() + " vs " +
                          QColor::fromRgba(q).name(QColor::HexArgb).toStdString();
            }
        }
    }
    return d;
}

// Per channel: flat areas match within rounding; antialiased edges within the coverage steps of four samples.
constexpr int INTERIOR_TOLERANCE = 4;
constexpr int EDGE_TOLERANCE = 32;

// Sends diagnostic lines of DEBUG and above to a temporary file while it lives.
struct Diagnostics {
    Diagnostics() {
        char pattern[] = "/tmp/kavro-opengl-XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/diagnostics.txt";
        previousLevel = Debugger::getDebugLevel();
        Debugger::setDebugLevel(Debugger::DEBUG);
        Debugger::setOutputStream(path);
    }
    ~Diagnostics() {
        Debugger::setOutputStream(std::nullopt);
        Debugger::setDebugLevel(previousLevel);
        std::filesystem::remove_all(dir);
    }
    std::vector<std::string> lines() const {
        std::fflush(Debugger::getOutputStream());
        std::ifstream in(path);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
    std::string dir;
    std::string path;
    int32_t previousLevel;
};

// The colour at a canvas point on the screen (the X server's pixels).
QColor onScreen(QWidget& canvas, QPoint point) {
    const QPoint global = canvas.mapToGlobal(point);
    return canvas.screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
}

bool exposed(QWidget& window) {
    window.show();
    return waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, PATIENCE_MS);
}

class OpenGLPipelineTest : public ::testing::Test {
  protected:
    void SetUp() override { saved = Debugger::getRenderSettings(); }
    void TearDown() override {
        Debugger::setRenderSettings(saved);
        OpenGLSurface::setContextFactory(nullptr);
        keepOpenGLDriverLoaded();
    }

    static void choose(const char* pipeline) {
        const std::vector<std::string> arguments = {pipeline};
        Debugger::checkArguments(&arguments);
    }

    // The reference frame drawn by a canvas built for the pipeline.
    static QImage referenceFrame(const char* pipeline) {
        choose(pipeline);
        Sequencer engine(WIDTH, HEIGHT);
        engine.setFillColor(FILL);
        engine.setRoot(scene(true));
        EXPECT_TRUE(engine.frame(1));
        return engine.getScreenImage();
    }

    Debugger::RenderSettings saved;
};

TEST_F(OpenGLPipelineTest, OpenGLFrameMatchesTheRasterFrame) {
    if (!onX()) GTEST_SKIP() << "no X server: no OpenGL context";
    const QImage raster = referenceFrame("-xrender");
    choose("-opengl");
    QImage opengl;
    {
        Sequencer engine(WIDTH, HEIGHT);
        OpenGLSurface* surface = OpenGLSurface::of(&engine);
        ASSERT_NE(surface, nullptr) << "no OpenGL context under Xvfb";
        EXPECT_TRUE(surface->isActive());
        EXPECT_FALSE(surface->getRenderer().empty());
        engine.setFillColor(FILL);
        engine.setRoot(scene(true));
        ASSERT_TRUE(engine.frame(1));
        opengl = engine.getScreenImage();
        EXPECT_EQ(surface->getAcceleratedCount(), 3u) << "the three pictures live with the context";
    }
    ASSERT_FALSE(raster.isNull());
    ASSERT_FALSE(opengl.isNull());
    const Difference d = compare(raster, opengl, INTERIOR_TOLERANCE, EDGE_TOLERANCE);
    RecordProperty("worst_channel_difference", d.worst);
    RecordProperty("worst_interior_difference", d.worstInterior);
    EXPECT_TRUE(d.where.empty()) << "first mismatch " << d.where << "; worst " << d.worst << ", inside "
                                 << d.worstInterior;
    // The pictures, the rectangle and the text are really there (not both frames empty alike).
    EXPECT_EQ(opengl.pixelColor(40, 30), BOX);
    EXPECT_NE(opengl.pixelColor(60, 80), FILL);

    choose("-xrender");
    Sequencer later(WIDTH, HEIGHT);
    EXPECT_EQ(OpenGLSurface::of(&later), nullptr) << "the last switch wins";
}

TEST_F(OpenGLPipelineTest, AcceleratedImageShowsOnTheScreenAndReportsALostContext) {
    if (!onX()) GTEST_SKIP() << "no X server: no OpenGL context";
    choose("-opengl");
    Sequencer engine(WIDTH, HEIGHT);
    OpenGLSurface* surface = OpenGLSurface::of(&engine);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(ImageManager::gfx.load(), &engine);
    std::shared_ptr<Image> picture = ImageManager::createImage(50, 40, true);
    ASSERT_TRUE(picture && picture->isAccelerated());
    picture->getImage().fill(QColor(30, 200, 60));
    auto root = element(0, 0, WIDTH, HEIGHT, nullptr);
    auto shown = element(100, 20, 50, 40, [picture](QPainter& c) { c.drawImage(0, 0, picture->getImage()); });
    shown->setClickable(true);
    root->addChild(shown);
    engine.setFillColor(FILL);
    engine.setRoot(root);
    engine.setGeometry(60, 60, WIDTH, HEIGHT);
    ASSERT_TRUE(exposed(engine));
    auto* presenter = engine.findChild<QOpenGLWidget*>();
    ASSERT_NE(presenter, nullptr) << "frames are presented by an OpenGL surface";
    EXPECT_TRUE(presenter->isVisible());

    int64_t now = 0;
    const QColor green(30, 200, 60);
    ASSERT_TRUE(waitFor([&] { return engine.frame(++now) && onScreen(engine, QPoint(120, 40)) == green; },
                        PATIENCE_MS))
        << "the accelerated picture never reached the screen; there: "
        << onScreen(engine, QPoint(120, 40)).name().toStdString();
    EXPECT_EQ(onScreen(engine, QPoint(10, 140)), FILL);
    EXPECT_EQ(engine.getScreenImage().pixelColor(120, 40), green);

    // A press on the picture reaches its element through the presenting surface.
    const QPoint at(120, 40);
    QMouseEvent press(QEvent::MouseButtonPress, at, engine.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, engine.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(engine.windowHandle(), &press);
    QCoreApplication::sendEvent(engine.windowHandle(), &release);
    EXPECT_EQ(shown->presses, 1);

    // The canvas's context moved into the presenter's when shown, which counts as a loss; the owner has
    // repainted the picture since. Now the context is lost: the picture says so, its owner repaints it,
    // and the canvas goes on showing frames.
    EXPECT_TRUE(picture->contentsLost());
    picture->setContentsLost(false);
    ASSERT_TRUE(engine.frame(++now));
    EXPECT_FALSE(picture->contentsLost()) << "lost without a reason";
    surface->loseContext();
    ASSERT_TRUE(engine.frame(++now));
    EXPECT_TRUE(picture->contentsLost());
    EXPECT_TRUE(surface->isActive());
    picture->getImage().fill(QColor(200, 200, 30));
    picture->setContentsLost(false);
    const QColor yellow(200, 200, 30);
    EXPECT_TRUE(waitFor([&] { return engine.frame(++now) && onScreen(engine, QPoint(120, 40)) == yellow; },
                        PATIENCE_MS))
        << "no frame after the lost context; there: "
        << onScreen(engine, QPoint(120, 40)).name().toStdString();
}

TEST_F(OpenGLPipelineTest, EarlierPixelsSurviveTheMoveIntoThePresentersContext) {
    if (!onX()) GTEST_SKIP() << "no X server: no OpenGL context";
    choose("-opengl");
    Sequencer engine(WIDTH, HEIGHT);
    ASSERT_NE(OpenGLSurface::of(&engine), nullptr);
    std::shared_ptr<Image> picture = ImageManager::createImage(8, 8, true);
    ASSERT_TRUE(picture && picture->isAccelerated());
    // Without a fill colour, what one frame draws stays in the next ones.
    engine.setRoot(element(10, 10, 20, 20, [](QPainter& c) { c.fillRect(0, 0, 20, 20, Qt::red); }));
    ASSERT_TRUE(engine.frame(1));
    ASSERT_EQ(engine.getScreenImage().pixelColor(15, 15), QColor(Qt::red));
    EXPECT_FALSE(picture->contentsLost());

    // Shown, the canvas's context moves into the presenter's: a new context, the old frame carried over.
    engine.setGeometry(60, 60, WIDTH, HEIGHT);
    ASSERT_TRUE(exposed(engine));
    engine.setRoot(element(100, 10, 20, 20, [](QPainter& c) { c.fillRect(0, 0, 20, 20, Qt::blue); }));
    int64_t now = 1;
    ASSERT_TRUE(waitFor([&] { return engine.frame(++now) && onScreen(engine, QPoint(105, 15)) == Qt::blue; },
                        PATIENCE_MS));
    EXPECT_EQ(onScreen(engine, QPoint(15, 15)), QColor(Qt::red));
    EXPECT_EQ(engine.getScreenImage().pixelColor(15, 15), QColor(Qt::red));
    EXPECT_TRUE(picture->contentsLost()) << "the accelerated image belonged to the replaced context";
}

TEST_F(OpenGLPipelineTest, FrameLoopThreadDrawsThroughOpenGL) {
    if (!onX()) GTEST_SKIP() << "no X server: no OpenGL context";
    choose("-opengl");
    Sequencer engine(WIDTH, HEIGHT);
    ASSERT_NE(OpenGLSurface::of(&engine), nullptr);
    std::atomic<int> shade{0};
    engine.setRoot(element(0, 0, WIDTH, HEIGHT, [&shade](QPainter& c) {
        c.fillRect(0, 0, WIDTH, HEIGHT, QColor(0, shade.load(), 0));
    }));
    engine.setGeometry(60, 60, WIDTH, HEIGHT);
    ASSERT_TRUE(exposed(engine));
    ASSERT_TRUE(engine.frame(1));  // the test's thread first, then the loop's
    engine.setSleepTime(2);
    engine.start();
    for (int value : {80, 160, 240}) {
        shade = value;
        EXPECT_TRUE(
            waitFor([&] { return onScreen(engine, QPoint(50, 50)) == QColor(0, value, 0); }, PATIENCE_MS))
            << "shade " << value
            << " never shown; there: " << onScreen(engine, QPoint(50, 50)).name().toStdString();
        EXPECT_EQ(engine.getScreenImage().pixelColor(50, 50).green(), value);
    }
    engine.setRunning(false);
}

TEST_F(OpenGLPipelineTest, WithoutAContextTheCanvasDrawsThroughTheRasterPipeline) {
    const QImage raster = referenceFrame("-xrender");
    OpenGLSurface::setContextFactory(&refuseContext);
    choose("-opengl");
    Diagnostics diagnostics;
    Sequencer engine(WIDTH, HEIGHT);
    EXPECT_EQ(OpenGLSurface::of(&engine), nullptr);
    const std::vector<std::string> lines = diagnostics.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("drawing through the raster pipeline"), std::string::npos) << lines[0];
    engine.setFillColor(FILL);
    engine.setRoot(scene(true));
    for (int64_t now = 1; now <= 2; ++now) ASSERT_TRUE(engine.frame(now));
    EXPECT_EQ(engine.getScreenImage(), raster);
    EXPECT_EQ(diagnostics.lines().size(), 1u);
}

TEST_F(OpenGLPipelineTest, LostContextThatCannotBeReplacedFallsBackAndKeepsDrawing) {
    if (!onX()) GTEST_SKIP() << "no X server: no OpenGL context";
    const QImage raster = referenceFrame("-xrender");
    choose("-opengl");
    Sequencer engine(WIDTH, HEIGHT);
    OpenGLSurface* surface = OpenGLSurface::of(&engine);
    ASSERT_NE(surface, nullptr);
    engine.setFillColor(FILL);
    engine.setRoot(scene(true));
    engine.setGeometry(60, 60, WIDTH, HEIGHT);
    ASSERT_TRUE(exposed(engine));
    ASSERT_TRUE(engine.frame(1));

    Diagnostics diagnostics;
    OpenGLSurface::setContextFactory(&refuseContext);
    surface->loseContext();
    for (int64_t now = 2; now <= 4; ++now) ASSERT_TRUE(engine.frame(now));
    EXPECT_FALSE(surface->isActive());
    const std::vector<std::string> lines = diagnostics.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("drawing through the raster pipeline"), std::string::npos) << lines[0];
    EXPECT_EQ(engine.getScreenImage(), raster);
    // The canvas shows its raster frames itself once the presenting surface is gone.
    EXPECT_TRUE(waitFor([&] { return onScreen(engine, QPoint(40, 30)) == BOX; }, PATIENCE_MS));
    auto* presenter = engine.findChild<QOpenGLWidget*>();
    EXPECT_TRUE(presenter == nullptr || !presenter->isVisible());
}

// The largest framebuffer side the driver allows: its limits for textures and for render buffers, the two
// kinds of storage behind the canvas's buffers; 0 when no context can be made.
int largestFramebufferSide() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) return 0;
    GLint texture = 0;
    GLint renderbuffer = 0;
    context.functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    context.functions()->glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    context.doneCurrent();
    return std::max(texture, renderbuffer);
}

TEST_F(OpenGLPipelineTest, CanvasWiderThanTheDriverAllowsDrawsThroughTheRasterPipeline) {
    if (!onX()) GTEST_SKIP() << "no X server: no OpenGL context";
    const int side = largestFramebufferSide();
    ASSERT_GT(side, 0);
    const int wide = side + 1;
    choose("-opengl");
    Diagnostics diagnostics;
    Sequencer engine(wide, 64);
    OpenGLSurface* surface = OpenGLSurface::of(&engine);
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(surface->isActive());
    engine.setFillColor(FILL);
    engine.setRoot(element(wide - 100, 10, 50, 40, [](QPainter& c) { c.fillRect(0, 0, 50, 40, BOX); }));
    for (int64_t now = 1; now <= 3; ++now) ASSERT_TRUE(engine.frame(now));
    EXPECT_FALSE(surface->isActive());
    const std::vector<std::string> lines = diagnostics.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("drawing through the raster pipeline"), std::string::npos) << lines[0];
    const QImage frame = engine.getScreenImage();
    ASSERT_EQ(frame.size(), QSize(wide, 64));
    EXPECT_EQ(frame.pixelColor(wide - 80, 30), BOX);
    EXPECT_EQ(frame.pixelColor(10, 10), FILL);
}

// Ends the test program when it is not disarmed in time: a thread that waits for itself cannot be freed
// from the outside, so a deadlock ends the run instead of hanging it.
class Watchdog {
  public:
    Watchdog(int ms, std::string what) : what(std::move(what)) {
        thread = std::thread([this, ms] {
            std::unique_lock lock(mutex);
            if (!wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return disarmed; })) {
                std::fprintf(stderr, "watchdog: %s\n", this->what.c_str());
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard guard(mutex);
            disarmed = true;
        }
        wake.notify_all();
        thread.join();
    }

  private:
    std::string what;
    std::mutex mutex;
    std::condition_variable wake;
    bool disarmed = false;
    std::thread thread;
};

// An element's update takes the screen image of its engine: the frame shown before the one being drawn,
// in either pipeline, on the test's thread and on the frame loop's, while another thread takes it too.
TEST_F(OpenGLPipelineTest, ScreenImageTakenFromInsideAFrameIsTheFrameShownBefore) {
    for (const char* pipeline : {"-xrender", "-opengl"}) {
        SCOPED_TRACE(pipeline);
        if (std::string(pipeline) == "-opengl" && !onX()) continue;
        choose(pipeline);
        Sequencer engine(WIDTH, HEIGHT);
        EXPECT_EQ(OpenGLSurface::of(&engine) != nullptr, std::string(pipeline) == "-opengl");
        // Frame n fills the canvas with green 20 n (mod 240) and notes the green it found on the screen.
        int drawn = 0;
        std::vector<int> seen;
        engine.setRoot(element(0, 0, WIDTH, HEIGHT, [&](QPainter& c) {
            const QImage shown = engine.getScreenImage();
            seen.push_back(shown.isNull() ? -1 : shown.pixelColor(5, 5).green());
            ++drawn;
            c.fillRect(0, 0, WIDTH, HEIGHT, QColor(0, drawn * 20 % 240, 0));
        }));
        const Watchdog watchdog(PATIENCE_MS, std::string("a frame waits for itself in ") + pipeline);
        for (int64_t now = 1; now <= 3; ++now) ASSERT_TRUE(engine.frame(now));
        std::atomic<bool> taking{true};
        std::thread other([&] {
            while (taking) (void)engine.getScreenImage();
        });
        engine.setSleepTime(1);
        engine.start();
        const bool looped = waitFor(
            [&] {
                std::lock_guard guard(engine.getEngineLock());
                return drawn >= 8;
            },
            PATIENCE_MS);
        engine.setRunning(false);
        taking = false;
        other.join();
        ASSERT_TRUE(looped);
        ASSERT_TRUE(waitFor([&] { return !engine.isRunning(); }, PATIENCE_MS));
        std::lock_guard guard(engine.getEngineLock());
        ASSERT_EQ(seen.size(), static_cast<size_t>(drawn));
        EXPECT_EQ(seen[0], -1) << "nothing shown before the first frame";
        for (size_t n = 1; n < seen.size(); ++n) EXPECT_EQ(seen[n], static_cast<int>(n) * 20 % 240) << n;
    }
}

// Whether two colours agree within the rounding of flat areas.
bool near(const QColor& expected, const QColor& actual) {
    return std::abs(expected.red() - actual.red()) <= INTERIOR_TOLERANCE &&
           std::abs(expected.green() - actual.green()) <= INTERIOR_TOLERANCE &&
           std::abs(expected.blue() - actual.blue()) <= INTERIOR_TOLERANCE &&
           std::abs(expected.alpha() - actual.alpha()) <= INTERIOR_TOLERANCE;
}

// Canvases whose frames read another canvas's screen image (a preview, a minimap), both frame loops
// running: A reads B, or each reads the other. No frame waits for the other canvas's frame; a reader gets
// the frame the other showed before and draws it as a thumbnail; the reader's own OpenGL context is still
// current after the call, and its frames go on drawing correctly.
TEST_F(OpenGLPipelineTest, CanvasesReadingEachOthersScreenImageInTheirFramesGoOnDrawing) {
    if (!onX()) GTEST_SKIP() << "no X server: no OpenGL context";
    choose("-opengl");
    const QColor colours[] = {QColor(200, 40, 40), QColor(40, 40, 200)};
    const QRect thumbnail(100, 50, 50, 40);  // (110, 55) in it shows the other canvas's fill
    for (const bool mutual : {false, true}) {
        SCOPED_TRACE(mutual ? "each reads the other" : "A reads B");
        Sequencer a(WIDTH, HEIGHT);
        Sequencer b(WIDTH, HEIGHT);
        Sequencer* engines[] = {&a, &b};
        struct Reads {  // under the engine's lock
            int frames = 0;
            int shown = 0;         // reads that gave an image
            int otherColour = 0;   // of those, the ones showing the other canvas's fill
            int contextsLost = 0;  // reads after which the frame's context was no longer current
        } reads[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_NE(OpenGLSurface::of(engines[i]), nullptr);
            Sequencer& other = *engines[1 - i];
            const bool reader = i == 0 || mutual;
            Reads& r = reads[i];
            const QColor own = colours[i];
            const QColor others = colours[1 - i];
            engines[i]->setRoot(
                element(0, 0, WIDTH, HEIGHT, [&r, &other, reader, own, others, thumbnail](QPainter& c) {
                    ++r.frames;
                    c.fillRect(0, 0, WIDTH, HEIGHT, own);
                    if (!reader) return;
                    QOpenGLContext* const drawing = QOpenGLContext::currentContext();
                    const QImage shown = other.getScreenImage();
                    if (QOpenGLContext::currentContext() != drawing) ++r.contextsLost;
                    if (shown.isNull()) return;
                    ++r.shown;
                    if (near(others, shown.pixelColor(5, 5))) ++r.otherColour;
                    c.drawImage(thumbnail, shown);
                }));
            engines[i]->setSleepTime(1);
        }
        const char* const hang = mutual ? "two canvases reading each other wait for each other"
                                        : "a canvas reading another waits for it";
        // Longer than the three bounded waits below, so a slow run fails (or passes) in them first.
        const Watchdog watchdog(4 * PATIENCE_MS, hang);
        for (Sequencer* engine : engines) engine->start();
        auto count = [&](int i, int Reads::*field) {
            std::lock_guard guard(engines[i]->getEngineLock());
            return reads[i].*field;
        };
        const bool looped = waitFor(
            [&] {
                return count(0, &Reads::shown) >= 10 && count(1, &Reads::frames) >= 10 &&
                       (!mutual || count(1, &Reads::shown) >= 10);
            },
            PATIENCE_MS);
        for (Sequencer* engine : engines) engine->setRunning(false);
        for (Sequencer* engine : engines)
            ASSERT_TRUE(waitFor([&] { return !engine->isRunning(); }, PATIENCE_MS));
        ASSERT_TRUE(looped) << "frames drawn " << reads[0].frames << " and " << reads[1].frames;
        for (int i = 0; i < (mutual ? 2 : 1); ++i) {
            SCOPED_TRACE(i == 0 ? "A" : "B");
            EXPECT_EQ(reads[i].contextsLost, 0) << "of " << reads[i].shown << " reads";
            EXPECT_EQ(reads[i].otherColour, reads[i].shown);
            // The frame after the last read: its own fill, the other canvas's in the thumbnail.
            const QImage frame = engines[i]->getScreenImage();
            ASSERT_FALSE(frame.isNull());
            EXPECT_TRUE(near(colours[i], frame.pixelColor(5, 5)))
                << frame.pixelColor(5, 5).name().toStdString();
            EXPECT_TRUE(near(colours[1 - i], frame.pixelColor(110, 55)))
                << frame.pixelColor(110, 55).name().toStdString();
        }
        if (!mutual) {
            EXPECT_TRUE(near(colours[1], b.getScreenImage().pixelColor(110, 55))) << "B reads nobody";
        }
    }
}

// What reaches the screen of a canvas: its whole rectangle, read back from the X server.
QImage canvasOnScreen(QWidget& canvas) {
    const QPoint global = canvas.mapToGlobal(QPoint(0, 0));
    return canvas.screen()->grabWindow(0, global.x(), global.y(), canvas.width(), canvas.height()).toImage();
}

// The screen shows the frame the canvas drew last, at the canvas's size (the frame loop keeps drawing the
// same frame meanwhile).
bool screenShowsTheFrame(Sequencer& engine) {
    const QImage frame = engine.getScreenImage();
    if (frame.isNull() || frame.size() != engine.size()) return false;
    const QImage shown = canvasOnScreen(engine).convertToFormat(QImage::Format_RGB32);
    return compare(frame.convertToFormat(QImage::Format_RGB32), shown, INTERIOR_TOLERANCE, EDGE_TOLERANCE)
        .where.empty();
}

// The canvas as a program places it, the central widget of a main window, its frame loop running. Moved
// into another top-level window (another main window, a dock floated and docked again), its presenting
// surface gets a new context from the toolkit; the canvas goes on showing its frames there, and its
// accelerated images report the change of context.
TEST_F(OpenGLPipelineTest, RunningCanvasGoesOnDrawingInAnotherWindowAndInADock) {
    if (!onX()) GTEST_SKIP() << "no X server: no OpenGL context";
    choose("-opengl");
    std::atomic<int> shade{40};
    const QColor green(30, 200, 60);
    QMainWindow first;
    QMainWindow second;
    QMainWindow third;
    auto* dock = new QDockWidget("canvas", &third);
    third.addDockWidget(Qt::LeftDockWidgetArea, dock);
    for (QMainWindow* window : {&first, &second, &third})
        window->setGeometry(60, 60, WIDTH + 40, HEIGHT + 40);
    QPointer<Sequencer> engine = new Sequencer(WIDTH, HEIGHT);
    struct Drop {  // the canvas goes before the windows, whichever holds it
        QPointer<Sequencer>& canvas;
        ~Drop() { delete canvas.data(); }
    } drop{engine};
    ASSERT_NE(OpenGLSurface::of(engine), nullptr);
    std::shared_ptr<Image> picture = ImageManager::createImage(50, 40, true);
    ASSERT_TRUE(picture && picture->isAccelerated());
    picture->getImage().fill(green);
    auto root = element(0, 0, 4000, 4000,
                        [&shade](QPainter& c) { c.fillRect(0, 0, 4000, 4000, QColor(0, 0, shade.load())); });
    root->addChild(
        element(100, 20, 50, 40, [picture](QPainter& c) { c.drawImage(0, 0, picture->getImage()); }));
    engine->setRoot(root);
    engine->setSleepTime(2);
    first.setCentralWidget(engine);
    ASSERT_TRUE(exposed(first));
    engine->start();

    // Whether the images reported a lost context since the last call.
    auto lost = [&] {
        std::lock_guard guard(engine->getEngineLock());
        const bool was = picture->contentsLost();
        picture->setContentsLost(false);
        return was;
    };
    // Shows the next shade and waits until the screen shows the canvas's frame with it.
    auto drawsOn = [&](const char* where) {
        shade += 40;
        const QColor expected(0, 0, shade.load());
        const bool shown = waitFor(
            [&] {
                return onScreen(*engine, QPoint(50, 80)) == expected &&
                       onScreen(*engine, QPoint(120, 40)) == green && screenShowsTheFrame(*engine);
            },
            PATIENCE_MS);
        EXPECT_TRUE(shown) << where << ": the frames do not reach the screen; at (50, 80) "
                           << onScreen(*engine, QPoint(50, 80)).name().toStdString();
        EXPECT_TRUE(engine->isRunning()) << where;
        EXPECT_TRUE(OpenGLSurface::of(engine)->isActive()) << where;
        return shown;
    };

    ASSERT_TRUE(drawsOn("first window"));
    lost();

    // Into a second main window.
    second.setCentralWidget(first.takeCentralWidget());
    ASSERT_TRUE(exposed(second));
    ASSERT_TRUE(drawsOn("second window"));
    EXPECT_TRUE(lost()) << "the context changed with the window";

    // Into a dock, floated, docked again.
    dock->setWidget(second.takeCentralWidget());
    ASSERT_TRUE(exposed(third));
    ASSERT_TRUE(drawsOn("dock"));
    lost();
    dock->setFloating(true);
    dock->move(500, 300);
    ASSERT_TRUE(
        waitFor([&] { return dock->windowHandle() && dock->windowHandle()->isExposed(); }, PATIENCE_MS));
    ASSERT_TRUE(drawsOn("floating dock"));
    EXPECT_TRUE(lost()) << "the context changed with the window";
    dock->setFloating(false);
    ASSERT_TRUE(drawsOn("dock docked again"));
    EXPECT_TRUE(lost()) << "the context changed with the window";
    engine->setRunning(false);
}

// A canvas in the first of two main windows, its frames drawn on the test's thread, and its move to the
// second window, which replaces its context (when contexts are not shared application-wide).
struct CanvasBetweenWindows {
    CanvasBetweenWindows() {
        for (QMainWindow* window : {&first, &second}) window->setGeometry(60, 60, WIDTH + 40, HEIGHT + 40);
    }
    ~CanvasBetweenWindows() { delete engine.data(); }
    // Shown in the first window until the screen has the colour at the point.
    bool showUntil(QPoint at, QColor colour) {
        first.setCentralWidget(engine);
        if (!exposed(first)) return false;
        return waitFor([&] { return engine->frame(++now) && onScreen(at) == colour; }, PATIENCE_MS);
    }
    // Into the second window, until its presenter has its new context; no frame is drawn meanwhile.
    bool move() {
        auto* presenter = engine->findChild<QOpenGLWidget*>();
        if (presenter == nullptr || presenter->context() == nullptr) return false;
        presenterContextGone = false;
        QObject::connect(presenter->context(), &QOpenGLContext::aboutToBeDestroyed,
                         [this] { presenterContextGone = true; });
        second.setCentralWidget(first.takeCentralWidget());
        if (!exposed(second)) return false;
        return waitFor([&] { return presenterContextGone && presenter->context() != nullptr; }, PATIENCE_MS);
    }
    QColor onScreen(QPoint at) { return ::onScreen(*engine, at); }

    QMainWindow first;
    QMainWindow second;
    QPointer<Sequencer> engine = new Sequencer(WIDTH, HEIGHT);  // deleted before the windows
    int64_t now = 0;
    bool presenterContextGone = false;
};

// The blue of a screen image near its corner, -1 for none.
int blueOf(const QImage& image) {
    return image.isNull() ? -1 : image.pixelColor(5, 5).blue();
}

// In the first frame after a move to another window, which replaces the canvas's context, an element
// reading its engine's screen image gets the frame shown before the move.
TEST_F(OpenGLPipelineTest, FirstFrameAfterAMoveToAnotherWindowReadsTheFrameShownBefore) {
    if (!onX()) GTEST_SKIP() << "no X server: no OpenGL context";
    if (contextsShared) GTEST_SKIP() << "a move replaces no context";
    choose("-opengl");
    CanvasBetweenWindows canvas;
    Sequencer* engine = canvas.engine;
    ASSERT_NE(OpenGLSurface::of(engine), nullptr);
    std::shared_ptr<Image> picture = ImageManager::createImage(8, 8, true);  // tells of a new context
    ASSERT_TRUE(picture && picture->isAccelerated());
    // Each frame fills the canvas with blue `shade` and notes the blue it read from the screen image (-1 for
    // none).
    int shade = 40;
    std::vector<int> seen;
    engine->setRoot(element(0, 0, WIDTH, HEIGHT, [&](QPainter& c) {
        seen.push_back(blueOf(engine->getScreenImage()));
        c.fillRect(0, 0, WIDTH, HEIGHT, QColor(0, 0, shade));
        c.drawImage(100, 100, picture->getImage());
    }));
    ASSERT_TRUE(canvas.showUntil(QPoint(50, 80), QColor(0, 0, shade)));
    picture->setContentsLost(false);

    ASSERT_TRUE(canvas.move());
    seen.clear();
    shade = 120;
    ASSERT_TRUE(engine->frame(++canvas.now));
    EXPECT_TRUE(picture->contentsLost()) << "the frame after the move replaced the context";
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], 40) << "the frame shown before the move";
    ASSERT_TRUE(engine->frame(++canvas.now));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], 120);
    EXPECT_TRUE(waitFor(
        [&] { return engine->frame(++canvas.now) && canvas.onScreen(QPoint(50, 80)) == QColor(0, 0, shade); },
        PATIENCE_MS));
}

// A reader on another thread while a move to another window replaces the canvas's context, there where the
// old context's buffers are gone and the new one is not made yet, gets the frame shown before the move
// (one nobody had read yet), not an empty image.
TEST_F(OpenGLPipelineTest, ReaderOnAnotherThreadDuringTheReplacementOfAMoveGetsTheFrameShownBefore) {
    if (!onX()) GTEST_SKIP() << "no X server: no OpenGL context";
    if (contextsShared) GTEST_SKIP() << "a move replaces no context";
    choose("-opengl");
    CanvasBetweenWindows canvas;
    Sequencer* engine = canvas.engine;
    OpenGLSurface* surface = OpenGLSurface::of(engine);
    ASSERT_NE(surface, nullptr);
    int shade = 40;
    engine->setRoot(element(0, 0, WIDTH, HEIGHT,
                            [&](QPainter& c) { c.fillRect(0, 0, WIDTH, HEIGHT, QColor(0, 0, shade)); }));
    ASSERT_TRUE(canvas.showUntil(QPoint(50, 80), QColor(0, 0, shade)));
    std::vector<int> read;  // the blue of each image read during a replacement, -1 for none
    surface->setReplacementHook([&] {
        std::thread reader([&] { read.push_back(blueOf(engine->getScreenImage())); });
        reader.join();
    });

    ASSERT_TRUE(canvas.move());
    shade = 120;
    ASSERT_TRUE(engine->frame(++canvas.now));
    surface->setReplacementHook(nullptr);
    EXPECT_EQ(read, std::vector<int>{40});
    EXPECT_EQ(engine->getScreenImage().pixelColor(5, 5).blue(), 120);
}

// With OpenGL contexts shared application-wide, the canvas's context is made in the group its presenter
// joins: neither the first show nor a move to another window replaces it, so nothing is reported lost and
// the pixels drawn before the show stay.
TEST_F(OpenGLPipelineTest, WithContextsSharedApplicationWideShowingAndMovingLoseNothing) {
    if (!onX()) GTEST_SKIP() << "no X server: no OpenGL context";
    if (!contextsShared) {
        EXPECT_EQ(runCurrentTestSharingContexts(), 0) << "in a program sharing OpenGL contexts";
        return;
    }
    ASSERT_NE(QOpenGLContext::globalShareContext(), nullptr);
    choose("-opengl");
    QMainWindow first;
    QMainWindow second;
    for (QMainWindow* window : {&first, &second}) window->setGeometry(60, 60, WIDTH, HEIGHT);
    QPointer<Sequencer> engine = new Sequencer(WIDTH, HEIGHT);
    struct Drop {
        QPointer<Sequencer>& canvas;
        ~Drop() { delete canvas.data(); }
    } drop{engine};
    OpenGLSurface* surface = OpenGLSurface::of(engine);
    ASSERT_NE(surface, nullptr);
    const QColor green(30, 200, 60);
    std::shared_ptr<Image> picture = ImageManager::createImage(50, 40, true);
    ASSERT_TRUE(picture && picture->isAccelerated());
    picture->getImage().fill(green);
    // Without a fill colour, what one frame draws stays in the next ones.
    engine->setRoot(element(10, 10, 20, 20, [](QPainter& c) { c.fillRect(0, 0, 20, 20, Qt::red); }));
    int64_t now = 0;
    ASSERT_TRUE(engine->frame(++now));
    engine->setRoot(
        element(100, 20, 50, 40, [picture](QPainter& c) { c.drawImage(0, 0, picture->getImage()); }));

    first.setCentralWidget(engine);
    ASSERT_TRUE(exposed(first));
    auto shows = [&](QPoint at, QColor colour) {
        return waitFor([&] { return engine->frame(++now) && onScreen(*engine, at) == colour; }, PATIENCE_MS);
    };
    EXPECT_TRUE(shows(QPoint(120, 40), green));
    EXPECT_EQ(onScreen(*engine, QPoint(15, 15)), QColor(Qt::red));
    EXPECT_FALSE(picture->contentsLost()) << "shown in a window";

    second.setCentralWidget(first.takeCentralWidget());
    ASSERT_TRUE(exposed(second));
    picture->getImage().fill(QColor(200, 200, 30));
    EXPECT_TRUE(shows(QPoint(120, 40), QColor(200, 200, 30)));
    EXPECT_EQ(onScreen(*engine, QPoint(15, 15)), QColor(Qt::red));
    EXPECT_FALSE(picture->contentsLost()) << "moved to another window";
    EXPECT_TRUE(surface->isActive());
}

}  // namespace
