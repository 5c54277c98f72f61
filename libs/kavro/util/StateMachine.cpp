/*
 * Runs state switches over two lists: states holds the named ones that can be switched to, members
 * the ones whose back pointer must be cleared if the machine goes first. Both switching calls end
 * in setState, which moves the current pointer and then runs hooks and listener calls in a fixed
 * order.
 */
#include "kavro/util/StateMachine.h"

#include <algorithm>

#include "kavro/util/Debugger.h"

namespace kavro::util {

namespace {

void log(const char* what, const State* state) {
    if (!Debugger::isShown(Debugger::FLOOD)) return;
    Debugger::println(std::string(what) + state->toString(), Debugger::FLOOD);
}

}  // namespace

StateMachine::StateMachine(StateListener* listener) : stateListener(listener) {}

StateMachine::~StateMachine() {
    // Otherwise a state that outlives the machine would call detach on a destroyed object.
    for (State* member : members) member->stateMachine = nullptr;
}

void StateMachine::attach(State* member) {
    members.push_back(member);
}

void StateMachine::detach(State* member) {
    std::erase(members, member);
    std::erase(states, member);
    if (state == member) state = nullptr;
}

bool StateMachine::isRegistered(const State* candidate) const {
    return candidate != nullptr && std::find(states.begin(), states.end(), candidate) != states.end();
}

void StateMachine::setState(State* next) {
    if (!isRegistered(next)) return;
    if (next != state) {
        State* old = state;
        // Moved before the hooks run, so getState() already returns next inside handleStateExit;
        // the old state is passed on only as an argument.
        state = next;
        if (old != nullptr) {
            log("State exiting: ", old);
            old->handleStateExit(next);
            log("State exited: ", old);
            processStateEvent(StateEvent(StateEvent::STATE_EXITED, old, next));
        }
        log("State entering: ", next);
        next->handleStateEntry(old);
        log("State entered: ", next);
        processStateEvent(StateEvent(StateEvent::STATE_ENTERED, next, old));
        // A first switch to A sends ENTERED (A, null) and CHANGED (null, A), with no EXITED before
        // them.
        processStateEvent(StateEvent(StateEvent::STATE_CHANGED, old, next));
        if (Debugger::isShown(Debugger::FLOOD)) {
            Debugger::println("State changed from " +
                                  (old == nullptr ? std::string("null") : old->toString()) + " to " +
                                  next->toString(),
                              Debugger::FLOOD);
        }
        return;
    }
    // Switching to the current state leaves and re-enters it, with the state as its own opposite
    // and no STATE_CHANGED.
    log("State exiting: ", next);
    next->handleStateExit(next);
    log("State exited: ", next);
    processStateEvent(StateEvent(StateEvent::STATE_EXITED, next, next));
    log("State entering: ", next);
    next->handleStateEntry(next);
    log("State entered: ", next);
    processStateEvent(StateEvent(StateEvent::STATE_ENTERED, next, next));
}

void StateMachine::setStateByName(const std::string& name) {
    if (State* found = findState(name)) setState(found);
}

void StateMachine::addState(State* added) {
    // The first holder of a name keeps it, which also stops the same state from being listed
    // twice.
    if (added == nullptr || !added->getName().has_value() || findState(*added->getName()) != nullptr) return;
    states.push_back(added);
}

State* StateMachine::removeState(int32_t index) {
    if (index < 0 || index >= getStateCount()) return nullptr;
    State* removed = states[static_cast<size_t>(index)];
    states.erase(states.begin() + index);
    // Still in members and, if it was current, still current; setState ignores it until it is
    // added again.
    return removed;
}

bool StateMachine::removeState(State* removed) {
    if (removed == nullptr) return false;
    auto found = std::find(states.begin(), states.end(), removed);
    if (found == states.end()) return false;
    states.erase(found);
    return true;
}

void StateMachine::removeAllStates() {
    states.clear();
}

State* StateMachine::findState(const std::string& name) const {
    for (State* candidate : states) {
        if (candidate->getName() == name) return candidate;
    }
    return nullptr;
}

void StateMachine::processStateEvent(const StateEvent& event) {
    if (stateListener != nullptr) stateListener->handleStateEvent(event);
}

}  // namespace kavro::util
