#include "kavro/gfx/FontManager.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QRawFont>
#include <QStringList>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "kavro/util/Debugger.h"
#include "kavro/util/FileManager.h"

namespace kavro::gfx {

using kavro::util::Debugger;
using kavro::util::FileManager;

namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Applies style, pixel size and the no-kerning, no-shaping rule.
void applyRules(QFont& font, int32_t style, float size) {
    font.setBold((style & FontManager::BOLD) != 0);
    font.setItalic((style & FontManager::ITALIC) != 0);
    const double rounded = std::isfinite(size) ? std::lround(size) : 1.0;
    font.setPixelSize(static_cast<int>(std::clamp(rounded, 1.0, 4096.0)));
    font.setKerning(false);
    font.setStyleStrategy(QFont::PreferNoShaping);
    font.setHintingPreference(QFont::PreferFullHinting);
}

// Fonts registered with the font database, by source, so that loading the same data again does not add
// another copy to the process-wide database. A face is found in the database by its family and its style
// name ("Bold", "Oblique", "ExtraLight", ...): the family alone would give the family's regular face.
struct Registered {
    QByteArray data;
    QString family;
    QString styleName;
};

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::map<QString, Registered>& registry() {
    static std::map<QString, Registered> fonts;
    return fonts;
}

Registered faceOf(const QString& source, const QByteArray& data) {
    std::lock_guard guard(registryLock());
    auto& fonts = registry();
    auto found = fonts.find(source);
    if (found != fonts.end() && found->second.data == data) return found->second;
    const int id = QFontDatabase::addApplicationFontFromData(data);
    if (id < 0) throw std::runtime_error("not a TrueType font");
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) throw std::runtime_error("font without a family");
    // The style name of the (first) face stored in the data.
    const QRawFont face(data, 12);
    if (!face.isValid()) throw std::runtime_error("unreadable font face");
    Registered registered{data, families.front(), face.styleName()};
    fonts[source] = registered;
    return registered;
}

// The shared metrics surface: created on first use (after the application exists) and never released, so
// it outlives every caller, including those that measure while the process shuts down.
struct MetricsSurface {
    QImage fontMetricsImage{1, 1, QImage::Format_ARGB32};
    QPainter fontMetricsGraphics{&fontMetricsImage};
};

std::mutex& metricsLock() {
    static std::mutex lock;
    return lock;
}

MetricsSurface& surface() {
    static MetricsSurface* shared = std::make_unique<MetricsSurface>().release();
    return *shared;
}

// Runs the reading of one metric with the font set on the shared context; 0 on any failure.
template <class Read>
int32_t measure(const QFont* font, Read read) {
    if (font == nullptr || QGuiApplication::instance() == nullptr) return 0;
    try {
        std::lock_guard guard(metricsLock());
        QPainter& context = surface().fontMetricsGraphics;
        context.setFont(*font);
        return static_cast<int32_t>(read(context.fontMetrics()));
    } catch (const std::exception&) {
        return 0;
    }
}

// The shortest decimal digits that read back as the (finite) value, written without an exponent:
// 1e23 gives "100000000000000000000000", 5e-7 gives "0.0000005".
std::string shortestFixed(double value) {
    std::array<char, 64> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    if (error != std::errc()) return "0";
    std::string_view text(buffer.data(), static_cast<size_t>(end - buffer.data()));
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    const size_t mark = text.find('e');
    int exponent = 0;
    std::string_view power = text.substr(mark + 1);
    if (!power.empty() && power.front() == '+') power.remove_prefix(1);
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    std::string significant;
    for (char c : text.substr(0, mark)) {
        if (c != '.') significant += c;
    }
    // The value is 0.d1 d2 ... dn times 10 to the power exponent + 1.
    const int before = exponent + 1;
    std::string fixed;
    if (before <= 0) {
        fixed = "0." + std::string(static_cast<size_t>(-before), '0') + significant;
    } else if (static_cast<size_t>(before) >= significant.size()) {
        fixed = significant + std::string(static_cast<size_t>(before) - significant.size(), '0');
    } else {
        fixed = significant.substr(0, static_cast<size_t>(before)) + "." +
                significant.substr(static_cast<size_t>(before));
    }
    return negative ? "-" + fixed : fixed;
}

}  // namespace

std::shared_ptr<QFont> FontManager::loadFont(const std::string& name, int32_t style, float size) {
    try {
        if (QGuiApplication::instance() == nullptr) throw std::runtime_error("no application for fonts");
        const QString fullPath = toQString(Debugger::getFullPath(name));
        const bool fromResource = Debugger::isPacked() && !FileManager::fileExists(name);
        const QString source = fromResource ? QStringLiteral(":/") + toQString(name) : fullPath;
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("Can't read font file " + name + " (" +
                                     file.errorString().toStdString() + ")");
        }
        const QByteArray data = file.readAll();
        if (data.isEmpty()) throw std::runtime_error("empty font file " + name);
        const Registered face = faceOf(source, data);
        // The face of the file, then the style on top of it (a plain style keeps a bold file bold).
        QFont font(face.family);
        if (!face.styleName.isEmpty()) font.setStyleName(face.styleName);
        applyRules(font, style, size);
        return std::make_shared<QFont>(font);
    } catch (const std::exception& failure) {
        Debugger::printStackTrace(failure, Debugger::DEBUG);
        return nullptr;
    }
}

std::shared_ptr<QFont> FontManager::loadFont(const std::string& name, int32_t style, float size,
                                             const void*) {
    return loadFont(name, style, size);
}

QFont FontManager::createFont(const std::string& family, int32_t style, float size) {
    static std::once_flag substitution;
    std::call_once(substitution,
                   [] { QFont::insertSubstitution(QStringLiteral("SansSerif"), "DejaVu Sans"); });
    QFont font(toQString(family));
    applyRules(font, style, size);
    return font;
}

QFont FontManager::deriveFont(const QFont& font, int32_t style, float size) {
    QFont derived(font);
    applyRules(derived, style, size);
    return derived;
}

int32_t FontManager::getAscent(const QFont* font) {
    return measure(font, [](const QFontMetrics& metrics) { return metrics.ascent(); });
}

int32_t FontManager::getDescent(const QFont* font) {
    return measure(font, [](const QFontMetrics& metrics) { return metrics.descent(); });
}

int32_t FontManager::getBaseHeight(const QFont* font) {
    return measure(font,
                   [](const QFontMetrics& metrics) { return metrics.lineSpacing() - metrics.descent(); });
}

int32_t FontManager::getMaxHeight(const QFont* font) {
    return measure(font, [](const QFontMetrics& metrics) { return metrics.lineSpacing(); });
}

int32_t FontManager::getCharWidth(const QFont* font, char32_t character) {
    const QString text = QString::fromUcs4(&character, 1);
    return measure(font, [&](const QFontMetrics& metrics) { return metrics.horizontalAdvance(text); });
}

int32_t FontManager::getStringWidth(const QFont* font, const QString& text) {
    return measure(font, [&](const QFontMetrics& metrics) { return metrics.horizontalAdvance(text); });
}

int32_t FontManager::getStringWidth(const QFont* font, std::string_view text) {
    return getStringWidth(font, toQString(text));
}

int32_t FontManager::getStringWidth(const QFont* font, const char* text) {
    if (text == nullptr) return 0;
    return getStringWidth(font, std::string_view(text));
}

int32_t FontManager::getStringWidth(const QFont* font, const std::optional<std::string>& text) {
    if (!text) return 0;
    return getStringWidth(font, std::string_view(*text));
}

std::string FontManager::getDecimalString(double value, int32_t digits) {
    const QLocale locale;
    if (std::isnan(value)) return locale.toString(value).toStdString();
    if (std::isinf(value)) return locale.toString(value).toStdString();
    // The shortest digits that read back as the value, so that 0.1 stays "0.1" however many digits are
    // allowed; only when they need more fraction digits than allowed is the exact binary value rounded,
    // half to even, to that many (an exact tie such as 0.125 goes to the even digit).
    const int fraction = std::clamp(digits, 1, 340);
    std::string text = shortestFixed(value);
    const size_t shortestPoint = text.find('.');
    if (shortestPoint != std::string::npos &&
        text.size() - shortestPoint - 1 > static_cast<size_t>(fraction)) {
        std::array<char, 720> buffer{};
        const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                                std::chars_format::fixed, fraction);
        if (error != std::errc()) return locale.toString(value).toStdString();
        text.assign(buffer.data(), end);
    }
    const size_t point = text.find('.');
    if (point != std::string::npos) {
        size_t end = text.size();
        while (end > point + 1 && text[end - 1] == '0') --end;
        if (end == point + 1) end = point;
        text.resize(end);
    }
    const std::string decimalPoint = locale.decimalPoint().toStdString();
    const std::string minus = locale.negativeSign().toStdString();
    std::string result;
    for (char c : text) {
        if (c == '.') {
            result += decimalPoint;
        } else if (c == '-') {
            result += minus;
        } else {
            result += c;
        }
    }
    return result;
}

}  // namespace kavro::gfx
