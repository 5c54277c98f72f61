// ProcessStateCheck: fails a test that leaves process-wide state changed, so every test program passes run
// whole in one process in any order. It notes the library's settings (diagnostic level, output stream, base
// path, packed flag, rendering switches, socket block size, whether the wall clock is the real one, the
// random source, the identifiers' pause and whether the last identifier issued lies ahead of the real
// clock, the number of cached images, the image validator, the file batch's disk, gate and release gate, the
// hosted file service, and in programs that link the widgets the sound observer) and the process's own
// (environment, working directory, file mode mask, open-file limit, standard output and error). Noted before
// each test and compared after it, its fixture's TearDown included; noted again before a test suite's
// SetUpTestSuite and compared after its TearDownTestSuite, so that state a suite's own set-up changes is
// checked too.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace teststate {

// Appends the check to the listeners of the test program; call after InitGoogleTest.
void installProcessStateCheck();
// Adds an item to every snapshot: its name and how to read its value as text. For state of a library that
// only some programs link; call before the tests run (a static initializer of a file of that program).
void addProcessStateItem(std::string name, std::function<std::string()> read);

}  // namespace teststate
