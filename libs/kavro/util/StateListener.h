// StateListener: receives the StateEvents of a StateMachine, synchronously on the thread that switches the
// machine. The machine does not own its listener.
#pragma once

#include "kavro/util/StateEvent.h"

namespace kavro::util {

class StateListener {
  public:
    virtual ~StateListener() = default;
    virtual void handleStateEvent(const StateEvent& event) = 0;
};

}  // namespace kavro::util
