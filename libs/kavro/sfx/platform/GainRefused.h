// GainRefused: a master gain in decibels outside the control's range (minus infinity included).
#pragma once

#include <stdexcept>

namespace kavro::sfx::platform {

class GainRefused : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace kavro::sfx::platform
