/*
 * Points the process-wide Debugger at a temporary file, runs its calls at chosen levels and
 * compares the file's text with what should have been written. A test sets a level, prints, then
 * reads everything back through written(). Level, base path and output stream outlive a single
 * test, so the fixture opens a fresh file before each one and resets all three afterwards. The
 * last test covers the rendering switches, which the fixture leaves alone, so it saves and
 * restores them itself.
 */
#include "kavro/util/Debugger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#include <unistd.h>

#include "kavro/util/RenderTrace.h"

using kavro::util::Debugger;
using kavro::util::RenderTrace;

namespace {

class DebuggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time in separate
        // processes from sharing an out.txt.
        dir_ = std::filesystem::temp_directory_path() /
               ("debugger-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        file_ = (dir_ / "out.txt").string();
        Debugger::setOutputStream(file_);
    }
    void TearDown() override {
        // Closing comes before remove_all, so that the directory is not deleted under a file still
        // in use.
        Debugger::closeOutputStream();
        Debugger::setDebugLevel(Debugger::SILENT);
        Debugger::setBasePath(std::nullopt);
        std::filesystem::remove_all(dir_);
    }
    // Returns all the text since the file was last opened by setOutputStream. The Debugger writes
    // through a buffered C stream while this reads the file separately, so without the flush
    // recent output could be missing.
    std::string written() {
        std::fflush(Debugger::getOutputStream());
        std::ifstream in(file_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_;
    std::string file_;
};

TEST_F(DebuggerTest, LevelRule) {
    struct Case {
        int current;
        int message;
        bool shown;
    };
    // Lower message numbers are more detailed: DEBUG shows 2 but not 1, and ERROR shows 3 and even
    // 4 but not 2. Numbers below 1 stay hidden even at FLOOD, and SILENT hides even 3.
    const Case cases[] = {
        {Debugger::SILENT, 1, false}, {Debugger::SILENT, 3, false}, {Debugger::ERROR, 3, true},
        {Debugger::ERROR, 2, false},  {Debugger::FLOOD, 1, true},   {Debugger::FLOOD, 3, true},
        {Debugger::DEBUG, 1, false},  {Debugger::DEBUG, 2, true},   {Debugger::FLOOD, 0, false},
        {Debugger::FLOOD, -1, false}, {Debugger::ERROR, 4, true},
    };
    for (const Case& c : cases) {
        Debugger::setDebugLevel(c.current);
        EXPECT_EQ(Debugger::isShown(c.message), c.shown) << c.current << " " << c.message;
    }
}

TEST_F(DebuggerTest, LinesAndNull) {
    Debugger::setDebugLevel(Debugger::FLOOD);
    Debugger::println("first", Debugger::FLOOD);
    // Print adds no line end, so the absent text of the next call lands on the same line, as "no
    // endnull".
    Debugger::print("no end", Debugger::DEBUG);
    Debugger::println(std::optional<std::string>(), Debugger::ERROR);
    Debugger::println("level-less at FLOOD is not written");
    Debugger::setDebugLevel(Debugger::ERROR);
    Debugger::println("level-less at ERROR");
    Debugger::println("hidden", Debugger::DEBUG);
    EXPECT_EQ(written(), "first\nno endnull\nlevel-less at ERROR\n");
}

// An absent text in any form is written as "null", never read through a null pointer.
TEST_F(DebuggerTest, AbsentCharacterTextsAreWrittenAsNull) {
    const char* absent = nullptr;
    Debugger::setDebugLevel(Debugger::ERROR);
    // The first four calls give "null\n", "null", "null\n" and "null"; the fifth is hidden because
    // DEBUG is below the current ERROR level.
    Debugger::println(absent, Debugger::ERROR);
    Debugger::print(absent, Debugger::ERROR);
    Debugger::println(absent);
    Debugger::print(absent);
    Debugger::println(absent, Debugger::DEBUG);
    EXPECT_EQ(written(), "null\nnullnull\nnull");
}

TEST_F(DebuggerTest, LevelOutsideRangeIgnored) {
    Debugger::setDebugLevel(Debugger::DEBUG);
    // Values on both sides of the range must leave the earlier DEBUG in place rather than be
    // clamped to the nearest level.
    Debugger::setDebugLevel(4);
    Debugger::setDebugLevel(-1);
    EXPECT_EQ(Debugger::getDebugLevel(), Debugger::DEBUG);
}

TEST_F(DebuggerTest, BasePath) {
    struct Case {
        std::optional<std::string> base;
        std::string full;
    };
    // A separator is added only when the base lacks one, so "data" and "data/" give the same path.
    // Without a base the path comes back unchanged.
    const Case cases[] = {
        {"data", "data/maps/a"}, {"data/", "data/maps/a"}, {"", "maps/a"}, {std::nullopt, "maps/a"}};
    for (const Case& c : cases) {
        Debugger::setBasePath(c.base);
        EXPECT_EQ(Debugger::getFullPath("maps/a"), c.full);
    }
}

TEST_F(DebuggerTest, UnopenableOutputFallsBackToStandardOutput) {
    // The directory "missing" is never created, so opening a file in it fails.
    Debugger::setOutputStream((dir_ / "missing" / "out.txt").string());
    EXPECT_EQ(Debugger::getOutputStream(), stdout);
}

TEST_F(DebuggerTest, StackTraceStartsWithKindAndMessage) {
    Debugger::setDebugLevel(Debugger::DEBUG);
    Debugger::printStackTrace(std::runtime_error("broken"), Debugger::DEBUG);
    const std::string text = written();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The frames after it depend on the build, so only the final line end is checked.
    EXPECT_EQ(text.rfind("std::runtime_error: broken\n", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
}

// A stream buffer that reports a failure from inside the standard library's output code, so that the trace
// runs through frames of a shared library whose symbols carry C++ names.
class TracingBuffer : public std::streambuf {
  protected:
    // Called by the stream's write(), so that function is still on the stack when the trace is
    // taken. Returning the full count tells the stream that everything was written.
    std::streamsize xsputn(const char*, std::streamsize count) override {
        Debugger::printStackTrace(std::runtime_error("inside"), Debugger::ERROR);
        return count;
    }
};

TEST_F(DebuggerTest, StackTraceFramesAreDemangled) {
    Debugger::setDebugLevel(Debugger::ERROR);
    TracingBuffer buffer;
    std::ostream out(&buffer);
    out.write("x", 1);
    const std::string text = written();
    EXPECT_EQ(text.rfind("std::runtime_error: inside\n", 0), 0u) << text;
    // A demangled frame shows the readable signature followed by its offset. The class name is
    // left out of the search because the library may spell it in different ways.
    EXPECT_NE(text.find("::write(char const*, long)+0x"), std::string::npos) << text;
    EXPECT_EQ(text.find("(_Z"), std::string::npos) << "a mangled name is left:\n" << text;
}

// Level-less forms write only at ERROR; the level form of a trace follows the level rule and adds no line end
// of its own, the level-less one adds one (it is written with the level-less println).
TEST_F(DebuggerTest, StackTraceAndLevelLessFormsFollowTheirRules) {
    struct Case {
        int current;
        std::function<void()> write;
        bool shown;
        bool extraLineEnd;
    };
    const std::runtime_error failure("broken");
    const Case cases[] = {
        {Debugger::FLOOD, [&] { Debugger::printStackTrace(failure, Debugger::FLOOD); }, true, false},
        {Debugger::DEBUG, [&] { Debugger::printStackTrace(failure, Debugger::FLOOD); }, false, false},
        {Debugger::SILENT, [&] { Debugger::printStackTrace(failure, Debugger::ERROR); }, false, false},
        {Debugger::ERROR, [&] { Debugger::printStackTrace(failure); }, true, true},
        {Debugger::DEBUG, [&] { Debugger::printStackTrace(failure); }, false, false},
        {Debugger::FLOOD, [&] { Debugger::printStackTrace(failure); }, false, false},
        {Debugger::DEBUG, [] { Debugger::print("x"); }, false, false},
        {Debugger::DEBUG, [] { Debugger::println("x"); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        // Reopening per row means the text read below comes from that row's call alone.
        Debugger::setOutputStream(file_);  // empties the file
        Debugger::setDebugLevel(c.current);
        c.write();
        const std::string text = written();
        if (!c.shown) {
            EXPECT_EQ(text, "");
            // A hidden row has no text for the checks below to look at.
            continue;
        }
        EXPECT_EQ(text.rfind("std::runtime_error: broken\n", 0), 0u) << text;
        // The trace itself ends in one "\n"; the level-less form adds another, giving "\n\n". The
        // size test comes first because size() - 2 would wrap around on a shorter text.
        EXPECT_EQ(text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0, c.extraLineEnd) << text;
    }
    Debugger::setOutputStream(file_);
    Debugger::setDebugLevel(Debugger::ERROR);
    Debugger::print("level-less ");
    Debugger::println("at ERROR");
    EXPECT_EQ(written(), "level-less at ERROR\n");
}

TEST_F(DebuggerTest, RenderingSwitchesLastWins) {
    // Taken before checkArguments changes anything. The checks in between are EXPECTs, which do
    // not leave the test when they fail, so the restoring call is still reached.
    const Debugger::RenderSettings before = Debugger::getRenderSettings();
    EXPECT_FALSE(Debugger::getRenderSettings().trace);
    // "-xrender" comes after "-opengl" and so switches it off again, while the unknown "x" between
    // them has no effect. "-trace" names no file, hence the default "trace.txt" expected below.
    const std::vector<std::string> args = {"-opengl", "x", "-xrender", "-trace"};
    Debugger::checkArguments(&args);
    // A null list must leave the settings from the call before as they are.
    Debugger::checkArguments(nullptr);
    EXPECT_TRUE(Debugger::getRenderSettings().xrender);
    EXPECT_FALSE(Debugger::getRenderSettings().opengl);
    EXPECT_TRUE(Debugger::getRenderSettings().trace);
    EXPECT_EQ(Debugger::getRenderSettings().traceFile, "trace.txt");
    EXPECT_TRUE(RenderTrace::isOn());
    // The switches are process-wide: later tests start from the settings found.
    Debugger::setRenderSettings(before);
    EXPECT_FALSE(Debugger::getRenderSettings().trace);
    EXPECT_FALSE(RenderTrace::isOn());
}

}  // namespace
