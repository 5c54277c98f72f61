/*
 * Exercises how Process::exit ends a program, both with an exit hook in place and for real. Events
 * carrying a lambda take the call onto an EventDispatcher's thread, where exit has to work
 * although that thread is itself still running. With a hook the status is handed over and the test
 * lives on; without one the process ends, so those cases run in death-test children that are
 * judged by exit status and stderr.
 */
#include "kavro/util/Process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "EventTestSupport.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/EventDispatcher.h"

using eventtest::DebugCapture;
using eventtest::waitUntil;
using kavro::util::Debugger;
using kavro::util::Event;
using kavro::util::EventDispatcher;
using kavro::util::EventListener;
using kavro::util::Process;

namespace {

// An event that runs a function on the dispatcher thread.
class CallEvent : public Event {
  public:
    CallEvent(EventListener* target, std::function<void()> call)
        : Event(1, nullptr, target, 0), call(std::move(call)) {}

  protected:
    void deliver() const override { call(); }

  private:
    const std::function<void()> call;
};

class AnyListener : public EventListener {};

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // The hook is process-wide and its lambda holds references to a test's locals, so it must not
    // outlive the test.
    void TearDown() override { Process::setExitHook(nullptr); }
};

TEST_F(ProcessTest, HookReceivesTheStatusOnTheDispatcherThread) {
    std::atomic<int> status{-1};
    std::atomic<bool> onDispatcherThread{false};
    EventDispatcher dispatcher;
    Process::setExitHook([&](int code) {
        // Stored before the status, because the waiting test reads it as soon as the status is no
        // longer -1.
        onDispatcherThread = dispatcher.isCurrentThread();
        status = code;
    });
    AnyListener target;
    dispatcher.addEvent(std::make_shared<CallEvent>(&target, [] { Process::exit(3); }));
    ASSERT_TRUE(waitUntil([&] { return status != -1; }));
    EXPECT_EQ(status.load(), 3);
    EXPECT_TRUE(onDispatcherThread.load());
}

TEST_F(ProcessTest, ExitFlushesTheDiagnosticFileAndEndsWithTheStatus) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child is a fork, so it writes to this test's file
    DebugCapture capture(Debugger::DEBUG);
    EXPECT_EXIT(
        {
            Debugger::setOutputStream(capture.path());
            Debugger::print("last words", Debugger::ERROR);
            std::fputs("unterminated", stderr);
            Process::exit(7);
        },
        ::testing::ExitedWithCode(7), "unterminated");
    EXPECT_EQ(capture.text(), "last words");
}

TEST_F(ProcessTest, ExitFromAListenerEndsTheProcessWithoutJoiningTheDispatcher) {
    // Status 99 would show that join() had returned; the expected 5 can come only from the
    // listener's exit.
    EXPECT_EXIT(
        {
            auto dispatcher = std::make_unique<EventDispatcher>();
            AnyListener target;
            dispatcher->addEvent(std::make_shared<CallEvent>(&target, [] { Process::exit(5); }));
            dispatcher->join();  // never returns: the listener ends the process first
            std::_Exit(99);
        },
        ::testing::ExitedWithCode(5), "");
}

}  // namespace
