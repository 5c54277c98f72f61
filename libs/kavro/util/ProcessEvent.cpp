/*
 * Stores the parts of an event, with its source as a pointer it does not own, and renders them as
 * text.
 */
#include "kavro/util/ProcessEvent.h"

#include <utility>

#include "kavro/util/ShellProcess.h"

namespace kavro::util {

ProcessEvent::ProcessEvent(int32_t id, std::string data, ShellProcess* source)
    : id(id), data(std::move(data)), src(source) {}

std::string ProcessEvent::toString() const {
    // An id outside the three constants reads "UNKNOWN". A non-null src must still be alive here.
    const char* name = id == STARTED     ? "STARTED"
                       : id == STOPPED   ? "STOPPED"
                       : id == LINE_READ ? "LINE_READ"
                                         : "UNKNOWN";
    return std::string("ProcessEvent (id=") + name + ", data=[" + data + "], src=[" +
           (src == nullptr ? std::string("null") : src->toString()) + "])";
}

}  // namespace kavro::util
