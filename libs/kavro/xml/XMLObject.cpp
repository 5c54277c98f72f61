/*
 * Holds the out-of-line virtual destructor, so the vtable is emitted only here.
 */
#include "kavro/xml/XMLObject.h"

namespace kavro::xml {

XMLObject::~XMLObject() = default;

}  // namespace kavro::xml
