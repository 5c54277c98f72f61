// StateMachine: a register of named states and the current one. Switching runs the old state's exit hook
// and the new state's entry hook, logs every step at the FLOOD level and reports exit, entry and change to
// the one listener, all synchronously on the caller's thread.
//
// Ownership: the machine does not own its states or its listener. States destroyed while registered remove
// themselves; states that outlive the machine are left without one. No lock: one thread at a time. Hooks
// and the listener must not switch the machine from inside a switch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kavro/util/State.h"
#include "kavro/util/StateEvent.h"
#include "kavro/util/StateListener.h"

namespace kavro::util {

class StateMachine {
  public:
    explicit StateMachine(StateListener* listener);
    ~StateMachine();
    StateMachine(const StateMachine&) = delete;
    StateMachine& operator=(const StateMachine&) = delete;

    State* getState() const { return state; }
    int32_t getStateCount() const { return static_cast<int32_t>(states.size()); }

    // Switches to the state; one that is not registered is ignored. A failing hook's exception reaches the
    // caller with the current state already switched.
    void setState(State* next);
    void setStateByName(const std::string& name);

    // Appends the state unless it is null, has no name or its name is registered already.
    void addState(State* added);
    // The removed state, or null for an index out of range.
    State* removeState(int32_t index);
    bool removeState(State* removed);
    // Empties the register; the current state stays.
    void removeAllStates();
    State* findState(const std::string& name) const;

  protected:
    void processStateEvent(const StateEvent& event);

  private:
    friend class State;
    void attach(State* member);
    void detach(State* member);
    bool isRegistered(const State* candidate) const;

    State* state = nullptr;
    std::vector<State*> states;
    StateListener* stateListener;
    // Every state built for this machine, registered or not, so that either side may go first.
    std::vector<State*> members;
};

}  // namespace kavro::util
