/*
 * Defines the interface's virtual destructor out of line, with the default behaviour.
 */
#include "kavro/xml/Extensible.h"

namespace kavro::xml {

Extensible::~Extensible() = default;

}  // namespace kavro::xml
