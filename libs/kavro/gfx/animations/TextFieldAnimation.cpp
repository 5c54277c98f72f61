/*
 * Edits one line of text with a caret, a selection and an optional echo character, and paints it
 * over a picture drawn in three slices. text holds the real characters and echo the form that is
 * measured and drawn; applyText changes them together, drops the selection and tells the text
 * listener. Typing and deleting end in applyText, while arrow keys and the mouse move the caret
 * directly. The selection lies between selectionIndex, its fixed end or -1 for none, and
 * caretIndex, and either may be the larger.
 */
#include "kavro/gfx/animations/TextFieldAnimation.h"

#include <algorithm>
#include <stdexcept>

#include "kavro/gfx/FocusEvent.h"
#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/animations/WidgetKit.h"
#include "kavro/sfx/SoundManager.h"
#include "kavro/util/Debugger.h"

namespace kavro::gfx::animations {

using util::Debugger;

const QFont& TextFieldAnimation::DEFAULT_FONT() {
    static const QFont font = FontManager::createFont("SansSerif", FontManager::BOLD, 16);
    return font;
}
const QColor TextFieldAnimation::DEFAULT_COLOR(255, 255, 255);
const QColor TextFieldAnimation::CARET_COLOR(255, 191, 0);

// In the order of the keys of the Russian keyboard layout, each lower-case letter before its capital.
const std::array<char16_t, 68> TextFieldAnimation::CYRILLIC = {
    u'\u2116', u'й', u'Й', u'ц', u'Ц', u'\u20AC', u'у', u'У', u'к', u'К', u'е', u'Е', u'н', u'Н',
    u'г',      u'Г', u'ш', u'Ш', u'щ', u'Щ',      u'з', u'З', u'х', u'Х', u'ъ', u'Ъ', u'ф', u'Ф',
    u'ы',      u'Ы', u'в', u'В', u'а', u'А',      u'п', u'П', u'р', u'Р', u'о', u'О', u'л', u'Л',
    u'д',      u'Д', u'ж', u'Ж', u'э', u'Э',      u'я', u'Я', u'ч', u'Ч', u'с', u'С', u'м', u'М',
    u'и',      u'И', u'т', u'Т', u'ь', u'Ь',      u'б', u'Б', u'ю', u'Ю', u'ё', u'Ё'};

TextFieldAnimation::TextFieldAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                                       ActionListener* listener)
    : TextFieldAnimation(path, x, y, width, listener, std::string("TextFieldAnimation")) {}

TextFieldAnimation::TextFieldAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                                       ActionListener* listener, std::optional<std::string> name)
    : Animation(std::move(name)), actionListener(listener) {
    image = ImageManager::loadManagedImage(path);
    // There is no fallback without a picture: setBounds and paint dereference it unchecked and the
    // height comes from it.
    if (!image) throw std::runtime_error("TextFieldAnimation: cannot load the picture " + path);
    // The size must be set before the margins, because setMargin derives the inner rectangle from
    // it. A field 200 wide and 40 high gets the inner rectangle 15, 12, 170, 16.
    setSize(width, image->getHeight());
    setMargin(15, 12);
    setFocusable(true);
    setLocation(x, y);
    setCaretColor(std::nullopt);
    setColor(std::nullopt);
    setFont(std::nullopt);
}

void TextFieldAnimation::setFont(const std::optional<QFont>& value) {
    font = value ? *value : DEFAULT_FONT();
    buffer.markRedraw();
}

void TextFieldAnimation::setColor(const std::optional<QColor>& value) {
    color = value ? *value : DEFAULT_COLOR;
    buffer.markRedraw();
}

QString TextFieldAnimation::displayOf(const QString& value) const {
    // One echo character stands for each UTF-16 unit, so an index into text is also valid in echo.
    // Caret and selection drawing depend on this.
    return echoChar ? QString(value.size(), QChar(*echoChar)) : value;
}

void TextFieldAnimation::applyText(const std::optional<QString>& value, bool measured) {
    if (value) {
        QString display = displayOf(*value);
        // With measured set, a value whose display form is as wide as the inner rectangle or wider
        // is refused, and the old text and echo stay. Callers that need to know must compare the
        // text afterwards, as typeChar does.
        if (!measured || FontManager::getStringWidth(&font, display) < bounds.width()) {
            text = value;
            echo = display;
        }
        caretIndex = std::min(caretIndex, static_cast<int32_t>(value->size()));
    } else {
        text.reset();
        echo.reset();
        caretIndex = 0;
    }
    // The old anchor may not fit the new characters, so the selection ends with each call.
    selectionIndex = -1;
    // Told after the fields are updated, and also when the value was refused, so a call does not
    // prove that the text changed.
    if (textListener) textListener->textValueChanged(TextEvent(this, TextEvent::TEXT_VALUE_CHANGED));
    buffer.markRedraw();
}

void TextFieldAnimation::setText(const std::optional<QString>& value) {
    applyText(value, true);
}

void TextFieldAnimation::setAlign(int32_t a) {
    align = a;
    buffer.markRedraw();
}

void TextFieldAnimation::setEnabled(bool flag) {
    Animation::setEnabled(flag);
    buffer.markRedraw();
}

void TextFieldAnimation::setEnabled(bool flag, bool deep) {
    Animation::setEnabled(flag, deep);
    buffer.markRedraw();
}

void TextFieldAnimation::setMargin(int32_t mx, int32_t my) {
    // A negative margin leaves that direction as it is. The margin counts on both sides, hence
    // twice.
    if (mx >= 0) {
        bounds = WidgetKit::rect(mx, bounds.y(), int64_t{getWidth()} - 2 * int64_t{mx}, bounds.height());
    }
    if (my >= 0) {
        bounds = WidgetKit::rect(bounds.x(), my, bounds.width(), int64_t{getHeight()} - 2 * int64_t{my});
    }
}

void TextFieldAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    // The picture sets the smallest width and the fixed height, so the height passed in has no
    // effect.
    if (width < image->getWidth()) width = image->getWidth();
    height = image->getHeight();
    // The margins are kept and the inner size is worked out anew: a width of 300 with a margin of
    // 15 leaves 270.
    bounds = WidgetKit::rect(bounds.x(), bounds.y(), int64_t{width} - 2 * int64_t{bounds.x()},
                             int64_t{height} - 2 * int64_t{bounds.y()});
    Animation::setBounds(x, y, width, height);
    buffer.markRedraw();
}

void TextFieldAnimation::setCaretIndex(int32_t i) {
    // An index equal to the length is valid: it puts the caret behind the last character.
    if (!text || i < 0 || i > length()) return;
    caretIndex = i;
    buffer.markRedraw();
}

void TextFieldAnimation::setCaretColor(const std::optional<QColor>& value) {
    caretColor = value ? *value : CARET_COLOR;
    // The selection is painted over the text, so its colour needs a low alpha for the characters
    // to stay readable.
    selectionColor = QColor(caretColor.red(), caretColor.green(), caretColor.blue(), 63);
    buffer.markRedraw();
}

void TextFieldAnimation::setEchoChar(std::optional<char16_t> character) {
    echoChar = character;
    // The display form always follows the echo character, even when the masked form is wider than the
    // field: keeping the old form could show a secret in the clear.
    applyText(text, false);
}

void TextFieldAnimation::setSelectionIndex(int32_t i) {
    // Accepts positions in front of a character; any other value clears the selection.
    selectionIndex = (text && i >= 0 && i < length()) ? i : -1;
    buffer.markRedraw();
}

bool TextFieldAnimation::isLimited(char16_t c, bool flag) {
    // The flag lets typeChar switch each rule on or off inside one expression.
    return flag && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'));
}

bool TextFieldAnimation::isEnglish(char16_t c, bool flag) {
    return flag && ((c >= 32 && c <= 127) || c == 167 || c == 189);
}

bool TextFieldAnimation::isCyrillic(char16_t c, bool flag) {
    return flag &&
           ((c >= 32 && c <= 255) || std::find(CYRILLIC.begin(), CYRILLIC.end(), c) != CYRILLIC.end());
}

bool TextFieldAnimation::isUniversal(char16_t c, bool flag) {
    return flag && c >= 32 && c <= 65534;
}

bool TextFieldAnimation::isEnglish(const std::optional<QString>& value) {
    // No value fails the test, while an empty one passes because there is no character to reject.
    // The two tests below behave the same way.
    return value &&
           std::all_of(value->begin(), value->end(), [](QChar c) { return isEnglish(c.unicode(), true); });
}

bool TextFieldAnimation::isCyrillic(const std::optional<QString>& value) {
    return value &&
           std::all_of(value->begin(), value->end(), [](QChar c) { return isCyrillic(c.unicode(), true); });
}

bool TextFieldAnimation::isUniversal(const std::optional<QString>& value) {
    return value &&
           std::all_of(value->begin(), value->end(), [](QChar c) { return isUniversal(c.unicode(), true); });
}

void TextFieldAnimation::deleteSelectedText() {
    if (!text || selectionIndex < 0) return;
    int32_t anchor = std::min(selectionIndex, length());
    QString rest = *text;
    // The caret stays when the anchor is behind it and otherwise drops back to the anchor. In
    // "hello" with anchor 1 and caret 4, "ell" goes, leaving "ho" with the caret at 1.
    if (anchor > caretIndex) {
        rest.remove(caretIndex, anchor - caretIndex);
    } else {
        rest.remove(anchor, caretIndex - anchor);
        caretIndex = anchor;
    }
    // A text that becomes empty is stored as none, as the Delete and Backspace keys do too.
    if (rest.isEmpty()) {
        applyText(std::nullopt, true);
    } else {
        applyText(rest, true);
    }
}

void TextFieldAnimation::typeChar(char16_t c) {
    // With an echo character set the key is not logged, which keeps masked input out of the debug
    // output.
    if (!echoChar) {
        Debugger::println("Key pressed: " + QString(QChar(c)).toStdString() + " (" + std::to_string(c) + ")",
                          Debugger::FLOOD);
    }
    // The rules add up: one match is enough. limited swaps the English set for letters and digits,
    // but cyrillic or universal can still let other characters in. A '-' is refused only when
    // limited is on and both of those are off.
    bool taken = isLimited(c, limited) || isEnglish(c, !limited) || isCyrillic(c, cyrillic) ||
                 isUniversal(c, universal);
    if (!taken) return;
    WidgetKit::play(sfx::SoundManager::DEFAULT_TYPED_SOUND);
    // This may turn text into none and move the caret, so both are read after it. Replacing a
    // selection therefore calls the text listener twice, once for the deletion and once for the
    // insertion.
    deleteSelectedText();
    QString next = text ? *text : QString();
    next.insert(caretIndex, QChar(c));
    applyText(next, true);
    // The caret advances only if the new text was accepted; a character that no longer fits leaves
    // it in place. Typing 'b' into "ac" at caret 1 gives "abc" and caret 2.
    if (text && *text == next) caretIndex += 1;
}

void TextFieldAnimation::selectionStep(bool shift) {
    if (shift && text) {
        // Must run before the caret moves, so that the anchor is the old position. An existing
        // anchor is kept: Shift+Left twice from caret 3 leaves anchor 3 and caret 1, with two
        // characters selected.
        if (selectionIndex < 0) selectionIndex = caretIndex;
    } else {
        selectionIndex = -1;
    }
}

void TextFieldAnimation::fire(const std::optional<std::string>& command) {
    processActionEvent(ActionEvent(this, ActionEvent::ACTION_PERFORMED, command));
}

void TextFieldAnimation::processActionEvent(const ActionEvent& event) {
    WidgetKit::processAction(actionListener, isEnabled(), event, actionCommand, false);
}

void TextFieldAnimation::handleKeyEvent(KeyEvent& event) {
    // Done before the key is looked at, so the branches that only move the caret or the anchor
    // need no redraw mark of their own.
    buffer.markRedraw();
    if (event.getID() != KeyEvent::KEY_PRESSED) return;
    bool shift = event.isShiftDown();
    switch (event.getKeyCode()) {
        case KeyEvent::VK_ESCAPE:
            selectionIndex = -1;
            fire(FOCUS_TRAVERSE_ESCAPE);
            break;
        case KeyEvent::VK_ENTER:
            fire(actionCommand);
            break;
        case KeyEvent::VK_TAB:
            fire(shift ? FOCUS_TRAVERSE_BACKWARD : FOCUS_TRAVERSE_FORWARD);
            break;
        case KeyEvent::VK_LEFT:
        case KeyEvent::VK_KP_LEFT:
            selectionStep(shift);
            if (caretIndex > 0) --caretIndex;
            break;
        case KeyEvent::VK_RIGHT:
        case KeyEvent::VK_KP_RIGHT:
            selectionStep(shift);
            if (text && caretIndex < length()) ++caretIndex;
            break;
        case KeyEvent::VK_HOME:
            selectionStep(shift);
            caretIndex = 0;
            break;
        case KeyEvent::VK_END:
            selectionStep(shift);
            caretIndex = length();
            break;
        case KeyEvent::VK_DELETE:
            if (!text) break;
            WidgetKit::play(sfx::SoundManager::DEFAULT_TYPED_SOUND);
            // A selection takes precedence over the single character at the caret. With the caret
            // at the end and nothing selected, the sound plays but the text stays.
            if (selectionIndex >= 0) {
                deleteSelectedText();
            } else if (text->isEmpty()) {
                applyText(std::nullopt, true);
            } else if (caretIndex < length()) {
                QString rest = *text;
                rest.remove(caretIndex, 1);
                applyText(rest.isEmpty() ? std::nullopt : std::optional<QString>(rest), true);
            }
            break;
        case KeyEvent::VK_BACK_SPACE:
            if (!text) break;
            WidgetKit::play(sfx::SoundManager::DEFAULT_TYPED_SOUND);
            if (selectionIndex >= 0) {
                deleteSelectedText();
            } else if (text->isEmpty()) {
                applyText(std::nullopt, true);
            } else if (caretIndex > 0) {
                // Removes the character in front of the caret: "abc" with caret 2 becomes "ac"
                // with caret 1.
                QString rest = *text;
                rest.remove(caretIndex - 1, 1);
                // Move the caret first: the text rule only pulls a caret back to the new end.
                caretIndex -= 1;
                applyText(rest.isEmpty() ? std::nullopt : std::optional<QString>(rest), true);
            }
            break;
        default:
            // Plain Control combinations must not insert characters. Control together with Alt
            // still types, because AltGr is reported that way on some keyboard layouts.
            if (event.isControlDown()) {
                if (event.getKeyCode() == KeyEvent::VK_A && text) {
                    // Selects everything by anchoring at the start and putting the caret at the
                    // end.
                    selectionIndex = 0;
                    caretIndex = length();
                }
                if (event.isAltDown()) typeChar(event.getKeyChar());
            } else {
                typeChar(event.getKeyChar());
            }
            break;
    }
}

int64_t TextFieldAnimation::textOffset() const {
    const int64_t iw = bounds.width();
    const int64_t tw = echo ? FontManager::getStringWidth(&font, *echo) : 0;
    // These offsets must match the ones paint uses for an active field, or clicks would land
    // beside the drawn characters. With an inner width of 170 and a text 50 wide, right alignment
    // starts at 118 and centre at 59, leaving room for the 2-pixel caret bar.
    if (align == ALIGN_RIGHT) return iw - tw - 2;
    if (align == ALIGN_CENTER) return (iw - tw) / 2 - 1;
    return 0;
}

void TextFieldAnimation::placeCaret(int32_t x, int32_t y) {
    int64_t ix = bounds.x();
    int64_t iy = bounds.y();
    int64_t iw = bounds.width();
    int64_t ih = bounds.height();
    if (y < iy || y > iy + ih) return;  // above or below the text band
    // Beyond the left or right edge the caret goes to the matching end of the text, so dragging
    // out of the field sideways selects up to that end.
    if (x < ix) {
        caretIndex = 0;
        return;
    }
    if (x > ix + iw) {
        caretIndex = length();
        return;
    }
    // From here on the position is relative to the first drawn character. It is compared with
    // widths of echo, not text, since the masked form is what the user sees.
    int64_t rx = x - (ix + textOffset());
    int64_t tw = echo ? FontManager::getStringWidth(&font, *echo) : 0;
    if (!echo || echo->isEmpty() || rx < 0) {
        caretIndex = 0;
        return;
    }
    if (rx > tw) {
        caretIndex = length();
        return;
    }
    // Characters at or right of the caret are drawn 2 pixels further right, behind the caret bar.
    const int32_t caret = caretIndex;
    int64_t left = 0;
    for (int32_t i = 0; i < echo->size(); ++i) {
        int64_t w = FontManager::getCharWidth(&font, (*echo)[i].unicode());
        int64_t tested = i >= caret ? rx - 2 : rx;
        // On the caret bar itself no character matches: it is past those to the left and still
        // before those to the right. The loop then ends and the caret stays where it is.
        if (left <= tested && tested < left + w) {
            // The nearer edge wins: for a character 10 wide starting at 20, position 24 puts the
            // caret in front of it and 25 behind it.
            caretIndex = tested < left + w / 2 ? i : i + 1;
            return;
        }
        left += w;
    }
}

void TextFieldAnimation::handleMouseEvent(MouseEvent& event) {
    switch (event.getID()) {
        case MouseEvent::MOUSE_PRESSED:
            if (event.getButton() != MouseEvent::BUTTON1 || !echo) break;
            if (event.isShiftDown()) {
                // The anchor has to be taken before placeCaret overwrites the old caret position.
                if (selectionIndex < 0) selectionIndex = caretIndex;
            } else {
                selectionIndex = -1;
            }
            placeCaret(event.getX(), event.getY());
            leftPressed = true;
            buffer.markRedraw();
            break;
        case MouseEvent::MOUSE_RELEASED:
            if (event.getButton() == MouseEvent::BUTTON1) leftPressed = false;
            break;
        case MouseEvent::MOUSE_DRAGGED:
            if (!leftPressed || event.getButton() == MouseEvent::BUTTON1 || !echo) break;
            // The first drag step anchors at the caret the press had set; later steps keep that
            // anchor and move the caret.
            if (selectionIndex < 0) selectionIndex = caretIndex;
            placeCaret(event.getX(), event.getY());
            buffer.markRedraw();
            break;
        default:
            break;
    }
}

void TextFieldAnimation::handleFocusEvent(FocusEvent& event) {
    if (event.getID() == FocusEvent::FOCUS_GAINED) {
        focusGained = true;
        buffer.markRedraw();
    } else if (event.getID() == FocusEvent::FOCUS_LOST) {
        focusGained = false;
        buffer.markRedraw();
    }
}

void TextFieldAnimation::update(QPainter& context, Sequencer* observer) {
    buffer.draw(context, observer, getWidth(), getHeight(), [this](QPainter& p) { paint(p); });
}

void TextFieldAnimation::paint(QPainter& context) {
    WidgetKit::drawThreeSlice(context, *image, 0, 1, getWidth());
    // A focused but disabled field shows neither caret nor selection.
    const bool active = focusGained && isEnabled();
    const int64_t ix = bounds.x();
    const int64_t iy = bounds.y();
    const int64_t iw = bounds.width();
    const int64_t ih = bounds.height();
    // Without text there is just the caret bar, placed by alignment where an empty text would have
    // it: for an inner width of 170, centre alignment puts it 84 pixels in.
    if (!echo) {
        if (!active) return;
        int64_t bar = ix;
        if (align == ALIGN_RIGHT) {
            bar = ix + iw - 2;
        } else if (align == ALIGN_CENTER) {
            bar = ix + iw / 2 - 1;
        }
        WidgetKit::fill(context, bar, iy, 2, ih, caretColor);
        return;
    }
    const QString& s = *echo;
    auto width = [this](const QString& part) { return int64_t{FontManager::getStringWidth(&font, part)}; };
    const int64_t sw = width(s);
    context.save();
    // The clip is given in widget coordinates and so has to come before the translation;
    // afterwards 0, 0 is the corner of the inner rectangle.
    context.setClipRect(bounds);
    context.translate(bounds.x(), bounds.y());
    // Centres the line vertically and then goes down to the baseline: an inner height of 16, a
    // line height of 19 and an ascent of 15 give (16 - 20) / 2 + 15 = 13.
    const int64_t y =
        (ih - (int64_t{FontManager::getMaxHeight(&font)} + 1)) / 2 + FontManager::getAscent(&font);
    int64_t x = 0;
    if (align == ALIGN_RIGHT) {
        // An active field gives up 2 pixels for the caret bar, so right-aligned text shifts
        // slightly when focus comes or goes.
        x = iw - sw - (active ? 2 : 0);
    } else if (align == ALIGN_CENTER) {
        x = (iw - sw) / 2 - (active ? 1 : 0);
    }
    const int32_t len = static_cast<int32_t>(s.size());
    // Both ends are limited to the drawn string before it is cut by them; an anchor of -1 passes
    // through and still means no selection.
    const int32_t caret = std::min(caretIndex, len);
    const int32_t anchor = std::min(selectionIndex, len);
    if (!active) {
        WidgetKit::drawText(context, font, s, x, y, color);
    } else if (caret == 0) {
        WidgetKit::fill(context, x, 0, 2, ih, caretColor);
        WidgetKit::drawText(context, font, s, x + 2, y, color);
        if (anchor > 0) WidgetKit::fill(context, x + 2, 0, width(s.left(anchor)), ih, selectionColor);
    } else if (caret == len) {
        WidgetKit::drawText(context, font, s, x, y, color);
        WidgetKit::fill(context, x + sw, 0, 2, ih, caretColor);
        // An anchor equal to the caret gives a highlight of width 0, so it needs no test of its
        // own.
        if (anchor >= 0) {
            const int64_t from = x + width(s.left(anchor));
            WidgetKit::fill(context, from, 0, x + sw - from, ih, selectionColor);
        }
    } else {
        // The text is drawn in two parts with the bar between them: "hello" with caret 2 shows
        // "he", the bar, and "llo" 2 pixels further right.
        const QString left = s.left(caret);
        const int64_t wl = width(left);
        WidgetKit::drawText(context, font, left, x, y, color);
        WidgetKit::fill(context, x + wl, 0, 2, ih, caretColor);
        WidgetKit::drawText(context, font, s.mid(caret), x + wl + 2, y, color);
        // A selection left of the caret ends at the bar; one to the right starts behind it.
        // Neither covers the bar, and the 2-pixel shift applies only to the second.
        if (anchor >= 0 && anchor < caret) {
            const int64_t from = x + width(s.left(anchor));
            WidgetKit::fill(context, from, 0, x + wl - from, ih, selectionColor);
        } else if (anchor >= caret) {
            WidgetKit::fill(context, x + wl + 2, 0, width(s.mid(caret, anchor - caret)), ih, selectionColor);
        }
    }
    // Undoes the clip and the translation, which would otherwise carry over to later drawing with
    // this painter.
    context.restore();
}

}  // namespace kavro::gfx::animations
