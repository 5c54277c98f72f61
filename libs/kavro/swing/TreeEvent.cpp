/*
 * Stores what the panel hands over and renders it as one line of text, with the id turned into a
 * name by a fixed switch; an id outside the three known ones prints as UNKNOWN_EVENT.
 */
#include "kavro/swing/TreeEvent.h"

#include <utility>

#include "kavro/swing/TreePanel.h"

namespace kavro::swing {

namespace {

const char* idName(int32_t id) {
    switch (id) {
        case TreeEvent::MENU_TRIGGERED:
            return "MENU_TRIGGERED";
        case TreeEvent::NODE_ACCESSED:
            return "NODE_ACCESSED";
        case TreeEvent::NODE_EXPANDED:
            return "NODE_EXPANDED";
        default:
            return "UNKNOWN_EVENT";
    }
}

}  // namespace

// Takes its own share of the element; the panel pointer is stored as given and may be null.
TreeEvent::TreeEvent(int32_t id, int32_t x, int32_t y, kavro::xml::XMLNodePtr source, TreePanel* panel)
    : id(id), x(x), y(y), source(std::move(source)), panel(panel) {}

std::string TreeEvent::toString() const {
    std::string text = "TreeEvent (id=";
    text += idName(id);
    text += ", x=" + std::to_string(x) + ", y=" + std::to_string(y) + ", src=";
    text += source ? source->toString() : "null";
    text += ", panel=";
    text += panel ? panel->toString() : "null";
    text += ")";
    return text;
}

}  // namespace kavro::swing
