// The widgets' process-wide seams in the state check, for the test programs that link the widgets.
#include "ProcessStateCheck.h"
#include "kavro/gfx/animations/WidgetKit.h"

namespace {

const bool added = [] {
    teststate::addProcessStateItem("widget sound observer", [] {
        return kavro::gfx::animations::WidgetKit::getSoundObserver() != nullptr ? std::string("set")
                                                                                : std::string("none");
    });
    return true;
}();

}  // namespace
