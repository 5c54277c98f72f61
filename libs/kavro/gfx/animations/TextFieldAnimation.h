// TextFieldAnimation: the widget family's one-line text editor: a caret, a selection anchored at one end,
// an optional echo character for secret entry, character-set filters for what may be typed, a text limited
// by its width in pixels, a text listener told of every change and the typed, click and tab sounds.
//
// The text is kept in 16-bit units (QString), so caret, anchor, echo length and the filters count units.
// The picture is one row of three columns (left cap, middle, right cap); the field is as high as it.
//
// Ownership: make it with std::make_shared. The picture is shared with the image cache; the action and
// text listeners are not owned. Threads: as the widget family: no lock of its own, used under the engine's
// lock (input on the toolkit's event thread, update on the frame-loop thread).
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/Image.h"
#include "kavro/gfx/animations/ActionListener.h"
#include "kavro/gfx/animations/ActionListenerSlot.h"
#include "kavro/gfx/animations/TextListener.h"
#include "kavro/gfx/animations/WidgetBuffer.h"

namespace kavro::gfx::animations {

class TextFieldAnimation : public Animation {
  public:
    static const QFont& DEFAULT_FONT();
    static const QColor DEFAULT_COLOR;
    static const QColor CARET_COLOR;
    static constexpr int32_t ALIGN_LEFT = 0;
    static constexpr int32_t ALIGN_RIGHT = 1;
    static constexpr int32_t ALIGN_CENTER = 2;
    // The Russian letters in both cases, the numero sign and the euro sign.
    static const std::array<char16_t, 68> CYRILLIC;

    // std::runtime_error when the picture cannot be loaded.
    TextFieldAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                       ActionListener* listener);
    TextFieldAnimation(const std::string& path, int32_t x, int32_t y, int32_t width, ActionListener* listener,
                       std::optional<std::string> name);

    const QFont& getFont() const { return font; }
    const QColor& getColor() const { return color; }
    const std::optional<QString>& getText() const { return text; }
    // The display form: the text, or the echo character once per unit of it.
    const std::optional<QString>& getEcho() const { return echo; }
    int32_t getAlign() const { return align; }
    int32_t getCaretIndex() const { return caretIndex; }
    const QColor& getCaretColor() const { return caretColor; }
    const QColor& getSelectionColor() const { return selectionColor; }
    std::optional<char16_t> getEchoChar() const { return echoChar; }
    int32_t getSelectionIndex() const { return selectionIndex; }
    const std::optional<std::string>& getActionCommand() const { return actionCommand; }
    ActionListener* getActionListener() const { return actionListener.get(); }
    TextListener* getTextListener() const { return textListener; }
    bool isLimited() const { return limited; }
    bool isCyrillic() const { return cyrillic; }
    bool isUniversal() const { return universal; }
    // The inner rectangle in which the text is drawn.
    const QRect& getInnerBounds() const { return bounds; }
    const std::shared_ptr<Image>& getBuffer() const { return buffer.getImage(); }

    void setFont(const std::optional<QFont>& font);
    void setColor(const std::optional<QColor>& color);
    // Taken only while its display form is narrower than the inner rectangle; the selection ends and the
    // text listener is told in every case.
    void setText(const std::optional<QString>& text);
    void setAlign(int32_t a);
    void setEnabled(bool flag) override;
    void setEnabled(bool flag, bool deep) override;
    // A negative value leaves its axis alone.
    void setMargin(int32_t mx, int32_t my);
    using Animation::setBounds;
    void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void setCaretIndex(int32_t i);
    void setCaretColor(const std::optional<QColor>& color);
    // Stores the echo character and rebuilds the display form from the current text.
    void setEchoChar(std::optional<char16_t> character);
    void setSelectionIndex(int32_t i);
    void setActionCommand(std::optional<std::string> command) { actionCommand = std::move(command); }
    void setActionListener(ActionListener* listener) { actionListener.set(listener); }
    void setTextListener(TextListener* listener) { textListener = listener; }
    void setLimited(bool flag) { limited = flag; }
    void setCyrillic(bool flag) { cyrillic = flag; }
    void setUniversal(bool flag) { universal = flag; }

    // Character tests, each false while its flag is false.
    static bool isLimited(char16_t c, bool flag);
    static bool isEnglish(char16_t c, bool flag);
    static bool isCyrillic(char16_t c, bool flag);
    static bool isUniversal(char16_t c, bool flag);
    // False for none; true when every unit passes with the flag on.
    static bool isEnglish(const std::optional<QString>& text);
    static bool isCyrillic(const std::optional<QString>& text);
    static bool isUniversal(const std::optional<QString>& text);

    void update(QPainter& context, Sequencer* observer) override;
    void handleKeyEvent(KeyEvent& event) override;
    void handleMouseEvent(MouseEvent& event) override;
    void handleFocusEvent(FocusEvent& event) override;

  protected:
    void deleteSelectedText();
    virtual void processActionEvent(const ActionEvent& event);

  private:
    QString displayOf(const QString& value) const;
    void applyText(const std::optional<QString>& value, bool measured);
    void typeChar(char16_t c);
    void selectionStep(bool shift);
    int64_t textOffset() const;
    void placeCaret(int32_t x, int32_t y);
    void fire(const std::optional<std::string>& command);
    void paint(QPainter& context);
    int32_t length() const { return text ? static_cast<int32_t>(text->size()) : 0; }

    std::shared_ptr<Image> image;
    QRect bounds;
    std::optional<QString> text;
    std::optional<QString> echo;
    std::optional<char16_t> echoChar;
    int32_t caretIndex = 0;
    int32_t selectionIndex = -1;
    int32_t align = ALIGN_LEFT;
    QColor caretColor;
    QColor selectionColor;
    bool limited = false;
    bool cyrillic = false;
    bool universal = false;
    QFont font;
    QColor color;
    bool focusGained = false;
    bool leftPressed = false;
    WidgetBuffer buffer{"TextFieldAnimation"};
    std::optional<std::string> actionCommand;
    ActionListenerSlot actionListener;
    TextListener* textListener = nullptr;
};

}  // namespace kavro::gfx::animations
