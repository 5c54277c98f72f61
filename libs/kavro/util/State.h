// State: one named state of a StateMachine. Applications derive their states from it and implement the
// three hooks; the machine calls the entry and exit hooks on every switch and never calls proceed().
//
// Ownership: the application owns its states; a state registers itself with its machine on construction
// and, when destroyed first, unregisters itself again (clearing the machine's current state if it was that
// state). A machine destroyed first leaves its states without a machine. The previous and next links are
// free for the application and not owned. One thread at a time, the machine's caller.
#pragma once

#include <optional>
#include <string>

namespace kavro::util {

class StateMachine;

class State {
  public:
    // Registers the state with the machine; a name that is taken already leaves the state unregistered.
    State(StateMachine& machine, const std::optional<std::string>& name);
    virtual ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The name ("null" for a state without one).
    std::string toString() const;

    StateMachine* getStateMachine() const { return stateMachine; }
    State* getPrevState() const { return prevState; }
    State* getNextState() const { return nextState; }
    const std::optional<std::string>& getName() const { return name; }
    void setPrevState(State* state) { prevState = state; }
    void setNextState(State* state) { nextState = state; }

    virtual void proceed() = 0;
    // from: the state switched away from, or null on the first switch. Hooks must not switch the machine.
    virtual void handleStateEntry(State* from) = 0;
    // to: the state being switched to.
    virtual void handleStateExit(State* to) = 0;

  private:
    friend class StateMachine;

    StateMachine* stateMachine;
    State* prevState = nullptr;
    State* nextState = nullptr;
    std::optional<std::string> name;
};

}  // namespace kavro::util
