// TreeEvent: what a tree panel reports to its listeners: a menu press or a double click on a row.
//
// A plain record; it is not a core event and never passes through the dispatcher. It shares the row's element
// (none for a press below the last row) and points to the panel that sent it without owning it: the event is
// meant to be used during the listener call. Any thread may read it; the panel creates it on the toolkit's
// event thread.
#pragma once

#include <cstdint>
#include <string>

#include "kavro/xml/XMLNode.h"

namespace kavro::swing {

class TreePanel;

class TreeEvent {
  public:
    static constexpr int32_t MENU_TRIGGERED = 1;
    static constexpr int32_t NODE_ACCESSED = 2;
    // Defined for listeners that switch on ids; the panel never sends it.
    static constexpr int32_t NODE_EXPANDED = 3;

    TreeEvent(int32_t id, int32_t x, int32_t y, kavro::xml::XMLNodePtr source, TreePanel* panel);

    int32_t getID() const { return id; }
    int32_t getX() const { return x; }
    int32_t getY() const { return y; }
    const kavro::xml::XMLNodePtr& getSource() const { return source; }
    TreePanel* getPanel() const { return panel; }

    // "TreeEvent (id=NAME, x=.., y=.., src=ELEMENT, panel=STATE)"; an absent element or panel shows as null.
    std::string toString() const;

  private:
    int32_t id;
    int32_t x;
    int32_t y;
    kavro::xml::XMLNodePtr source;
    TreePanel* panel;
};

}  // namespace kavro::swing
