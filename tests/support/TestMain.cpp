// Test main shared by every test program: the windowing toolkit and the audio layer run headless,
// set before anything else can read them. A program started through tests/support/with-display names the
// platform it got in KAVRO_TEST_PLATFORM (xcb on a private X server, or offscreen). A test that leaves
// process-wide state changed fails (ProcessStateCheck).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "ProcessStateCheck.h"

int main(int argc, char** argv) {
    const char* platform = std::getenv("KAVRO_TEST_PLATFORM");
    setenv("QT_QPA_PLATFORM", platform != nullptr && *platform != '\0' ? platform : "offscreen", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    ::testing::InitGoogleTest(&argc, argv);
    teststate::installProcessStateCheck();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
