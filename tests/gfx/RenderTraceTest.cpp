// The drawing trace ("-trace"): what the engine's canvases and the image helpers draw is counted by kind and
// written to "trace.txt" of the working directory when a frame loop ends and when the process exits.
#include "kavro/util/RenderTrace.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QPainterPath>
#include <QPolygon>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "EngineTestSupport.h"
#include "ReferenceFrame.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/RedrawEvent.h"
#include "kavro/gfx/RedrawListener.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/TracingPainter.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/Process.h"

using enginetest::CapturedDiagnostics;
using kavro::gfx::ImageManager;
using kavro::gfx::RedrawEvent;
using kavro::gfx::RedrawListener;
using kavro::gfx::Sequencer;
using kavro::gfx::TracingPainter;
using kavro::util::Debugger;
using kavro::util::Process;
using kavro::util::RenderTrace;
using namespace referenceframe;

namespace {

// Every other kind of operation once or a few times: an outlined rectangle, two lines, an ellipse, a
// polygon, a path and three points.
std::shared_ptr<Painted> otherShapes() {
    // Both forms of drawLine count under the same kind, while one drawPoints call counts once for
    // each of its three points. No picture, filled rectangle or text is drawn here, so those
    // counts come from the rest of the frame.
    return element(150, 5, 40, 40, [](QPainter& c) {
        c.setPen(QPen(Qt::white, 1));
        c.setBrush(Qt::NoBrush);
        c.drawRect(0, 0, 10, 10);
        c.drawLine(0, 20, 30, 20);
        c.drawLine(QLineF(0.5, 22.5, 30.5, 28.5));
        c.drawEllipse(QRectF(12, 2, 8, 6));
        const QPoint triangle[] = {{22, 0}, {30, 0}, {26, 8}};
        c.drawPolygon(triangle, 3);
        QPainterPath curve;
        curve.moveTo(0, 30);
        curve.cubicTo(10, 40, 20, 25, 38, 38);
        c.drawPath(curve);
        const QPointF points[] = {{35, 5}, {36, 6}, {37, 7}};
        c.drawPoints(points, 3);
    });
}

// Redraw listeners are called after a frame, so clearing the running flag there lets the loop end
// after its first one. It stays registered and does the same on the next start.
class StopAfterOneFrame : public RedrawListener {
  public:
    explicit StopAfterOneFrame(Sequencer& engine) : engine(engine) {}
    void handleRedrawEvent(const RedrawEvent&) override { engine.setRunning(false); }
    Sequencer& engine;
};

// The render settings, the counts, the exit hook and the working directory belong to the whole
// process, so each test sets them up afresh and puts them back for the tests that follow.
class RenderTraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = Debugger::getRenderSettings();
        previousDirectory = std::filesystem::current_path();
        // mkdtemp writes the name it made into this array and returns a pointer to it, so it must
        // be a writable array and not a literal. The member string copies the name before the
        // array goes.
        char pattern[] = "/tmp/kavro-trace-XXXXXX";
        directory = mkdtemp(pattern);
        std::filesystem::current_path(directory);
        // The counts are cleared before the trace goes on, so each test starts from zero.
        RenderTrace::reset();
        trace(true);
    }
    void TearDown() override {
        Debugger::setRenderSettings(saved);
        RenderTrace::reset();
        // The hook of a test may refer to that test's locals, so it must not outlive the test.
        Process::setExitHook(nullptr);
        // The working directory is left before the folder is deleted, so that the process does not
        // stay in one that is gone.
        std::filesystem::current_path(previousDirectory);
        std::filesystem::remove_all(directory);
    }

    // Switches the trace on as a program does, or back to the settings found at the start.
    void trace(bool on) {
        if (!on) {
            Debugger::setRenderSettings(saved);
            return;
        }
        // The switch goes through the argument check, so the tests cover the way from the command
        // line to the counting as well.
        const std::vector<std::string> arguments = {"-trace"};
        Debugger::checkArguments(&arguments);
    }

    static std::string contents(const std::string& name) {
        std::ifstream in(name);
        // A missing file gives a text of its own, which tells it apart from a file that exists but
        // is empty.
        if (!in) return "(no file)";
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // Polls, bounded, for "trace.txt" of the working directory to hold the text.
    static bool traceBecomes(const std::string& text) {
        // At most 1000 tries with 5 ms between them, about five seconds. A file that is missing or
        // only partly written does not match and is read again, so the test does not depend on the
        // trace being complete when start() returns.
        for (int i = 0; i < 1000; ++i) {
            if (contents("trace.txt") == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    Debugger::RenderSettings saved;
    std::filesystem::path previousDirectory;
    std::string directory;
};

TEST_F(RenderTraceTest, EachStopOfTheEngineWritesTheCountsSoFar) {
    Sequencer engine(WIDTH, HEIGHT);
    engine.setFillColor(FILL);
    auto root = scene(false);
    root->addChild(otherShapes());
    engine.setRoot(root);
    StopAfterOneFrame stopper(engine);
    engine.addRedrawListener(&stopper);
    // Nothing is written before the engine stops.
    EXPECT_EQ(contents("trace.txt"), "(no file)");

    engine.start();
    // The shapes added above give the rectangle, the lines, the ellipse, the polygon, the path and
    // the three pixels; images, fills and text come from the reference scene.
    const std::string once =
        "drawImage 3\nfillRect 2\ndrawRect 1\ndrawLine 2\ndrawEllipse 1\ndrawPolygon 1\ndrawPath 1\n"
        "drawText 1\nwritePixel 3\n";
    EXPECT_TRUE(traceBecomes(once)) << contents("trace.txt");

    engine.start();
    // Every count is doubled and not the same again: a stop writes the totals but does not reset
    // them.
    const std::string twice =
        "drawImage 6\nfillRect 4\ndrawRect 2\ndrawLine 4\ndrawEllipse 2\ndrawPolygon 2\ndrawPath 2\n"
        "drawText 2\nwritePixel 6\n";
    EXPECT_TRUE(traceBecomes(twice)) << contents("trace.txt");
}

// The counting painter hands every operation over with the painter's whole state: the frame is the same
// pixel for pixel, with clipping, saved states, a clear and antialiased shapes in it.
TEST_F(RenderTraceTest, CountingDoesNotChangeWhatIsDrawn) {
    // Engine and scene are built anew for each picture, so the trace setting is the only thing
    // that differs between the two. The frame is asked for directly, without running the loop.
    auto frame = [this](bool traced) {
        trace(traced);
        Sequencer engine(WIDTH, HEIGHT);
        engine.setFillColor(FILL);
        auto root = scene(true);
        root->addChild(otherShapes());
        root->addChild(element(5, 60, 40, 50, [](QPainter& c) {
            c.save();
            // The clip is set before the rotation and so stays an upright square, while the fill
            // is turned inside it. A painter that passed on only part of its state would lose the
            // clip, the angle or the blending.
            c.setClipRect(5, 5, 20, 20);
            c.rotate(10);
            c.fillRect(0, 0, 40, 40, QColor(10, 200, 200, 128));
            c.restore();
            ImageManager::clearGraphicsSurface(&c, 2, 30, 10, 10);
            c.setCompositionMode(QPainter::CompositionMode_Plus);
            c.setBrush(QColor(90, 0, 0));
            c.setPen(Qt::NoPen);
            c.drawEllipse(QRectF(10.5, 30.25, 25, 15));
        }));
        engine.setRoot(root);
        EXPECT_TRUE(engine.frame(1));
        return engine.getScreenImage();
    };
    // The picture without the trace comes first, so its count can be checked against zero; the
    // three images counted afterwards then belong to the second picture alone.
    const QImage plain = frame(false);
    EXPECT_EQ(RenderTrace::getCount(RenderTrace::IMAGE), 0) << "nothing is counted with the trace off";
    const QImage traced = frame(true);
    EXPECT_EQ(RenderTrace::getCount(RenderTrace::IMAGE), 3);
    // Two null images compare equal, so without this check a frame that gave no picture at all
    // would pass.
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(traced, plain);
}

TEST_F(RenderTraceTest, ImagesPaintedByTheHelpersAreCounted) {
    const auto source = ImageManager::createImage(4, 4);
    // One row names an operation, the kind it must be counted under and how often it counts.
    struct Case {
        const char* what;
        std::function<void()> paint;
        RenderTrace::Kind kind;
        int64_t count;
    };
    // In the hex row only two of the three entries count as pixels; the x, which is no hex number,
    // is not drawn.
    const std::vector<Case> cases = {
        {"alphaImage", [&] { ImageManager::alphaImage(source.get(), 0.5); }, RenderTrace::IMAGE, 1},
        {"scaleImage", [&] { ImageManager::scaleImage(source.get(), 2.0); }, RenderTrace::IMAGE, 1},
        {"rotateImage", [&] { ImageManager::rotateImage(source.get(), 30.0); }, RenderTrace::IMAGE, 1},
        {"transformImage", [&] { ImageManager::transformImage(source.get(), 1.5, 0.5, 45.0); },
         RenderTrace::IMAGE, 1},
        {"hexStringToImage", [] { ImageManager::hexStringToImage("FF000080,00FF00FF,x", 3, 1); },
         RenderTrace::PIXEL, 2},
        {"painter on an image",
         [&] {
             TracingPainter painter(&source->getImage());
             painter.fillRect(0, 0, 2, 2, Qt::red);
         },
         RenderTrace::FILL_RECT, 1},
    };
    for (const Case& c : cases) {
        for (bool on : {false, true}) {
            trace(on);
            // Reset just before painting, so nothing from an earlier row or from the switching is
            // counted.
            RenderTrace::reset();
            c.paint();
            EXPECT_EQ(RenderTrace::getCount(c.kind), on ? c.count : 0) << c.what << (on ? " traced" : "");
            // The sum over all kinds must equal the one expected count. This catches an operation
            // that is also counted under a second kind, which the check above would miss.
            int64_t all = 0;
            for (int kind = 0; kind < RenderTrace::KINDS; ++kind) {
                all += RenderTrace::getCount(static_cast<RenderTrace::Kind>(kind));
            }
            EXPECT_EQ(all, on ? c.count : 0) << c.what << ": other kinds counted";
        }
    }
}

TEST_F(RenderTraceTest, ProcessExitWritesTheTraceOnlyWhileItIsOn) {
    int status = -1;
    // With a hook set, exit() hands it the code and comes back, so the test can go on after it.
    Process::setExitHook([&status](int code) { status = code; });
    // Counted straight into the trace. The two stay through switching off and on again, since only
    // reset() clears them, and turn up in the file at the end.
    RenderTrace::count(RenderTrace::TEXT, 2);
    trace(false);
    Process::exit(3);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(contents("trace.txt"), "(no file)");
    trace(true);
    Process::exit(4);
    EXPECT_EQ(status, 4);
    // Kinds that were never drawn are written too, with a zero, so the file has the same lines
    // each time.
    EXPECT_EQ(contents("trace.txt"),
              "drawImage 0\nfillRect 0\ndrawRect 0\ndrawLine 0\ndrawEllipse 0\ndrawPolygon 0\ndrawPath 0\n"
              "drawText 2\nwritePixel 0\n");
}

TEST_F(RenderTraceTest, UnwritableTraceFileIsReportedAndNothingElseHappens) {
    CapturedDiagnostics diagnostics(Debugger::DEBUG);
    // A folder of that name keeps the file from being put in place, whatever rights the user has.
    std::filesystem::create_directory("trace.txt");  // a folder where the file should go
    RenderTrace::count(RenderTrace::LINE);
    RenderTrace::write();
    EXPECT_EQ(diagnostics.count("RenderTrace.write: Can't write trace.txt"), 1) << diagnostics.text();
    EXPECT_TRUE(std::filesystem::is_directory("trace.txt"));
    // The failed write must not leave its partial file behind either.
    EXPECT_FALSE(std::filesystem::exists("trace.txt.part"));
}

}  // namespace
