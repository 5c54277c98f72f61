/*
 * Checks font loading, text measurement and decimal formatting against the DejaVu fonts installed
 * on the machine. The fixture points the library's base path at a temporary directory holding a
 * copy of one font, and the tests load fonts from there by bare file name. Expected widths and
 * style names come from the font files themselves, read without the library. Base path, packed
 * flag and default locale are process-wide, so the fixture resets them after every test.
 */
#include "kavro/gfx/FontManager.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontInfo>
#include <QLocale>
#include <QRawFont>
#include <QTemporaryDir>
#include <atomic>
#include <fstream>
#include <thread>

#include "kavro/util/CodeUnits.h"
#include "kavro/util/Debugger.h"

using kavro::gfx::FontManager;
using kavro::util::Debugger;

namespace {

// Ends in a slash because file names are appended directly.
constexpr const char* FONTS = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here or at the copy below skips the test body, so no test runs without
        // its font.
        ASSERT_TRUE(dir.isValid());
        base = dir.path().toStdString() + "/";
        // Read before setPacked(false) below, so that TearDown can put it back.
        wasPacked = Debugger::isPacked();
        Debugger::setBasePath(base);
        Debugger::setPacked(false);
        ASSERT_TRUE(QFile::copy(DEJAVU, QString::fromStdString(base + "sans.ttf")));
    }
    void TearDown() override {
        Debugger::setBasePath(std::nullopt);
        Debugger::setPacked(wasPacked);
        // Reset here rather than at the end of the test that changes it, so a failed test cannot
        // leave German number formats behind.
        QLocale::setDefault(QLocale::c());
    }
    // Deletes itself and the copied fonts when the fixture is destroyed, which is after TearDown.
    QTemporaryDir dir;
    std::string base;
    bool wasPacked = false;
};

// The face stored in a font file, read straight from its data: its style name and the advance of a text
// at a pixel size, with the hinting every font of the library uses.
struct Face {
    QString styleName;
    double width;
};
// QRawFont works on the file's bytes and skips font matching, so an installed font of the same
// family cannot stand in for it. The width is the plain sum of the glyph advances, without
// kerning. Paths starting with ":/" work too, because QFile opens resources.
Face faceOf(const QString& path, const QString& text, int pixelSize) {
    QFile file(path);
    // A non-fatal check, since the fatal ones can only be used in functions that return void.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QRawFont raw(file.readAll(), pixelSize, QFont::PreferFullHinting);
    double width = 0;
    for (const QPointF& advance : raw.advancesForGlyphIndexes(raw.glyphIndexesForString(text)))
        width += advance.x();
    return {raw.styleName(), width};
}

int32_t sumOfCharWidths(const QFont* font, std::string_view text) {
    int32_t sum = 0;
    // Measures each UTF-16 unit by itself, not each byte: "Ä" is two bytes in UTF-8 but a single
    // unit.
    for (char16_t unit : kavro::util::CodeUnits::toUtf16(text)) sum += FontManager::getCharWidth(font, unit);
    return sum;
}

// Loaded with the plain style, a bold, oblique or light file measures and is matched as the face it
// stores, not as its family's regular face (which the installed DejaVu Sans also is).
TEST_F(FontManagerTest, LoadFontGivesTheFaceStoredInTheFile) {
    const QString text = "Hello World";
    for (const char* name : {"DejaVuSans-Bold.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSans-Oblique.ttf",
                             "DejaVuSans-ExtraLight.ttf", "DejaVuSansCondensed.ttf", "DejaVuSans.ttf"}) {
        SCOPED_TRACE(name);
        const QString path = QString(FONTS) + name;
        // QFile::copy does not overwrite, so the names in the list must differ from each other and
        // from the fixture's sans.ttf.
        ASSERT_TRUE(QFile::copy(path, QString::fromStdString(base + name)));
        const Face face = faceOf(path, text, 20);
        auto font = FontManager::loadFont(name, FontManager::PLAIN, 20.0f);
        ASSERT_NE(font, nullptr);
        // QFontInfo describes the font that was really matched; the QFont alone would only repeat
        // what was asked for.
        EXPECT_EQ(QFontInfo(*font).styleName(), face.styleName);
        // One pixel of slack, because the library returns whole pixels and the reference is a sum
        // of fractional advances.
        EXPECT_NEAR(FontManager::getStringWidth(font.get(), text), face.width, 1.0);
        EXPECT_EQ(font->pixelSize(), 20);
    }
    const Face regular = faceOf(DEJAVU, text, 20);
    const Face bold = faceOf(QString(FONTS) + "DejaVuSans-Bold.ttf", text, 20);
    // Keeps the width checks above meaningful: if regular and bold were almost equally wide, a
    // wrongly matched face would stay within the slack of 1.
    ASSERT_GT(bold.width, regular.width + 5) << "the faces must tell apart";
}

// The same for a font packed with the program (":/t/bold.ttf" is DejaVuSans-Bold.ttf).
TEST_F(FontManagerTest, PackedFontGivesTheFaceStoredInIt) {
    Debugger::setPacked(true);
    const Face face = faceOf(":/t/bold.ttf", "Hello World", 20);
    EXPECT_EQ(face.styleName, "Bold");
    // The fixture puts no t/bold.ttf in the base directory, so the font can only come from the
    // packed resources.
    auto font = FontManager::loadFont("t/bold.ttf", FontManager::PLAIN, 20.0f, nullptr);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(QFontInfo(*font).styleName(), "Bold");
    EXPECT_NEAR(FontManager::getStringWidth(font.get(), "Hello World"), face.width, 1.0);
}

TEST_F(FontManagerTest, LoadFontGivesNewFontsAndNullOnFailure) {
    auto first = FontManager::loadFont("sans.ttf", FontManager::PLAIN, 12.0f);
    auto second = FontManager::loadFont("sans.ttf", FontManager::BOLD, 12.0f, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each call hands out its own object, even for the same file.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(QFontInfo(*first).styleName(), "Book");
    EXPECT_GT(FontManager::getStringWidth(second.get(), "Hello World"),
              FontManager::getStringWidth(first.get(), "Hello World"))
        << "the bold style on top of the regular face";
    EXPECT_EQ(first->pixelSize(), 12);
    // The style changes the face but not the family.
    EXPECT_EQ(first->family(), second->family());
    {
        // The block closes the stream, so the text is on disk before the load tries to read it.
        std::ofstream text(base + "text.ttf");
        text << "not a font at all";
    }
    // A file that exists but holds no font and a file that does not exist end the same way, in
    // null rather than an exception or a substitute font.
    EXPECT_EQ(FontManager::loadFont("text.ttf", 0, 12.0f), nullptr);
    EXPECT_EQ(FontManager::loadFont("missing.ttf", 0, 12.0f), nullptr);
}

TEST_F(FontManagerTest, NullFontOrTextMeasuresZero) {
    EXPECT_EQ(FontManager::getMaxHeight(nullptr), 0);
    EXPECT_EQ(FontManager::getAscent(nullptr), 0);
    EXPECT_EQ(FontManager::getCharWidth(nullptr, U'A'), 0);
    const QFont font = FontManager::createFont("SansSerif", 0, 12.0f);
    // The typed empty optional and the cast null pointer pick different overloads, and both must
    // give 0. An empty but present string is also 0.
    EXPECT_EQ(FontManager::getStringWidth(&font, std::optional<std::string>()), 0);
    EXPECT_EQ(FontManager::getStringWidth(&font, static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(FontManager::getStringWidth(&font, ""), 0);
    EXPECT_EQ(FontManager::getStringWidth(nullptr, "abc"), 0);
}

TEST_F(FontManagerTest, MetricsAreConsistentAndCharacterWidthsAddUp) {
    auto loaded = FontManager::loadFont("sans.ttf", 0, 12.0f);
    ASSERT_NE(loaded, nullptr);
    const QFont fonts[] = {
        *loaded, FontManager::createFont("SansSerif", 0, 12.0f),
        FontManager::createFont("SansSerif", FontManager::BOLD | FontManager::ITALIC, 17.0f)};
    for (const QFont& font : fonts) {
        const int32_t ascent = FontManager::getAscent(&font);
        const int32_t descent = FontManager::getDescent(&font);
        const int32_t maxHeight = FontManager::getMaxHeight(&font);
        EXPECT_GT(ascent, 0);
        EXPECT_GT(descent, 0);
        // The maximum height may exceed ascent plus descent. The base height below is what remains
        // above the descent, so any such extra is part of it.
        EXPECT_GE(maxHeight, ascent + descent);
        EXPECT_EQ(FontManager::getBaseHeight(&font), maxHeight - descent);
        for (const char* text : {"AVAV", "To Wa fi", "Hello, world!", "Ärger über Öl", "iiiiiiiiiiWWWW"}) {
            const int32_t width = FontManager::getStringWidth(&font, text);
            // Texts like "AVAV" and "To Wa fi" invite kerning and ligatures, which would make the
            // whole narrower than its parts. The equality requires that neither affects the width,
            // so positions found by adding character widths match the measured text.
            EXPECT_EQ(width, sumOfCharWidths(&font, text)) << text;
            EXPECT_EQ(FontManager::getStringWidth(&font, text), width) << "same text, same width";
        }
    }
    // A size is a pixel size: a 12 font is about 12 to 15 pixels high, whatever the surface's resolution.
    const QFont twelve = FontManager::createFont("SansSerif", 0, 12.0f);
    EXPECT_GE(FontManager::getMaxHeight(&twelve), 12);
    EXPECT_LE(FontManager::getMaxHeight(&twelve), 15);
    EXPECT_GT(FontManager::getStringWidth(&twelve, "WWW"), FontManager::getStringWidth(&twelve, "iii"));
}

TEST_F(FontManagerTest, ConcurrentCallersGetTheirOwnFontsWidths) {
    const QFont small = FontManager::createFont("SansSerif", 0, 10.0f);
    const QFont large = FontManager::createFont("SansSerif", 0, 30.0f);
    // Both expected widths are taken on this thread before any other starts.
    const int32_t smallWidth = FontManager::getStringWidth(&small, "measure me");
    const int32_t largeWidth = FontManager::getStringWidth(&large, "measure me");
    // With equal widths, a thread that got the other font's result would go unnoticed.
    ASSERT_NE(smallWidth, largeWidth);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. Even
        // threads measure the small font and odd ones the large, 300 times each.
        threads.emplace_back([&, t] {
            const QFont& font = t % 2 == 0 ? small : large;
            const int32_t expected = t % 2 == 0 ? smallWidth : largeWidth;
            for (int i = 0; i < 300; ++i) {
                // Mismatches go into an atomic counter and are checked once, after the joins.
                if (FontManager::getStringWidth(&font, "measure me") != expected) ++wrong;
            }
        });
    }
    // The threads use the fonts and the counter by reference, so all must finish before the result
    // is read and the locals go away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FontManagerTest, DecimalStrings) {
    QLocale::setDefault(QLocale::c());
    struct Case {
        double value;
        // An upper bound on fraction digits, not a fixed count: 3.0 with 2 digits is "3". Zero
        // digits leaves 2.5 as it is.
        int32_t digits;
        const char* text;
    };
    // Exact ties go to the even digit: 0.125 becomes 0.12, while 0.375 becomes 0.38. Trailing
    // zeros are dropped after rounding, which is why 1.005 with 2 digits ends up as "1" and not
    // "1.00".
    const Case cases[] = {
        {3.0, 2, "3"},
        {0.25, 1, "0.2"},
        {1.23456, 3, "1.235"},
        {2.5, 0, "2.5"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {-1.25, 1, "-1.2"},
        {1e7, 1, "10000000"},
        {123456.5, 1, "123456.5"},
        {0.0, 3, "0"},
        // The shortest digits that read back as the value, never the binary expansion's tail.
        {0.1, 20, "0.1"},
        {0.1 + 0.2, 20, "0.30000000000000004"},
        {0.1 + 0.2, 16, "0.3"},
        {1e23, 1, "100000000000000000000000"},
        {5e-7, 8, "0.0000005"},
        {-2.75, 30, "-2.75"},
        // Rounding follows the exact value: 1.005 lies just below the tie, 0.125 on it.
        {1.005, 2, "1"},
        {2.675, 2, "2.67"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FontManager::getDecimalString(c.value, c.digits), c.text) << c.value;
    // Set only after the table has run, since its texts expect a decimal point.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FontManager::getDecimalString(0.5, 1), "0,5");
    EXPECT_EQ(FontManager::getDecimalString(1234.5, 1), "1234,5") << "no grouping";
}

}  // namespace
