/*
 * Builds the exception with its own name as the what() text.
 */
#include "kavro/util/InterruptedException.h"

namespace kavro::util {

InterruptedException::InterruptedException() : std::runtime_error("InterruptedException") {}

}  // namespace kavro::util
