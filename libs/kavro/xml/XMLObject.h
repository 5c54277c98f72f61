// XMLObject: base of application objects that can be attached to an element (XMLNode::setObject).
//
// An element holds its attached object through a shared pointer; a deep copy of the element attaches the
// result of Clone(), which must be a new, independent object. The class has no state of its own, so any
// thread may call it; the objects derived from it say what they allow.
#pragma once

#include <memory>

namespace kavro::xml {

class XMLObject {
  public:
    XMLObject() = default;
    virtual ~XMLObject();

    // A new, independent copy of this object.
    virtual std::shared_ptr<XMLObject> Clone() const = 0;

  protected:
    XMLObject(const XMLObject&) = default;
    XMLObject& operator=(const XMLObject&) = default;
};

}  // namespace kavro::xml
