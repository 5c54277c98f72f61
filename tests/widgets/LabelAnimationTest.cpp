// Label: colour markup, alignment, shadow, background picture and size rules.
#include <gtest/gtest.h>

#include "WidgetTestSupport.h"
#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/animations/LabelAnimation.h"

using namespace widgettest;
using kavro::gfx::FontManager;
using kavro::gfx::animations::LabelAnimation;

namespace {

using Tokens = std::vector<std::pair<std::string, QColor>>;

// Turns the tokens into pairs, which can be compared as a whole with the expected lists of the
// table.
Tokens tokens(const std::string& text, const QColor& color) {
    Tokens result;
    for (const auto& t : LabelAnimation::getStringTokens(text, color)) result.emplace_back(t.text, t.color);
    return result;
}

// A dollar sign with a digit from 0 to 7 switches to that colour, and a double one stands for a
// plain dollar sign. Before any other character it switches to colour 0 and the character stays in
// the text, so "$8" shows an 8. At the end of the text it adds an empty token in the label's own
// colour. The text before a switch becomes a token even if it is empty: "$7$1x" gives two empty
// tokens before the x. Pairs are read from the left, so "$$$3a" is a dollar sign and then colour
// 3.
TEST(LabelMarkupTest, TokenAndPlainTable) {
    const QColor own(10, 20, 30);
    const auto& C = LabelAnimation::COLORS;
    const struct {
        const char* text;
        Tokens expected;
        const char* plain;
    } cases[] = {
        {"a$4word$0rest", {{"a", own}, {"word", C[4]}, {"rest", C[0]}}, "awordrest"},
        {"$$5", {{"$5", own}}, "$5"},
        {"x$qy", {{"x", own}, {"qy", C[0]}}, "xqy"},
        {"end$", {{"end", own}, {"", own}}, "end"},
        {"$", {{"", own}, {"", own}}, ""},
        {"", {{"", own}}, ""},
        {"$8", {{"", own}, {"8", C[0]}}, "8"},
        {"$7$1x", {{"", own}, {"", C[7]}, {"x", C[1]}}, "x"},
        {"$$$3a", {{"$", own}, {"a", C[3]}}, "$a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokens(c.text, own), c.expected) << c.text;
        EXPECT_EQ(LabelAnimation::getShadowString(c.text), c.plain) << c.text;
    }
    EXPECT_EQ(C[4], QColor(255, 255, 0));
    EXPECT_EQ(C[0], QColor(223, 159, 0));
    EXPECT_EQ(C[6], QColor(191, 191, 191));
}

// A monospaced font; "\u2588" (a full block) fills its advance, so its position can be read from pixels.
class LabelTest : public ::testing::Test {
  public:
    TempDir dir;
    QFont mono = FontManager::createFont("DejaVu Sans Mono", FontManager::PLAIN, 12);
    // The advance of one character is the unit of the expected positions below. It is measured
    // with mono, which therefore has to be declared first.
    int cw = FontManager::getCharWidth(&mono, U'a');
    const std::string block = "\u2588";

    std::shared_ptr<LabelAnimation> label(int w, int h) {
        auto l = std::make_shared<LabelAnimation>(0, 0, w, h);
        l->setFont(mono);
        return l;
    }
};

TEST_F(LabelTest, Construction) {
    auto l = std::make_shared<LabelAnimation>(3, 4, 50, 20);
    EXPECT_EQ(l->getBounds(), QRect(3, 4, 50, 20));
    EXPECT_EQ(l->getName(), std::optional<std::string>("LabelAnimation"));
    EXPECT_EQ(l->getColor(), QColor(223, 159, 0));
    EXPECT_EQ(l->getFont(), LabelAnimation::DEFAULT_FONT());
    EXPECT_FALSE(l->isFocusable());
    l->setBounds(0, 0, 70, 10);
    EXPECT_EQ(l->getBounds(), QRect(0, 0, 70, 10));
    std::string path = writeStrip(dir, "back.png", 1, 1, 40, 12);
    auto pictured = std::make_shared<LabelAnimation>(path, 5, 6, "title");
    EXPECT_EQ(pictured->getBounds(), QRect(5, 6, 40, 12));
    EXPECT_EQ(pictured->getName(), std::optional<std::string>("title"));
    // With a background picture the size is fixed to that of the picture. setBounds() still moves
    // the label, but the 300 x 300 is ignored, whereas the label without a picture above took its
    // new size.
    pictured->setBounds(1, 2, 300, 300);
    EXPECT_EQ(pictured->getBounds(), QRect(1, 2, 40, 12));
    EXPECT_THROW(LabelAnimation(dir.file("none.png"), 0, 0), std::runtime_error);
}

// The first and last column of the row whose pixel is at least half covered.
int strongLeft(const QImage& image, int y) {
    // Half coverage is the limit so that a faint antialiased edge does not count as the start of
    // the block. A row without such a pixel gives -1.
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixelColor(x, y).alpha() >= 128) return x;
    }
    return -1;
}
int strongRight(const QImage& image, int y) {
    for (int x = image.width() - 1; x >= 0; --x) {
        if (image.pixelColor(x, y).alpha() >= 128) return x;
    }
    return -1;
}

TEST_F(LabelTest, AlignmentPositions) {
    const int w = 200;
    auto l = label(w, 20);
    // The shadow is switched off here, since it would add pixels to the right of the block and
    // spoil the measured edge.
    l->setColor(QColor(255, 0, 0), false);
    l->setText(block);
    // Left and right keep one pixel free at the border, while the centre halves the remaining
    // width and rounds down. If cw were 7, the block would start at 1, 192 or 96. An unknown value
    // such as 9 acts as left.
    const struct {
        int align;
        int x;
    } cases[] = {{LabelAnimation::ALIGN_LEFT, 1},
                 {LabelAnimation::ALIGN_RIGHT, w - cw - 1},
                 {LabelAnimation::ALIGN_CENTER, (w - cw) / 2},
                 {9, 1}};
    for (const auto& c : cases) {
        l->setAlign(c.align);  // a label already drawn shows the new alignment at the next frame
        QImage image = render(*l, w, 20);
        EXPECT_EQ(strongLeft(image, 10), c.x) << c.align;
        EXPECT_EQ(image.pixelColor(c.x + cw / 2, 10), QColor(255, 0, 0)) << c.align;
        // One column more than the advance is tolerated, as the block may not end exactly on a
        // pixel.
        EXPECT_LE(strongRight(image, 10), c.x + cw) << c.align;
    }
}

TEST_F(LabelTest, MarkupColoursAndShadowOfThePlainText) {
    auto l = label(200, 20);
    l->setColor(QColor(10, 20, 30), false);
    // The colour codes take no room, so the blocks start at 1, 1 + cw and 1 + 2 * cw, and the
    // dollar sign follows at 1 + 3 * cw. The first block has no code and keeps the label's own
    // colour.
    l->setText(block + "$4" + block + "$0" + block + "$$");
    QImage image = render(*l, 200, 20);
    EXPECT_EQ(image.pixelColor(1 + cw / 2, 10), QColor(10, 20, 30));
    EXPECT_EQ(image.pixelColor(1 + cw + cw / 2, 10), QColor(255, 255, 0));
    EXPECT_EQ(image.pixelColor(1 + 2 * cw + cw / 2, 10), QColor(223, 159, 0));
    EXPECT_TRUE(anyInk(image, 1 + 3 * cw, 0, cw, 20));  // the dollar sign
    // The dollar sign is left out this time, because it would put ink into the very column where
    // the shadow is looked for.
    l->setText(block + "$4" + block + "$0" + block);
    const int edge = 1 + 3 * cw;  // just right of the last block: only the hard shadow covers it fully
    EXPECT_LT(render(*l, 200, 20).pixelColor(edge, 10).alpha(), 255);
    // Without the second argument the shadow is on.
    l->setColor(QColor(10, 20, 30));
    image = render(*l, 200, 20);
    EXPECT_EQ(image.pixelColor(edge, 10).alpha(), 255);
    // The last block has a red of 223, so a low red proves that this pixel is shadow and not a
    // wider block. The shadow ignores the colour codes.
    EXPECT_LT(image.pixelColor(edge, 10).red(), 100);
    EXPECT_EQ(image.pixelColor(1 + cw + cw / 2, 10), QColor(255, 255, 0));
    l->setEnabled(false);  // no disabled look
    EXPECT_EQ(render(*l, 200, 20).pixelColor(1 + cw + cw / 2, 10), QColor(255, 255, 0));
}

TEST_F(LabelTest, WithoutTextNothingIsDrawnNotEvenThePicture) {
    std::string path = writeStrip(dir, "back.png", 1, 1, 40, 12);
    auto l = std::make_shared<LabelAnimation>(path, 0, 0);
    QImage image = render(*l, 40, 12);
    EXPECT_FALSE(anyInk(image, 0, 0, 40, 12));
    EXPECT_EQ(l->getBuffer(), nullptr);
    // An empty text is not the same as no text. Once it is set, the label draws, and the
    // background picture appears although there are no letters.
    l->setText("");
    image = render(*l, 40, 12);
    EXPECT_EQ(image.pixelColor(20, 6), cellColor(0, 0));
}

}  // namespace
