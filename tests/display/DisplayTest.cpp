// The display harness itself: a window shown on the test's display is exposed and, on a real X server,
// what it paints can be read back from the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <string>

#include "DisplayWait.h"

// The leak checker of the address sanitizer finds the thread-local blocks of libraries loaded at run time
// (the OpenGL driver's) as they are handed out; the size of one it cannot identify is read from the memory
// just in front of it, and under some heap layouts that reads garbage and the checker itself crashes when
// the program ends ("Tracer caught signal 11"). The display programs leave those blocks out of the scan.
// ASAN_OPTIONS can still set it.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

namespace {

using displaytest::waitFor;

TEST(DisplayTest, WindowIsShownOnThePlatformTheHarnessChose) {
    const char* expected = std::getenv("KAVRO_TEST_PLATFORM");
    ASSERT_NE(expected, nullptr) << "run through tests/support/with-display";
    EXPECT_EQ(QGuiApplication::platformName().toStdString(), std::string(expected));

    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    window.setPalette(palette);
    window.setGeometry(40, 40, 160, 120);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000));

    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X server: nothing to grab";
    QScreen* screen = window.screen();
    ASSERT_NE(screen, nullptr);
    bool painted = waitFor(
        [&] {
            QPoint centre = window.mapToGlobal(QPoint(80, 60));
            QImage shot = screen->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage();
            return !shot.isNull() && shot.pixelColor(0, 0) == QColor(10, 200, 30);
        },
        5000);
    EXPECT_TRUE(painted) << "the window's colour never reached the screen";
}

}  // namespace
