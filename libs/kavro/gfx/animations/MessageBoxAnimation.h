// MessageBoxAnimation: a window holding a centred, word-wrapped text area and an "Okay" push button. show()
// puts a text and a command into it and makes it visible; using the button sends one action event with that
// command (then none) to the message box's listener. The box never hides itself and is never dragged.
//
// Ownership: make it with create (a shared object whose text area and button are its own children, linked
// to it from the start); the constructor is reachable only through create. The children hold the box as
// their listener weakly: a child that outlives the box calls nobody. The box's own listener is not owned
// and must outlive its registration.
//
// Threads: as WindowAnimation: update on the frame-loop thread, input and actionPerformed on the toolkit's
// event thread, all under the engine's lock.
#pragma once

#include <QColor>
#include <QFont>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kavro/gfx/animations/ActionListener.h"
#include "kavro/gfx/animations/ButtonAnimation.h"
#include "kavro/gfx/animations/TextAreaAnimation.h"
#include "kavro/gfx/animations/WindowAnimation.h"

namespace kavro::gfx::animations {

class MessageBoxAnimation : public WindowAnimation, public ActionListener {
  public:
    // Bold "SansSerif", 16.
    static const QFont& DEFAULT_FONT();
    static const QColor DEFAULT_COLOR;

  protected:
    // Lets create (and subclasses) reach the constructor: the box must be shared before its children can
    // be added.
    struct Key {
        explicit Key() = default;
    };

  public:
    // The window (picture and bounds), the text area (scroll-bar picture and bounds relative to the box),
    // the button (picture, position relative to the box and width) and the listener. Fails with
    // std::runtime_error when the window's or the button's picture cannot be loaded; a scroll-bar picture
    // that cannot be loaded gives a text area without bars.
    static std::shared_ptr<MessageBoxAnimation> create(const std::string& windowFile, int32_t x, int32_t y,
                                                       int32_t width, int32_t height,
                                                       const std::optional<std::string>& scrollBarFile,
                                                       int32_t textX, int32_t textY, int32_t textWidth,
                                                       int32_t textHeight, const std::string& buttonFile,
                                                       int32_t buttonX, int32_t buttonY, int32_t buttonWidth,
                                                       ActionListener* listener);

    MessageBoxAnimation(Key, const std::string& windowFile, int32_t x, int32_t y, int32_t width,
                        int32_t height, const std::optional<std::string>& scrollBarFile, int32_t textX,
                        int32_t textY, int32_t textWidth, int32_t textHeight, const std::string& buttonFile,
                        int32_t buttonX, int32_t buttonY, int32_t buttonWidth, ActionListener* listener);

    std::optional<std::string> getText() const { return textArea->getText(); }
    const QFont& getTextFont() const { return textArea->getFont(); }
    const QFont& getButtonFont() const { return okayButton->getFont(); }
    const std::optional<std::string>& getActionCommand() const { return actionCommand; }
    ActionListener* getActionListener() const { return actionListener; }
    // The "Okay" button, the element meant to take the input focus.
    const std::shared_ptr<ButtonAnimation>& getFocusTarget() const { return okayButton; }

    void setText(const std::optional<std::string>& text) { textArea->setText(text); }
    void setTextFont(const std::optional<QFont>& font) { textArea->setFont(font); }
    void setButtonFont(const std::optional<QFont>& font) { okayButton->setFont(font); }
    void setActionCommand(std::optional<std::string> command) { actionCommand = std::move(command); }
    void setActionListener(ActionListener* listener) { actionListener = listener; }
    // setText, setActionCommand, then setVisible(true).
    void show(const std::optional<std::string>& text, std::optional<std::string> command);
    void setClickBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    void setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height);

    // Forwards a command-less event of the "Okay" button to the listener with the box's command.
    void actionPerformed(const ActionEvent& event) override;

    // A message box is never dragged.
    void handleMouseEvent(MouseEvent&) override {}

  protected:
    // Makes the box the listener of the text area and the button and adds them as the first and the next
    // child: the last construction steps, once the box is shared.
    void addChildren();

  private:
    std::optional<std::string> actionCommand;
    ActionListener* actionListener = nullptr;
    std::shared_ptr<TextAreaAnimation> textArea;
    std::shared_ptr<ButtonAnimation> okayButton;
};

}  // namespace kavro::gfx::animations
