/*
 * Drives StateMachine through switches, registration, a failing hook and destruction in either
 * order. The hooks of RecState and the events of RecListener append to the global trace, so one
 * string comparison checks both their content and their order. Debugger output goes separately to
 * a file in a temporary directory, which log() reads back. The fixture points the Debugger's
 * shared settings at that file and clears the trace before each test, then resets the Debugger
 * afterwards.
 */
#include "kavro/util/StateMachine.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kavro/util/Debugger.h"

using kavro::util::Debugger;
using kavro::util::State;
using kavro::util::StateEvent;
using kavro::util::StateListener;
using kavro::util::StateMachine;

namespace {

// Everything a switch does, in order: hook calls (with the current state the hook sees), events and log
// lines, all in one trace.
std::string trace;

struct RecListener : StateListener {
    void handleStateEvent(const StateEvent& event) override { trace += "event " + event.toString(); }
};

std::string nameOf(const State* state) {
    return state == nullptr ? "null" : state->toString();
}

struct RecState : State {
    RecState(StateMachine& machine, const std::optional<std::string>& name) : State(machine, name) {}
    void proceed() override { trace += "proceed\n"; }
    void handleStateEntry(State* from) override {
        trace += "entry(" + nameOf(from) + ") current=" + nameOf(getStateMachine()->getState()) + "\n";
        // Throws after the trace line is written, so the trace still shows that the hook was
        // reached.
        if (throwOnEntry) throw std::runtime_error("entry failed");
    }
    void handleStateExit(State* to) override {
        trace += "exit(" + nameOf(to) + ") current=" + nameOf(getStateMachine()->getState()) + "\n";
    }
    bool throwOnEntry = false;
};

class StateMachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        logFile = dir.path().toStdString() + "/debug.log";
        Debugger::setOutputStream(logFile);
        Debugger::setDebugLevel(Debugger::FLOOD);
        trace.clear();
    }
    // Runs before dir is destroyed, so the log file is closed by the time its directory is
    // deleted.
    void TearDown() override {
        Debugger::closeOutputStream();
        Debugger::setOutputStream(std::nullopt);
        Debugger::setDebugLevel(Debugger::SILENT);
    }
    std::string log() {
        // The Debugger writes through a buffered C stream while this reads the file separately, so
        // unflushed lines would be missing from the result.
        std::fflush(Debugger::getOutputStream());
        std::ifstream in(logFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    QTemporaryDir dir;
    std::string logFile;
};

TEST_F(StateMachineTest, SwitchSequences) {
    RecListener listener;
    StateMachine machine(&listener);
    RecState a(machine, "A"), b(machine, "B");
    StateMachine other(nullptr);
    RecState stranger(other, "X");

    struct Step {
        const char* what;
        std::function<void()> action;
        const char* trace;
        const char* log;
    };
    // The steps build on each other: "B again" needs B to be current already. Both hooks see the
    // target as current, so the machine switches before it calls the exit hook. A switch to the
    // same state runs exit and entry but sends no STATE_CHANGED and logs no change line.
    const Step steps[] = {
        {"first switch", [&] { machine.setState(&a); },
         "entry(null) current=A\n"
         "event StateEvent (id=STATE_ENTERED, source=A, opposite=null)\n"
         "event StateEvent (id=STATE_CHANGED, source=null, opposite=A)\n",
         "State entering: A\nState entered: A\nState changed from null to A\n"},
        {"A to B", [&] { machine.setState(&b); },
         "exit(B) current=B\n"
         "event StateEvent (id=STATE_EXITED, source=A, opposite=B)\n"
         "entry(A) current=B\n"
         "event StateEvent (id=STATE_ENTERED, source=B, opposite=A)\n"
         "event StateEvent (id=STATE_CHANGED, source=A, opposite=B)\n",
         "State exiting: A\nState exited: A\nState entering: B\nState entered: B\nState changed from A to "
         "B\n"},
        {"B again", [&] { machine.setStateByName("B"); },
         "exit(B) current=B\n"
         "event StateEvent (id=STATE_EXITED, source=B, opposite=B)\n"
         "entry(B) current=B\n"
         "event StateEvent (id=STATE_ENTERED, source=B, opposite=B)\n",
         "State exiting: B\nState exited: B\nState entering: B\nState entered: B\n"},
        {"unregistered", [&] { machine.setState(&stranger); }, "", ""},
        {"null", [&] { machine.setState(nullptr); }, "", ""},
        {"unknown name", [&] { machine.setStateByName("nope"); }, "", ""},
    };
    for (const auto& step : steps) {
        trace.clear();
        // The log keeps growing, so each step compares only what lies past this mark. The first
        // step adds 64 characters, and the second compares from 64 further on.
        const size_t logStart = log().size();
        step.action();
        EXPECT_EQ(trace, step.trace) << step.what;
        EXPECT_EQ(log().substr(logStart), step.log) << step.what;
    }
    EXPECT_EQ(machine.getState(), &b);
}

TEST_F(StateMachineTest, Register) {
    StateMachine machine(nullptr);
    RecState first(machine, "A");
    RecState second(machine, "A");
    RecState unnamed(machine, std::nullopt);
    EXPECT_EQ(machine.getStateCount(), 1) << "a taken name or no name stays unregistered";
    EXPECT_EQ(second.getStateMachine(), &machine);
    machine.setStateByName("A");
    EXPECT_EQ(machine.getState(), &first);
    // Same machine and same name as first, yet ignored: what counts is whether this very object is
    // registered.
    machine.setState(&second);
    EXPECT_EQ(machine.getState(), &first);

    EXPECT_EQ(machine.findState("a"), nullptr);
    EXPECT_EQ(machine.findState("A"), &first);
    EXPECT_EQ(machine.removeState(-1), nullptr);
    // With one state registered the only valid index is 0; the index just past the end gives null,
    // as -1 does.
    EXPECT_EQ(machine.removeState(1), nullptr);
    EXPECT_FALSE(machine.removeState(nullptr));
    EXPECT_FALSE(machine.removeState(&second));

    RecState b(machine, "B");
    EXPECT_EQ(machine.removeState(1), &b);
    machine.addState(&b);
    machine.addState(&b);
    EXPECT_EQ(machine.getStateCount(), 2);
    EXPECT_TRUE(machine.removeState(&b));
    EXPECT_EQ(machine.getStateCount(), 1);

    machine.removeAllStates();
    EXPECT_EQ(machine.getStateCount(), 0);
    EXPECT_EQ(machine.getState(), &first) << "the current state stays";
    trace.clear();
    machine.setState(&first);
    EXPECT_EQ(trace, "") << "an unregistered current state is not re-entered";

    first.setNextState(&b);
    b.setPrevState(&first);
    EXPECT_EQ(first.getNextState(), &b);
    EXPECT_EQ(b.getPrevState(), &first);
    EXPECT_EQ(first.getPrevState(), nullptr);
}

TEST_F(StateMachineTest, FailingHookReachesCallerWithStateSwitched) {
    RecListener listener;
    StateMachine machine(&listener);
    RecState a(machine, "A"), b(machine, "B");
    machine.setState(&a);
    b.throwOnEntry = true;
    const size_t logStart = log().size();
    EXPECT_THROW(machine.setState(&b), std::runtime_error);
    // The switch is not rolled back: B became current before its entry hook threw. The entered and
    // changed lines are missing from the log because the exception leaves setState before they are
    // written.
    EXPECT_EQ(machine.getState(), &b);
    EXPECT_EQ(log().substr(logStart), "State exiting: A\nState exited: A\nState entering: B\n");
}

// The hooks run whatever the listener and debug level; only the events and log lines drop out.
TEST_F(StateMachineTest, SilentWithoutListenerAndLevel) {
    Debugger::setDebugLevel(Debugger::SILENT);
    StateMachine machine(nullptr);
    RecState a(machine, "A"), b(machine, "B");
    machine.setState(&a);
    machine.setState(&b);
    EXPECT_EQ(trace, "entry(null) current=A\nexit(B) current=B\nentry(A) current=B\n");
    EXPECT_EQ(log(), "");
}

TEST_F(StateMachineTest, EitherSideMayBeDestroyedFirst) {
    auto machine = std::make_unique<StateMachine>(nullptr);
    auto a = std::make_unique<RecState>(*machine, "A");
    RecState b(*machine, "B");
    machine->setState(a.get());
    // Destroying the current state also unregisters it and clears the current pointer, which
    // leaves only B.
    a.reset();
    EXPECT_EQ(machine->getState(), nullptr);
    EXPECT_EQ(machine->getStateCount(), 1);
    machine->setState(&b);
    // b outlives the machine here, so the machine has to clear b's pointer back to it.
    machine.reset();
    EXPECT_EQ(b.getStateMachine(), nullptr);
    EXPECT_EQ(StateEvent(7, &b, nullptr).toString(),
              "StateEvent (id=UNKNOWN_EVENT, source=B, opposite=null)\n");
}

}  // namespace
