// FontManager: static font helpers of the graphics engine.
//
// Loads TrueType fonts from disk or from the packed resources, measures text in pixels and formats decimal
// numbers. Never instantiated. Font sizes are pixel sizes, so layouts measured in pixels hold on every
// surface. Every font made here has kerning and shaping off, so the width of a text is the sum of the widths
// of its characters and a caret placed by adding up character widths lands where the text is drawn.
//
// Ownership: loadFont hands out a new font owned by the caller. Metric operations only read the font.
//
// Threads: any thread may call every operation (a QGuiApplication must exist). Metrics are read from one
// shared 1 x 1 surface under one process-wide lock of this class, so no caller receives another font's
// metrics.
#pragma once

#include <QFont>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::gfx {

class FontManager {
  public:
    FontManager() = delete;

    // Style bits of a font.
    static constexpr int32_t PLAIN = 0;
    static constexpr int32_t BOLD = 1;
    static constexpr int32_t ITALIC = 2;

    // A new font of the face stored in the TrueType file of that name (below the base path, or the packed
    // resource ":/" + name when packed mode is on and no such file exists), with the style applied on top
    // of the face's own and the pixel size; null on failure. A bold file loaded with PLAIN stays bold.
    static std::shared_ptr<QFont> loadFont(const std::string& name, int32_t style, float size);
    // The same; Qt's packed resources are process-wide, so the owner does not change the search.
    static std::shared_ptr<QFont> loadFont(const std::string& name, int32_t style, float size,
                                           const void* owner);

    // A font of an installed family ("SansSerif" is DejaVu Sans) with the style and pixel size, under the
    // same rules as loaded fonts.
    static QFont createFont(const std::string& family, int32_t style, float size);
    // The font with another style and pixel size.
    static QFont deriveFont(const QFont& font, int32_t style, float size);

    // Vertical metrics in pixels; 0 for a null font.
    static int32_t getAscent(const QFont* font);
    static int32_t getDescent(const QFont* font);
    // Line height minus descent (ascent plus leading).
    static int32_t getBaseHeight(const QFont* font);
    // Line height (ascent plus descent plus leading).
    static int32_t getMaxHeight(const QFont* font);

    // Advance widths in pixels; 0 for a null font or a null text.
    static int32_t getCharWidth(const QFont* font, char32_t character);
    static int32_t getStringWidth(const QFont* font, std::string_view text);
    static int32_t getStringWidth(const QFont* font, const char* text);
    static int32_t getStringWidth(const QFont* font, const std::optional<std::string>& text);
    static int32_t getStringWidth(const QFont* font, const QString& text);

    // The value with at least one integer digit and at most max(1, digits) fraction digits, rounded half to
    // even, without grouping or trailing zeros, in the default locale: (1.23456, 3) gives "1.235". The
    // digits are the shortest that read back as the value: (0.1, 20) gives "0.1".
    static std::string getDecimalString(double value, int32_t digits);
};

}  // namespace kavro::gfx
