/*
 * Draws one line of text with colour markup, over a picture if there is one. Two scanners read the
 * same markup: getShadowString yields the plain text, which paint measures for the alignment and
 * uses for the shadow, and getStringTokens yields the coloured segments drawn on top. Both must
 * accept the same rules, or shadow and letters drift apart. Setters mark the buffer for redraw,
 * and update has it call paint.
 */
#include "kavro/gfx/animations/LabelAnimation.h"

#include <stdexcept>

#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/animations/WidgetKit.h"

namespace kavro::gfx::animations {

const QFont& LabelAnimation::DEFAULT_FONT() {
    static const QFont font = FontManager::createFont("SansSerif", FontManager::BOLD, 16);
    return font;
}
const QColor LabelAnimation::DEFAULT_COLOR(223, 159, 0);
const QColor LabelAnimation::HARD_SHADOW(0, 0, 0);
const QColor LabelAnimation::SOFT_SHADOW(0, 0, 0, 127);
const std::array<QColor, 8> LabelAnimation::COLORS = {
    QColor(223, 159, 0), QColor(255, 63, 63),  QColor(0, 255, 0),     QColor(111, 111, 255),
    QColor(255, 255, 0), QColor(191, 31, 191), QColor(191, 191, 191), QColor(255, 255, 255)};

LabelAnimation::LabelAnimation(const std::string& path, int32_t x, int32_t y)
    : LabelAnimation(path, x, y, std::string("LabelAnimation")) {}

LabelAnimation::LabelAnimation(const std::string& path, int32_t x, int32_t y, std::optional<std::string> name)
    : Animation(std::move(name)) {
    image = ImageManager::loadManagedImage(path);
    if (!image) throw std::runtime_error("LabelAnimation: cannot load the picture " + path);
    setSize(image->getWidth(), image->getHeight());
    setLocation(x, y);
    setColor(std::nullopt);
    setFont(std::nullopt);
}

// No picture is loaded, so image stays null and setBounds keeps the size given.
LabelAnimation::LabelAnimation(int32_t x, int32_t y, int32_t width, int32_t height)
    : LabelAnimation(x, y, width, height, std::string("LabelAnimation")) {}

LabelAnimation::LabelAnimation(int32_t x, int32_t y, int32_t width, int32_t height,
                               std::optional<std::string> name)
    : Animation(std::move(name)) {
    setBounds(x, y, width, height);
    setColor(std::nullopt);
    setFont(std::nullopt);
}

void LabelAnimation::setFont(const std::optional<QFont>& value) {
    font = value ? *value : DEFAULT_FONT();
    buffer.markRedraw();
}

// The shadow flag is replaced on every call; the one-argument form sets it to true.
void LabelAnimation::setColor(const std::optional<QColor>& value, bool shadow) {
    drawShadow = shadow;
    color = value ? *value : DEFAULT_COLOR;
    buffer.markRedraw();
}

void LabelAnimation::setText(std::optional<std::string> value) {
    text = std::move(value);
    buffer.markRedraw();
}

void LabelAnimation::setAlign(int32_t a) {
    align = a;
    buffer.markRedraw();
}

// With a picture the size is always the picture's and only the position can change.
void LabelAnimation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (image) {
        width = image->getWidth();
        height = image->getHeight();
    }
    Animation::setBounds(x, y, width, height);
    buffer.markRedraw();
}

// A segment is closed at each colour switch, so "a$1b$$c" gives "a" in the given colour and "b$c"
// in COLORS[1]. Text that begins with a switch yields an empty first segment, which paint skips.
// Working on bytes is sound for UTF-8, because "$" never occurs inside a multi-byte character.
std::vector<LabelAnimation::StringToken> LabelAnimation::getStringTokens(const std::string& text,
                                                                         const QColor& color) {
    std::vector<StringToken> tokens;
    QColor current = color;
    std::string segment;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch != '$') {
            segment += ch;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '$') {
            segment += '$';
            ++i;
            continue;
        }
        tokens.push_back({segment, current});
        segment.clear();
        if (i + 1 < text.size()) {
            char next = text[i + 1];
            if (next >= '0' && next <= '7') {
                current = COLORS[static_cast<size_t>(next - '0')];
                ++i;
            } else {
                // Any other character after "$", including 8 and 9, selects COLORS[0] rather than
                // the colour passed in: "$9" shows a 9 in that colour.
                current = COLORS[0];  // the character itself starts the next segment
            }
        }
    }
    tokens.push_back({segment, current});
    return tokens;
}

// Follows the rules of getStringTokens without the colours: "a$1b$$c" becomes "ab$c", and in "$x"
// only the "$" is dropped.
std::string LabelAnimation::getShadowString(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch != '$') {
            plain += ch;
            continue;
        }
        if (i + 1 >= text.size()) break;  // a final "$" gives nothing
        char next = text[i + 1];
        if (next == '$') {
            plain += '$';
            ++i;
        } else if (next >= '0' && next <= '7') {
            ++i;
        }
    }
    return plain;
}

void LabelAnimation::update(QPainter& context, Sequencer* observer) {
    // Without a text nothing is drawn, not even the picture; an empty string still shows the
    // picture.
    if (!text) return;
    buffer.draw(context, observer, getWidth(), getHeight(), [this](QPainter& p) { paint(p); });
}

void LabelAnimation::paint(QPainter& context) {
    if (image) context.drawImage(0, 0, image->getImage());
    const QString plain = QString::fromStdString(getShadowString(*text));
    const int64_t width = getWidth();
    const int64_t pw = FontManager::getStringWidth(&font, plain);
    // Any align value other than right or centre means left, one pixel in. For a width of 100 and
    // a text of 40, right gives 59 and centre 30; a text wider than the label gets a negative x
    // with either.
    int64_t x = 1;
    if (align == ALIGN_RIGHT) {
        x = width - pw - 1;
    } else if (align == ALIGN_CENTER) {
        x = (width - pw) / 2;
    }
    // The text's baseline: the top of the centred line plus the ascent.
    const int64_t y =
        (int64_t{getHeight()} - FontManager::getMaxHeight(&font)) / 2 + FontManager::getAscent(&font);
    // The shadow is drawn once for the whole line before any segment, so the shadow of a later
    // segment cannot fall on letters already drawn.
    if (drawShadow) WidgetKit::drawShadow(context, font, plain, x, y);
    for (const StringToken& token : getStringTokens(*text, color)) {
        if (token.text.empty()) continue;
        const QString part = QString::fromStdString(token.text);
        WidgetKit::drawText(context, font, part, x, y, token.color);
        // Each segment starts where the measured width of the one before it ends.
        x += FontManager::getStringWidth(&font, part);
    }
}

}  // namespace kavro::gfx::animations
