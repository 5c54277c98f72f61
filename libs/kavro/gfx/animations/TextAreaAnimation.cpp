/*
 * Wraps a text into lines when it is set and later paints the lines that fall into the viewport.
 * setText splits at line feeds, wrap breaks each paragraph at spaces by measured width, and both
 * fill lines, contentWidth and contentHeight, which the viewport base class reads back through the
 * getters. The setters for font, colour and alignment mark the buffer for redraw but do not wrap
 * again, so set the font and size before the text. Keys and the wheel move the viewport offset,
 * and a changed offset marks the buffer too.
 */
#include "kavro/gfx/animations/TextAreaAnimation.h"

#include <algorithm>

#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/animations/WidgetKit.h"

namespace kavro::gfx::animations {

const QFont& TextAreaAnimation::DEFAULT_FONT() {
    static const QFont font = FontManager::createFont("SansSerif", FontManager::BOLD, 16);
    return font;
}
const QColor TextAreaAnimation::DEFAULT_COLOR(255, 255, 255);

namespace {

// Pieces between separators; the empty pieces after the last non-empty one are dropped, and a text without
// a separator is one piece (the empty text included).
std::vector<std::string> splitPieces(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    // The empty text needs this path: in the loop below its one empty piece would be dropped as a
    // trailing one. With a comma as separator, "a,,b,," gives "a", "" and "b", and a text of
    // separators alone gives no pieces.
    if (text.find(separator) == std::string::npos) {
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    return pieces;
}

// Trims every character with code 32 or below at both ends.
std::string trimmed(const std::string& text) {
    // The casts to unsigned char below matter for UTF-8: bytes of 128 and above could be negative
    // as plain char and would then be trimmed like spaces.
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    return text.substr(begin, end - begin);
}

bool onlySpaces(const std::string& text) {
    // True for the empty string as well, which wrap relies on to recognise a line that has no word
    // yet.
    return std::all_of(text.begin(), text.end(), [](char ch) { return ch == ' '; });
}

}  // namespace

TextAreaAnimation::TextAreaAnimation(const std::optional<std::string>& barPath, int32_t x, int32_t y,
                                     int32_t width, int32_t height, ActionListener* listener)
    : TextAreaAnimation(barPath, x, y, width, height, listener, std::string("TextAreaAnimation")) {}

TextAreaAnimation::TextAreaAnimation(const std::optional<std::string>& barPath, int32_t x, int32_t y,
                                     int32_t width, int32_t height, ActionListener* listener,
                                     std::optional<std::string> name)
    : ViewportAnimation(std::move(name)), actionListener(listener) {
    // A bar picture that cannot be loaded leaves the area without one (the image cache reports the
    // failure): it shows its text without bars.
    if (barPath) scrollBarImage = ImageManager::loadManagedImage(*barPath);
    // Reached with a null picture both when no path was given and when loading failed, so the two
    // cases behave alike from here on.
    if (!scrollBarImage) setScrollBar(NO_BARS);
    setBounds(x, y, width, height);
    setScrollBarThickness(20);
    setIncrement(20);
    setColor(std::nullopt);
    setFont(std::nullopt);
}

std::optional<std::string> TextAreaAnimation::getText() const {
    // No text and a text without lines differ: the first returns none, the second an empty string.
    if (!lines) return std::nullopt;
    std::string all;
    for (size_t i = 0; i < lines->size(); ++i) {
        if (i > 0) all += '\n';
        all += (*lines)[i];
    }
    return all;
}

void TextAreaAnimation::setText(const std::optional<std::string>& text) {
    buffer.markRedraw();
    // Reset first because wrap only ever raises contentWidth; a leftover value would keep a
    // shorter text as wide as the previous one. A call with no text returns with both sizes at 0.
    contentWidth = 0;
    contentHeight = 0;
    if (!text) {
        lines.reset();
        return;
    }
    lines.emplace();
    int64_t available = getWidth();
    // With bars, a sixth of the picture's width is taken off the wrapping width: an area 300 wide
    // with a picture 120 wide wraps at 280.
    if (scrollBarImage && getScrollBarThickness() > 0) available -= scrollBarImage->getWidth() / 6;
    for (const std::string& paragraph : splitPieces(*text, '\n')) wrap(paragraph, available);
    // Multiplied in 64 bits and then capped, so a huge number of lines cannot overflow the 32-bit
    // height. 30 lines of 20 pixels give 600.
    int64_t height = int64_t{FontManager::getMaxHeight(&font)} * static_cast<int64_t>(lines->size());
    contentHeight = static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
}

void TextAreaAnimation::wrap(const std::string& paragraph, int64_t available) {
    std::string line;
    for (const std::string& word : splitPieces(paragraph, ' ')) {
        // Measured without the space that follows the word, so a word that fits exactly stays on
        // the line. If "aa bb" fits and "aa bb cc" does not, "aa bb" is stored and "cc " starts
        // the next line.
        int32_t t = FontManager::getStringWidth(&font, std::string_view(line + word));
        // A line without a word is not broken off, since that would store a blank line before a
        // long word. Such a word goes into the else branch whole and raises contentWidth above the
        // wrapping width.
        if (t > available && !onlySpaces(line)) {
            std::string done = trimmed(line);
            contentWidth = std::max(contentWidth, FontManager::getStringWidth(&font, std::string_view(done)));
            lines->push_back(std::move(done));
            line = word + " ";
        } else {
            contentWidth = std::max(contentWidth, t);
            line += word;
            line += ' ';
        }
    }
    // Also runs for a paragraph without words, which is how a blank line between paragraphs
    // survives. Trimming removes the space added after the last word and any indentation.
    lines->push_back(trimmed(line));
}

void TextAreaAnimation::setFont(const std::optional<QFont>& value) {
    font = value ? *value : DEFAULT_FONT();
    buffer.markRedraw();
}

void TextAreaAnimation::setColor(const std::optional<QColor>& value) {
    color = value ? *value : DEFAULT_COLOR;
    buffer.markRedraw();
}

void TextAreaAnimation::setAlign(int32_t a) {
    align = a;
    buffer.markRedraw();
}

void TextAreaAnimation::setEnabled(bool flag) {
    ViewportAnimation::setEnabled(flag);
    buffer.markRedraw();
}

void TextAreaAnimation::setEnabled(bool flag, bool deep) {
    ViewportAnimation::setEnabled(flag, deep);
    buffer.markRedraw();
}

void TextAreaAnimation::setViewportX(int64_t x) {
    int32_t before = getViewportX();
    ViewportAnimation::setViewportX(x);
    // The offset is read back after the base class has handled the request, so a call that leaves
    // it unchanged costs no repaint.
    if (getViewportX() != before) buffer.markRedraw();
}

void TextAreaAnimation::setViewportY(int64_t y) {
    int32_t before = getViewportY();
    ViewportAnimation::setViewportY(y);
    if (getViewportY() != before) buffer.markRedraw();
}

void TextAreaAnimation::update(QPainter& context, Sequencer* observer) {
    buffer.draw(context, observer, getWidth(), getHeight(), [this](QPainter& p) { paintText(p); });
    // Runs after the text buffer has been drawn, so whatever the base class paints lies over the
    // text.
    if (lines && !lines->empty()) ViewportAnimation::update(context, observer);
}

void TextAreaAnimation::paintText(QPainter& context) {
    if (!lines || lines->empty()) return;
    int32_t h = FontManager::getMaxHeight(&font);
    if (h <= 0) return;  // metrics failure: nothing can be placed
    int32_t a = FontManager::getAscent(&font);
    int32_t vw = getViewableWidth();
    int32_t vh = getViewableHeight();
    int64_t vx = getViewportX();
    int64_t vy = getViewportY();
    context.setClipRect(0, 0, vw, vh);
    ImageManager::clearGraphicsSurface(&context, vw, vh);
    ImageManager::setMaxGraphicsQuality(&context);
    int64_t first = vy / h;
    // The upper limit is the line showing in the last pixel row, or the last line there is,
    // whichever comes first, which keeps the index inside the vector.
    int64_t last = std::min<int64_t>((vy + getHeight() - 1) / h, static_cast<int64_t>(lines->size()) - 1);
    for (int64_t i = first; i <= last; ++i) {
        const QString line = QString::fromStdString((*lines)[static_cast<size_t>(i)]);
        int64_t lw = FontManager::getStringWidth(&font, line);
        int64_t x = -vx;
        if (align == ALIGN_RIGHT) {
            x = vw - lw - vx;
        } else if (align == ALIGN_CENTER) {
            x = (vw - lw) / 2 - vx;
        }
        // The vertical position is a baseline, so the ascent is added to the top of the line.
        WidgetKit::drawText(context, font, line, x, i * h - vy + a, color);
    }
}

void TextAreaAnimation::handleKeyEvent(KeyEvent& event) {
    if (isViewportKey(event.getKeyCode())) ViewportAnimation::handleKeyEvent(event);
    if (event.getID() == KeyEvent::KEY_PRESSED) {
        std::optional<std::string> command;
        // Kept apart from command because Enter fires even when actionCommand is none; an empty
        // command therefore cannot stand for "no action".
        bool fire = true;
        switch (event.getKeyCode()) {
            case KeyEvent::VK_ESCAPE:
                command = FOCUS_TRAVERSE_ESCAPE;
                break;
            case KeyEvent::VK_ENTER:
                command = actionCommand;
                break;
            case KeyEvent::VK_TAB:
                command = event.isShiftDown() ? FOCUS_TRAVERSE_BACKWARD : FOCUS_TRAVERSE_FORWARD;
                break;
            default:
                fire = false;
                break;
        }
        if (fire) processActionEvent(ActionEvent(this, ActionEvent::ACTION_PERFORMED, command));
    }
    buffer.markRedraw();
}

void TextAreaAnimation::handleMouseEvent(MouseEvent& event) {
    if (event.getID() == MouseEvent::MOUSE_WHEEL) {
        // Widened before multiplying to avoid overflow. Three wheel notches at the initial
        // increment of 20 move the view by 60 pixels, sideways while Control is held.
        int64_t amount = int64_t{event.getWheelRotation()} * getIncrement();
        if (event.isControlDown()) {
            setViewportX(getViewportX() + amount);
        } else {
            setViewportY(getViewportY() + amount);
        }
    }
    ViewportAnimation::handleMouseEvent(event);
    if (event.getID() == MouseEvent::MOUSE_RELEASED) buffer.markRedraw();
}

void TextAreaAnimation::processActionEvent(const ActionEvent& event) {
    WidgetKit::processAction(actionListener, isEnabled(), event, actionCommand, false);
}

}  // namespace kavro::gfx::animations
