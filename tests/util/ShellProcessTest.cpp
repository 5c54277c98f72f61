#include "kavro/util/ShellProcess.h"

#include "kavro/xml/XMLNode.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <algorithm>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

using kavro::util::ProcessEvent;
using kavro::util::ProcessListener;
using kavro::util::ShellProcess;

namespace {

// The bound of the waits below: they end as soon as their condition holds, so it only keeps a test that fails
// from hanging, and it is long because a loaded machine can hold a shell or a reader thread off for seconds.
constexpr std::chrono::seconds WAIT{30};

// Records events as "STARTED:", "LINE_READ:text", "STOPPED:status" and lets the test wait for STOPPEDs.
class Recorder : public ProcessListener {
  public:
    void handleProcessEvent(const ProcessEvent& event) override {
        if (beforeRecording) beforeRecording(event);
        {
            std::lock_guard guard(lock);
            const char* name = event.getID() == ProcessEvent::STARTED   ? "STARTED:"
                               : event.getID() == ProcessEvent::STOPPED ? "STOPPED:"
                                                                        : "LINE_READ:";
            events.push_back(name + event.getData());
        }
        // Outside the lock: the hook may start a batch, whose STARTED comes back here on this thread.
        if (onStopped && event.getID() == ProcessEvent::STOPPED) onStopped(event);
        if (onEvent) onEvent(event);
        std::lock_guard guard(lock);
        if (event.getID() == ProcessEvent::STOPPED) ++stops;
        changed.notify_all();
    }
    // Waits (up to WAIT) until count batches have stopped.
    bool waitForStops(int count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, WAIT, [&] { return stops >= count; });
    }
    // Waits (up to WAIT) until the condition holds (checked whenever an event has been handled).
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, WAIT, condition);
    }
    // Waits (up to WAIT) for a LINE_READ with this text.
    bool waitForLine(const std::string& text) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, WAIT, [&] {
            return std::find(events.begin(), events.end(), "LINE_READ:" + text) != events.end();
        });
    }
    std::vector<std::string> take() {
        std::lock_guard guard(lock);
        return events;
    }
    std::function<void(const ProcessEvent&)> onStopped;
    // Called for every event, after it is recorded and outside the recorder's lock.
    std::function<void(const ProcessEvent&)> onEvent;
    // Called for every event before it is recorded (a slow listener).
    std::function<void(const ProcessEvent&)> beforeRecording;

  private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    int stops = 0;
};

using Lines = std::vector<std::string>;

class ShellProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }
    QTemporaryDir dir;
    Recorder recorder;
};

TEST_F(ShellProcessTest, BatchesRunInOrderAndStopAtTheFirstFailure) {
    struct Case {
        const char* what;
        Lines commands;
        Lines events;
    };
    const Case cases[] = {
        {"two successes",
         {"echo one", "echo two"},
         {"STARTED:", "LINE_READ:echo one\n", "LINE_READ:one", "LINE_READ:echo two\n", "LINE_READ:two",
          "STOPPED:0"}},
        {"failure stops the batch",
         {"echo a; (exit 2)", "echo never"},
         {"STARTED:", "LINE_READ:echo a; (exit 2)\n", "LINE_READ:a", "STOPPED:2"}},
        {"empty batch", {}, {"STARTED:", "STOPPED:0"}},
        {"line ends",
         {"printf 'x\\r\\ny\\rz'"},
         {"STARTED:", "LINE_READ:printf 'x\\r\\ny\\rz'\n", "LINE_READ:x", "LINE_READ:y", "LINE_READ:z",
          "STOPPED:0"}},
        {"status look-alike",
         {"echo SHELL_EXIT_CODE:abc"},
         {"STARTED:", "LINE_READ:echo SHELL_EXIT_CODE:abc\n", "LINE_READ:SHELL_EXIT_CODE:abc", "STOPPED:0"}},
        {"marker in the middle of a line is output",
         {"echo 'x SHELL_EXIT_CODE:5'; echo after", "echo second"},
         {"STARTED:", "LINE_READ:echo 'x SHELL_EXIT_CODE:5'; echo after\n", "LINE_READ:x SHELL_EXIT_CODE:5",
          "LINE_READ:after", "LINE_READ:echo second\n", "LINE_READ:second", "STOPPED:0"}},
        {"output without a final line end",
         {"printf abc", "echo next"},
         {"STARTED:", "LINE_READ:printf abc\n", "LINE_READ:abc", "LINE_READ:echo next\n", "LINE_READ:next",
          "STOPPED:0"}},
        {"empty output lines are kept",
         {"echo; echo x; printf '\\n\\n'"},
         {"STARTED:", "LINE_READ:echo; echo x; printf '\\n\\n'\n", "LINE_READ:", "LINE_READ:x",
          "LINE_READ:", "LINE_READ:", "STOPPED:0"}},
        {"an empty line ended by a lone CR before the end",
         {"printf 'a\\n\\r'"},
         {"STARTED:", "LINE_READ:printf 'a\\n\\r'\n", "LINE_READ:a", "LINE_READ:", "STOPPED:0"}},
        {"a lone CR", {"printf '\\r'"}, {"STARTED:", "LINE_READ:printf '\\r'\n", "LINE_READ:", "STOPPED:0"}},
        {"CR CR LF",
         {"printf 'a\\r\\r\\n'"},
         {"STARTED:", "LINE_READ:printf 'a\\r\\r\\n'\n", "LINE_READ:a", "LINE_READ:", "STOPPED:0"}},
        {"an empty line ended by CR LF before the end",
         {"printf 'a\\n\\r\\n'"},
         {"STARTED:", "LINE_READ:printf 'a\\n\\r\\n'\n", "LINE_READ:a", "LINE_READ:", "STOPPED:0"}},
        {"a line that begins with the marker ends the command",
         {"echo SHELL_EXIT_CODE:7", "echo never"},
         {"STARTED:", "LINE_READ:echo SHELL_EXIT_CODE:7\n", "STOPPED:7"}},
        {"a status with a plus sign is a decimal number",
         {"echo SHELL_EXIT_CODE:+5", "echo never"},
         {"STARTED:", "LINE_READ:echo SHELL_EXIT_CODE:+5\n", "STOPPED:5"}},
    };
    for (const auto& c : cases) {
        Recorder own;
        ShellProcess shell(&own);
        shell.execute(c.commands);
        ASSERT_TRUE(own.waitForStops(1)) << c.what;
        EXPECT_EQ(own.take(), c.events) << c.what;
        EXPECT_FALSE(shell.isRunning()) << c.what;
    }
}

TEST_F(ShellProcessTest, DirectoryRunsFirstAndIsQuoted) {
    ShellProcess shell(&recorder);
    const std::string plain = path("plain");
    std::filesystem::create_directory(plain);
    shell.execute(std::string("pwd"), plain);
    ASSERT_TRUE(recorder.waitForStops(1));
    EXPECT_EQ(recorder.take(), (Lines{"STARTED:", "LINE_READ:cd " + plain + "\n", "LINE_READ:pwd\n",
                                      "LINE_READ:" + plain, "STOPPED:0"}));

    // A blank and a ";" are part of the name; nothing after the ";" runs.
    const std::string odd = path("a b; touch hacked");
    std::filesystem::create_directory(odd);
    shell.execute(std::string("pwd"), odd);
    ASSERT_TRUE(recorder.waitForStops(2));
    auto events = recorder.take();
    EXPECT_EQ(events[events.size() - 2], "LINE_READ:" + odd);
    EXPECT_EQ(events.back(), "STOPPED:0");
    EXPECT_FALSE(std::filesystem::exists(path("hacked")));
    EXPECT_FALSE(std::filesystem::exists(odd + "/hacked"));

    shell.execute(std::string("pwd"), path("missing"));
    ASSERT_TRUE(recorder.waitForStops(3));
    events = recorder.take();
    EXPECT_EQ(events.back(), "STOPPED:1");
    EXPECT_NE(events[events.size() - 2], "LINE_READ:pwd\n") << "the command after a failed cd never runs";

    // The shell keeps its directory between batches; the command alone carries no directory.
    // Standard error is read on its own thread, so the failed cd's message may arrive after that batch's
    // stop.
    shell.execute(Lines{"pwd"});
    ASSERT_TRUE(recorder.waitForStops(4));
    events = recorder.take();
    EXPECT_NE(std::find(events.begin(), events.end(), "LINE_READ:" + odd), events.end());
    EXPECT_EQ(events.back(), "STOPPED:0");

    EXPECT_EQ(ShellProcess::quoteDirectory("/tmp/x-1_2.3+4"), "/tmp/x-1_2.3+4");
    EXPECT_EQ(ShellProcess::quoteDirectory("it's $(here)"), "'it'\\''s $(here)'");
    EXPECT_EQ(ShellProcess::quoteDirectory("-x"), "-- -x");
}

TEST_F(ShellProcessTest, StandardErrorLinesArrive) {
    ShellProcess shell(&recorder);
    shell.execute(Lines{"echo e 1>&2; sleep 0.2"});
    ASSERT_TRUE(recorder.waitForStops(1));
    const auto events = recorder.take();
    EXPECT_NE(std::find(events.begin(), events.end(), "LINE_READ:e"), events.end());
    EXPECT_EQ(events.front(), "STARTED:");
    EXPECT_EQ(events.back(), "STOPPED:0");
}

// Runs the function on a thread of its own; a runner that deadlocks would hang the whole test program, so a
// run that does not end in time ends the program with a message instead.
void finishesWithin(int seconds, const std::function<void()>& run, const std::string& what) {
    std::mutex guard;
    std::condition_variable changed;
    bool done = false;
    std::thread worker([&] {
        run();
        std::lock_guard lock(guard);
        done = true;
        changed.notify_all();
    });
    std::unique_lock lock(guard);
    if (!changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
        std::fprintf(stderr, "%s: still running after %d s (deadlock)\n", what.c_str(), seconds);
        std::_Exit(1);
    }
    lock.unlock();
    worker.join();
}

// Waits (up to the given seconds) until the condition holds, polling it.
bool pollFor(const std::function<bool()>& condition, int seconds = static_cast<int>(WAIT.count())) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A shell command that waits until the file exists, or its folder is gone (the test's folder is removed
// right after the test lets a background command end, which may not have looked yet), and the creation of
// the file.
std::string waitForFile(const std::string& file) {
    const std::string folder = std::filesystem::path(file).parent_path().string();
    return "while [ ! -e '" + file + "' ] && [ -d '" + folder + "' ]; do sleep 0.01; done";
}
void touch(const std::string& file) {
    std::FILE* created = std::fopen(file.c_str(), "w");
    if (created != nullptr) std::fclose(created);
}

// Both streams' lines are delivered one at a time in the order they were taken: a standard error line taken
// before the status line is delivered before the STOPPED, even when the listener is still busy with it while
// the status line is read.
TEST_F(ShellProcessTest, StoppedIsTheLastEventOfItsBatch) {
    // The standard output line without an end is longer than a pipe holds, so the error line comes while
    // the standard output reader is reading it, never while that reader is delivering.
    constexpr size_t LONG_LINE = 300'000;
    for (int run = 1; run <= 5; ++run) {
        Recorder own;
        const std::string flag = path("one-seen-" + std::to_string(run));
        // The listener holds the error line until the status line has been read (the batch has stopped).
        own.beforeRecording = [&](const ProcessEvent& event) {
            if (event.getData() != "one") return;
            touch(flag);
            EXPECT_TRUE(pollFor([&] { return !event.getSource()->isRunning(); })) << "run " << run;
        };
        ShellProcess shell(&own);
        const std::string command = "head -c " + std::to_string(LONG_LINE) +
                                    " /dev/zero | tr '\\0' x; echo one 1>&2; " + waitForFile(flag) +
                                    "; (exit 3)";
        shell.execute(Lines{command});
        ASSERT_TRUE(own.waitForStops(1));
        EXPECT_EQ(own.take(), (Lines{"STARTED:", "LINE_READ:" + command + "\n", "LINE_READ:one",
                                     "LINE_READ:" + std::string(LONG_LINE, 'x'), "STOPPED:3"}))
            << "run " << run;
    }
}

// Counts a flood of numbered standard error lines (after the standard output line "go") and notes the most
// events that were waiting for delivery at any of them. Held at "go" until a reader waits for it, or until
// more events wait than the runner keeps.
class FloodListener : public ProcessListener {
  public:
    explicit FloodListener(std::string flag) : flag(std::move(flag)) {}
    void handleProcessEvent(const ProcessEvent& event) override {
        ShellProcess* shell = event.getSource();
        mostPending = std::max(mostPending.load(), shell->getPendingEvents());
        if (event.getID() == ProcessEvent::LINE_READ && event.getData() == "go") {
            touch(flag);
            heldBack = pollFor([&] {
                return shell->getWaitingReaders() > 0 ||
                       shell->getPendingEvents() > ShellProcess::MAX_PENDING;
            });
            mostPending = std::max(mostPending.load(), shell->getPendingEvents());
            if (onHeld) onHeld();
        } else if (event.getID() == ProcessEvent::LINE_READ &&
                   event.getData().find(' ') == std::string::npos) {
            if (closing) ++afterClose;
            if (event.getData() != std::to_string(lines + 1)) ++outOfOrder;
            ++lines;
        } else if (event.getID() == ProcessEvent::STOPPED) {
            linesAtStop = lines.load();
            stopped = true;
        }
    }
    std::string flag;
    std::function<void()> onHeld;  // at "go", once held back
    std::atomic<bool> heldBack{false};
    std::atomic<size_t> mostPending{0};
    std::atomic<int> lines{0};
    std::atomic<int> outOfOrder{0};
    std::atomic<int> linesAtStop{-1};
    std::atomic<bool> stopped{false};
    std::atomic<bool> closing{false};
    std::atomic<int> afterClose{0};
};

// A shell that writes faster than its listener takes the lines waits for it: no more than MAX_PENDING
// events ever wait for delivery, and every line still arrives, in order and before the command's status.
TEST_F(ShellProcessTest, FastShellWaitsForItsListener) {
    constexpr int LINES = 1'000'000;
    FloodListener listener(path("go-seen"));
    ShellProcess shell(&listener);
    shell.execute(
        Lines{"echo go; " + waitForFile(listener.flag) + "; seq " + std::to_string(LINES) + " 1>&2"});
    ASSERT_TRUE(pollFor([&] { return listener.stopped.load(); }, 60)) << listener.lines << " lines";
    EXPECT_EQ(listener.linesAtStop, LINES) << "every line of standard error goes before the status";
    EXPECT_TRUE(listener.heldBack);
    EXPECT_LE(listener.mostPending, ShellProcess::MAX_PENDING);
    EXPECT_EQ(listener.outOfOrder, 0);
}

// Long lines are held back by their bytes: about MAX_PENDING_BYTES of text wait for delivery, not
// MAX_PENDING lines of any length.
TEST_F(ShellProcessTest, LongLinesWaitByTheirBytes) {
    constexpr int LINES = 200;
    constexpr size_t LENGTH = 65536;
    FloodListener listener(path("go-seen"));
    ShellProcess shell(&listener);
    shell.execute(Lines{"echo go; " + waitForFile(listener.flag) + "; line=$(head -c " +
                        std::to_string(LENGTH) + " /dev/zero | tr '\\0' x); for i in $(seq " +
                        std::to_string(LINES) + "); do echo \"$line\"; done 1>&2"});
    ASSERT_TRUE(pollFor([&] { return listener.stopped.load(); }, 60)) << listener.lines << " lines";
    EXPECT_EQ(listener.linesAtStop, LINES);
    EXPECT_TRUE(listener.heldBack);
    EXPECT_LE(listener.mostPending, ShellProcess::MAX_PENDING_BYTES / LENGTH + 2);
}

// close() drops the lines read but not yet delivered: none reaches the listener once closing began, and
// close returns although a backlog was waiting.
TEST_F(ShellProcessTest, CloseDropsTheLinesNotYetDelivered) {
    FloodListener listener(path("go-seen"));
    std::mutex guard;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    listener.onHeld = [&] {
        std::unique_lock lock(guard);
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    };
    auto shell = std::make_unique<ShellProcess>(&listener);
    shell->execute(Lines{"echo go; " + waitForFile(listener.flag) + "; seq 20000 1>&2"});
    {
        std::unique_lock lock(guard);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(15), [&] { return held; }));
    }
    ASSERT_TRUE(listener.heldBack);
    ASSERT_GT(shell->getPendingEvents(), 0u);
    listener.closing = true;
    std::thread closer([&] {
        finishesWithin(
            20, [&] { shell->close(); }, "close after a burst");
    });
    EXPECT_TRUE(pollFor([&] { return shell->getPendingEvents() == 0; })) << "close dropped the backlog";
    {
        std::lock_guard lock(guard);
        release = true;
        changed.notify_all();
    }
    closer.join();
    EXPECT_EQ(listener.afterClose, 0) << "lines delivered after close began";
    EXPECT_FALSE(shell->isRunning());
    finishesWithin(
        20, [&] { shell.reset(); }, "destroying a closed runner");
}

TEST_F(ShellProcessTest, BusyRunnerIgnoresAnotherBatch) {
    ShellProcess shell(&recorder);
    auto first = std::make_shared<kavro::xml::XMLNode>(std::string("first"));
    auto second = std::make_shared<kavro::xml::XMLNode>(std::string("second"));
    shell.execute(Lines{"sleep 0.3"}, first);
    EXPECT_TRUE(shell.isRunning());
    shell.execute(Lines{"echo x"}, second);
    ASSERT_TRUE(recorder.waitForStops(1));
    EXPECT_EQ(recorder.take(), (Lines{"STARTED:", "LINE_READ:sleep 0.3\n", "STOPPED:0"}));
    EXPECT_EQ(shell.getUserData(), first);
    shell.execute(std::string("true"), std::nullopt);
    ASSERT_TRUE(recorder.waitForStops(2));
    EXPECT_EQ(shell.getUserData(), nullptr);
}

TEST_F(ShellProcessTest, ListenerStartsTheNextBatchFromStopped) {
    ShellProcess shell(&recorder);
    bool again = true;
    recorder.onStopped = [&](const ProcessEvent& event) {
        EXPECT_FALSE(event.getSource()->isRunning());
        if (again) {
            again = false;
            event.getSource()->execute(Lines{"echo second"});
        }
    };
    shell.execute(Lines{"echo first"});
    ASSERT_TRUE(recorder.waitForStops(2));
    EXPECT_EQ(recorder.take(),
              (Lines{"STARTED:", "LINE_READ:echo first\n", "LINE_READ:first", "STOPPED:0",
                     "STARTED:", "LINE_READ:echo second\n", "LINE_READ:second", "STOPPED:0"}));
}

// A listener may close the runner, or start a batch, from inside any event: nothing hangs, closing ends the
// batch's events, and the shell is gone afterwards; a batch started while one runs is ignored.
TEST_F(ShellProcessTest, ListenerMayCloseOrExecuteFromAnyEvent) {
    struct Case {
        const char* what;
        Lines commands;
        std::function<bool(const ProcessEvent&)> at;
        bool close;  // else execute
        Lines events;
    };
    auto id = [](int32_t wanted) { return [wanted](const ProcessEvent& e) { return e.getID() == wanted; }; };
    auto line = [](std::string text) {
        return [text](const ProcessEvent& e) {
            return e.getID() == ProcessEvent::LINE_READ && e.getData() == text;
        };
    };
    const Case cases[] = {
        {"close from STARTED", {"echo one"}, id(ProcessEvent::STARTED), true, {"STARTED:"}},
        {"close from the command line",
         {"echo one; sleep 0.2"},
         line("echo one; sleep 0.2\n"),
         true,
         {"STARTED:", "LINE_READ:echo one; sleep 0.2\n"}},
        {"close from an output line",
         {"echo one; sleep 0.2; echo two"},
         line("one"),
         true,
         {"STARTED:", "LINE_READ:echo one; sleep 0.2; echo two\n", "LINE_READ:one"}},
        {"close from a standard error line",
         {"echo oops 1>&2; sleep 30"},
         line("oops"),
         true,
         {"STARTED:", "LINE_READ:echo oops 1>&2; sleep 30\n", "LINE_READ:oops"}},
        {"close from STOPPED",
         {"echo one"},
         id(ProcessEvent::STOPPED),
         true,
         {"STARTED:", "LINE_READ:echo one\n", "LINE_READ:one", "STOPPED:0"}},
        {"execute from STARTED",
         {"echo one"},
         id(ProcessEvent::STARTED),
         false,
         {"STARTED:", "LINE_READ:echo one\n", "LINE_READ:one", "STOPPED:0"}},
        {"execute from an output line",
         {"echo one"},
         line("one"),
         false,
         {"STARTED:", "LINE_READ:echo one\n", "LINE_READ:one", "STOPPED:0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder own;
        std::atomic<bool> acted{false};
        own.onEvent = [&](const ProcessEvent& event) {
            if (acted || !c.at(event)) return;
            if (c.close) {
                event.getSource()->close();
            } else {
                event.getSource()->execute(Lines{"echo nested"});
            }
            acted = true;
        };
        auto shell = std::make_unique<ShellProcess>(&own);
        const std::string text = shell->toString();
        const pid_t pid = std::stoi(text.substr(text.find('=') + 1));
        finishesWithin(
            20, [&] { shell->execute(c.commands); }, c.what);
        if (c.close) {
            ASSERT_TRUE(own.waitFor([&] { return acted.load(); })) << "the event never came";
            EXPECT_FALSE(shell->isRunning());
            EXPECT_NE(::kill(pid, 0), 0) << "the shell is gone and reaped";
        } else {
            ASSERT_TRUE(own.waitForStops(1));
        }
        finishesWithin(
            20, [&] { shell.reset(); }, c.what);
        EXPECT_EQ(own.take(), c.events);
    }
}

TEST_F(ShellProcessTest, ShellThatDiesEndsTheBatch) {
    ShellProcess shell(&recorder);
    shell.execute(Lines{"exit 3", "echo never"});
    ASSERT_TRUE(recorder.waitForStops(1));
    EXPECT_EQ(recorder.take().back(), "STOPPED:3");
    EXPECT_FALSE(shell.isRunning());
    // Later batches find no shell and end at once instead of hanging.
    shell.execute(Lines{"echo x"});
    ASSERT_TRUE(recorder.waitForStops(2));
    const auto events = recorder.take();
    EXPECT_EQ(events.back(), "STOPPED:-1");
    EXPECT_EQ(events[events.size() - 2], "STARTED:");
}

// When the shell itself ends the batch (exit, exec, a killed shell) no status line comes, and the end of its
// standard output may be read before its last standard error lines: they still come, all before STOPPED.
// The shell's two streams are read on two threads, so each case runs many times.
TEST_F(ShellProcessTest, ShellThatEndsTheBatchDeliversItsErrorLinesFirst) {
    struct Case {
        std::string command;
        int errorLines;  // "err", or the numbers 1 .. n
        std::string stopped;
        int runs;
    };
    const Case cases[] = {
        {"echo err 1>&2; exit 3", 0, "STOPPED:3", 60},
        {"seq 3000 1>&2; exit 7", 3000, "STOPPED:7", 10},
        {"echo err 1>&2; exec true", 0, "STOPPED:0", 10},
        {"echo err 1>&2; kill -KILL $$", 0, "STOPPED:-1", 30},
        // The last line has no line end: it is complete only at the end of the stream.
        {"printf err 1>&2; exit 4", 0, "STOPPED:4", 30},
        // A background command holds standard error open until the test lets it end, after the batch has
        // stopped: the batch ends without that stream's end, and the lines written so far still come.
        {"echo err 1>&2; { " + waitForFile(path("released")) + "; } >/dev/null & exit 5", 0, "STOPPED:5", 1},
    };
    // Lets the background command end however the test ends.
    struct Release {
        std::string flag;
        ~Release() { touch(flag); }
    } release{path("released")};
    for (const Case& c : cases) {
        Lines expected = {"STARTED:", "LINE_READ:" + c.command + "\n"};
        if (c.errorLines == 0) expected.push_back("LINE_READ:err");
        for (int i = 1; i <= c.errorLines; ++i) expected.push_back("LINE_READ:" + std::to_string(i));
        expected.push_back(c.stopped);
        int lost = 0;
        for (int run = 0; run < c.runs; ++run) {
            Recorder own;
            ShellProcess shell(&own);
            shell.execute(Lines{c.command});
            ASSERT_TRUE(own.waitForStops(1)) << c.command;
            if (own.take() != expected) ++lost;
        }
        EXPECT_EQ(lost, 0) << c.command << ": runs of " << c.runs << " that lost or misplaced error lines";
    }
}

TEST_F(ShellProcessTest, CloseEndsALongCommand) {
    auto shell = std::make_unique<ShellProcess>(&recorder);
    shell->execute(Lines{"echo going; sleep 30 & sleep 30"});
    ASSERT_TRUE(recorder.waitForLine("going"));
    const std::string text = shell->toString();
    const pid_t pid = std::stoi(text.substr(text.find('=') + 1));
    ASSERT_GT(pid, 0);
    shell->close();
    EXPECT_FALSE(shell->isRunning());
    EXPECT_NE(::kill(pid, 0), 0) << "the shell is gone and reaped";
    shell->close();
    // Later batches find no shell and end at once.
    shell->execute(Lines{"echo x"});
    ASSERT_TRUE(recorder.waitForStops(1));
    const auto events = recorder.take();
    EXPECT_EQ(Lines(events.end() - 2, events.end()), (Lines{"STARTED:", "STOPPED:-1"}));
    EXPECT_FALSE(shell->isRunning());
    shell.reset();
}

TEST_F(ShellProcessTest, MissingShellReportsAndNeverHangs) {
    ShellProcess shell(&recorder, path("no-such-shell"));
    EXPECT_EQ(recorder.take(), (Lines{"LINE_READ:Unable to initialize shell process."}));
    shell.execute(Lines{"echo x"});
    ASSERT_TRUE(recorder.waitForStops(1));
    EXPECT_EQ(recorder.take(),
              (Lines{"LINE_READ:Unable to initialize shell process.", "STARTED:", "STOPPED:-1"}));
}

TEST_F(ShellProcessTest, ShellChoiceAndEventText) {
    EXPECT_EQ(ShellProcess::getShell("Linux"), "/bin/bash");
    EXPECT_EQ(ShellProcess::getStatusEcho("Linux"), "echo SHELL_EXIT_CODE:$?");
    EXPECT_EQ(ShellProcess::getShell("Windows 10"), "cmd.exe");
    EXPECT_EQ(ShellProcess::getStatusEcho("Windows 10"), "echo SHELL_EXIT_CODE:%errorlevel%");
    EXPECT_EQ(ProcessEvent(ProcessEvent::LINE_READ, "one", nullptr).toString(),
              "ProcessEvent (id=LINE_READ, data=[one], src=[null])");
    ShellProcess shell(nullptr);
    EXPECT_EQ(ProcessEvent(ProcessEvent::STOPPED, "0", &shell)
                  .toString()
                  .rfind("ProcessEvent (id=STOPPED, data=[0], src=[ShellProcess[pid=", 0),
              0u);
}

}  // namespace
