// Extensible: interface of objects that save themselves as a document and load themselves from an element.
//
// toXMLTree hands the caller a document it owns; fromXMLNode reads the element and keeps no reference to it
// unless the implementation says so. Threads: whatever the implementing class allows.
#pragma once

#include "kavro/xml/XMLNode.h"
#include "kavro/xml/XMLTree.h"

namespace kavro::xml {

class Extensible {
  public:
    virtual ~Extensible();

    // The object written as a document.
    virtual XMLTree toXMLTree() = 0;
    // Sets the object's state from the element.
    virtual void fromXMLNode(const XMLNodePtr& node) = 0;

  protected:
    Extensible() = default;
    Extensible(const Extensible&) = default;
    Extensible& operator=(const Extensible&) = default;
};

}  // namespace kavro::xml
