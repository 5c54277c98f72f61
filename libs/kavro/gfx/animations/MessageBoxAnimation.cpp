/*
 * Builds a message window in two phases and turns its button's event into one for the outside
 * listener. create makes the shared box, whose constructor prepares the text area and the button,
 * and addChildren then links both to it. show fills in text and command; the button's event comes
 * back through actionPerformed, which passes the stored command on and clears it.
 */
#include "kavro/gfx/animations/MessageBoxAnimation.h"

#include "kavro/gfx/FontManager.h"

namespace kavro::gfx::animations {

const QFont& MessageBoxAnimation::DEFAULT_FONT() {
    // Built on the first call, not during static initialisation, when the Qt application object
    // may not exist yet; later calls return the same font.
    static const QFont font = FontManager::createFont("SansSerif", FontManager::BOLD, 16);
    return font;
}

const QColor MessageBoxAnimation::DEFAULT_COLOR(223, 159, 0);

std::shared_ptr<MessageBoxAnimation> MessageBoxAnimation::create(
    const std::string& windowFile, int32_t x, int32_t y, int32_t width, int32_t height,
    const std::optional<std::string>& scrollBarFile, int32_t textX, int32_t textY, int32_t textWidth,
    int32_t textHeight, const std::string& buttonFile, int32_t buttonX, int32_t buttonY, int32_t buttonWidth,
    ActionListener* listener) {
    auto box = std::make_shared<MessageBoxAnimation>(Key(), windowFile, x, y, width, height, scrollBarFile,
                                                     textX, textY, textWidth, textHeight, buttonFile, buttonX,
                                                     buttonY, buttonWidth, listener);
    // Must follow make_shared: addChildren calls shared_from_this, which throws std::bad_weak_ptr
    // while no shared_ptr owns the box, as in the constructor.
    box->addChildren();
    return box;
}

MessageBoxAnimation::MessageBoxAnimation(Key, const std::string& windowFile, int32_t x, int32_t y,
                                         int32_t width, int32_t height,
                                         const std::optional<std::string>& scrollBarFile, int32_t textX,
                                         int32_t textY, int32_t textWidth, int32_t textHeight,
                                         const std::string& buttonFile, int32_t buttonX, int32_t buttonY,
                                         int32_t buttonWidth, ActionListener* listener)
    : WindowAnimation(windowFile, x, y, width, height, "MessageBoxAnimationAnimation"),
      actionListener(listener) {
    textArea =
        std::make_shared<TextAreaAnimation>(scrollBarFile, textX, textY, textWidth, textHeight, nullptr);
    textArea->setAlign(TextAreaAnimation::ALIGN_CENTER);
    textArea->setColor(DEFAULT_COLOR);
    textArea->setFont(DEFAULT_FONT());
    textArea->setVisible(true);
    textArea->setEnabled(true);
    okayButton = std::make_shared<ButtonAnimation>(buttonFile, buttonX, buttonY, buttonWidth, nullptr);
    okayButton->setText("Okay");
    okayButton->setVisible(true);
    okayButton->setEnabled(true);
    // create makes the box their listener and adds both as children once the box is shared.
}

void MessageBoxAnimation::addChildren() {
    // Held weakly: the children may outlive the box (the engine keeps the focus owner), and then they
    // call nobody.
    const std::weak_ptr<ActionListener> self =
        std::static_pointer_cast<MessageBoxAnimation>(shared_from_this());
    textArea->setWeakActionListener(self);
    okayButton->setWeakActionListener(self);
    addChild(textArea);
    addChild(okayButton);
}

void MessageBoxAnimation::show(const std::optional<std::string>& text, std::optional<std::string> command) {
    // Visibility comes last, so a hidden box appears with its new text and command in place. An
    // empty command replaces a leftover one.
    setText(text);
    setActionCommand(std::move(command));
    setVisible(true);
}

void MessageBoxAnimation::setClickBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    okayButton->setClickBounds(x, y, width, height);
}

void MessageBoxAnimation::setFocusBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    okayButton->setFocusBounds(x, y, width, height);
}

void MessageBoxAnimation::actionPerformed(const ActionEvent& event) {
    // A command-less event from the button is the one that passes. With no listener the method
    // returns before it touches the command, which stays stored for a later one.
    if (event.getActionCommand() || event.getSource() != okayButton.get() || actionListener == nullptr)
        return;
    // The command is used once: cleared before the listener runs, so a listener that shows the box again
    // with a new command keeps that one.
    std::optional<std::string> command = std::move(actionCommand);
    // A moved-from optional still holds a value, so without this reset the next use of the button
    // would send a leftover string.
    actionCommand.reset();
    // The box, not the button, is the source, so a listener serving several boxes can tell them
    // apart.
    actionListener->actionPerformed(ActionEvent(this, ActionEvent::ACTION_PERFORMED, std::move(command)));
}

}  // namespace kavro::gfx::animations
