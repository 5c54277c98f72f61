/*
 * Ties a state's lifetime to its machine: the constructor attaches the state before trying to
 * register its name, and the destructor detaches it.
 */
#include "kavro/util/State.h"

#include <utility>

#include "kavro/util/StateMachine.h"

namespace kavro::util {

State::State(StateMachine& machine, const std::optional<std::string>& name)
    : stateMachine(&machine), name(name) {
    machine.attach(this);
    machine.addState(this);
}

State::~State() {
    if (stateMachine != nullptr) stateMachine->detach(this);
}

std::string State::toString() const {
    return name.value_or("null");
}

}  // namespace kavro::util
