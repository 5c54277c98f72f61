// ActionEvent: what a widget reports to its action listener: the source element, id 1001 (action performed)
// and a command text that may be absent (a widget without an action command, or one of the element base's
// focus-traversal commands).
//
// An immutable value made and delivered on the thread that handles the input; the source is an identity
// only and is not owned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavro::gfx {
class Animation;
}

namespace kavro::gfx::animations {

class ActionEvent {
  public:
    static constexpr int32_t ACTION_PERFORMED = 1001;

    ActionEvent(Animation* source, int32_t id, std::optional<std::string> command)
        : source(source), id(id), command(std::move(command)) {}

    Animation* getSource() const { return source; }
    int32_t getID() const { return id; }
    const std::optional<std::string>& getActionCommand() const { return command; }

  private:
    Animation* source;
    int32_t id;
    std::optional<std::string> command;
};

}  // namespace kavro::gfx::animations
