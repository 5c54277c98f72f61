// TreeListener: receiver of a tree panel's context-menu and double-click reports.
//
// A panel keeps plain pointers to its listeners and does not own them: a listener must stay alive while it is
// registered. handleTreeEvent is called synchronously on the toolkit's event thread, from the panel's mouse
// handling.
#pragma once

#include "kavro/swing/TreeEvent.h"

namespace kavro::swing {

class TreeListener {
  public:
    virtual ~TreeListener() = default;

    virtual void handleTreeEvent(const TreeEvent& event) = 0;

  protected:
    TreeListener() = default;
    TreeListener(const TreeListener&) = default;
    TreeListener& operator=(const TreeListener&) = default;
};

}  // namespace kavro::swing
