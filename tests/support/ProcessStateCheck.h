// ProcessStateCheck: fails a test that leaves process-wide state changed, so every test program passes run
// whole in one process in any order. Before each test it notes the library's settings (diagnostic level,
// output stream, base path, packed flag, wall clock, socket block size) and the process's own (environment,
// working directory, file mode mask, open-file limit, standard output and error); after the test, its
// fixture's TearDown included, every one must be as it was.
#pragma once

#include <gtest/gtest.h>

namespace teststate {

// Appends the check to the listeners of the test program; call after InitGoogleTest.
void installProcessStateCheck();

}  // namespace teststate
