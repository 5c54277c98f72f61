// Tooltip: the minimum-size rules of its setters, its text area child and the box it draws.
#include <gtest/gtest.h>

#include "WidgetTestSupport.h"
#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/animations/ToolTipAnimation.h"

using namespace widgettest;
using kavro::gfx::FontManager;
using kavro::gfx::animations::TextAreaAnimation;
using kavro::gfx::animations::ToolTipAnimation;
using kavro::gfx::animations::ViewportAnimation;

namespace {

TEST(ToolTipTest, ConstructionAndChild) {
    auto tip = ToolTipAnimation::create();
    EXPECT_EQ(tip->getBounds(), QRect(0, 0, 320, 320));
    EXPECT_EQ(tip->getName(), std::optional<std::string>("ToolTipAnimation"));
    EXPECT_EQ(tip->getMargin(), 8);
    EXPECT_EQ(tip->getColor(), QColor(255, 255, 255));
    EXPECT_EQ(tip->getFillColor(), QColor(0, 0, 0, 191));
    EXPECT_EQ(tip->getBorderColor(), QColor(127, 127, 127));
    EXPECT_EQ(tip->getFont(), ToolTipAnimation::DEFAULT_FONT());
    EXPECT_FALSE(tip->isFocusable());
    auto area = tip->getTextArea();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(tip->getChild(), area);
    EXPECT_EQ(tip->countChildren(), 1);
    EXPECT_EQ(area->getParent(), tip) << "linked from the start, before any frame";
    // The margin of 8 is taken off left and right, 320 - 16 = 304, and 5 pixels above and below,
    // 320 - 10 = 310.
    EXPECT_EQ(area->getBounds(), QRect(8, 5, 304, 310));
    EXPECT_TRUE(area->isVisible());
    EXPECT_FALSE(area->isEnabled());
    EXPECT_EQ(area->getScrollBar(), ViewportAnimation::NO_BARS);
    EXPECT_EQ(area->getFont(), tip->getFont());
    EXPECT_EQ(area->getColor(), tip->getColor());
    EXPECT_EQ(area->getActionListener(), nullptr);
    // Laid out once: later changes of the tooltip do not reach the text area.
    tip->setFont(FontManager::createFont("SansSerif", FontManager::BOLD, 20));
    tip->setColor(QColor(1, 2, 3));
    tip->setSize(400, 400);
    EXPECT_EQ(area->getFont(), ToolTipAnimation::DEFAULT_FONT());
    EXPECT_EQ(area->getColor(), QColor(255, 255, 255));
    EXPECT_EQ(area->getBounds(), QRect(8, 5, 304, 310));
    auto named = ToolTipAnimation::create(200, 100, "tip");
    EXPECT_EQ(named->getName(), std::optional<std::string>("tip"));
}

// Before any frame the text area sits where the tooltip puts it, and moving it to another element takes it
// out of the tooltip (never in two rings at once).
TEST(ToolTipTest, TextAreaIsPlacedInTheTooltipBeforeAnyFrame) {
    auto tip = ToolTipAnimation::create(200, 100);
    tip->setLocation(50, 60);
    auto area = tip->getTextArea();
    // The tooltip's place plus the child's own offset: 50 + 8 here and 60 + 5 below.
    EXPECT_EQ(area->getAbsoluteX(), 58);
    EXPECT_EQ(area->getAbsoluteY(), 65);
    EXPECT_EQ(area->getDepth(), 1);
    auto other = ToolTipAnimation::create(200, 100);
    other->addChild(area);
    EXPECT_FALSE(tip->hasChild(area.get()));
    EXPECT_EQ(tip->countChildren(), 0);
    // Its own text area and the one it has just been given.
    EXPECT_EQ(other->countChildren(), 2);
    EXPECT_EQ(area->getParent(), other);
}

TEST(ToolTipTest, MinimumSizeRules) {
    // Below the minimum of 128 x 64 the requested size is not raised but refused, which leaves an
    // empty box at the origin.
    auto small = ToolTipAnimation::create(100, 40);
    EXPECT_EQ(small->getBounds(), QRect(0, 0, 0, 0));
    small->setSize(200, 100);  // each part meets the other part's 0
    EXPECT_EQ(small->getBounds(), QRect(0, 0, 0, 0));
    // A move is refused as well while the size is still below the minimum.
    small->setLocation(5, 5);
    EXPECT_EQ(small->getBounds(), QRect(0, 0, 0, 0));
    // Only setBounds gets out of the empty state, because it brings a valid width and height
    // together.
    small->setBounds(10, 10, 200, 100);
    EXPECT_EQ(small->getBounds(), QRect(10, 10, 200, 100));

    auto tip = ToolTipAnimation::create(320, 320);
    // With the other side already large enough, a single side that is too small is raised to its
    // minimum instead of being refused: 100 becomes 128, and 10 becomes 64 below.
    tip->setWidth(100);
    EXPECT_EQ(tip->getWidth(), 128);
    tip->setHeight(10);
    EXPECT_EQ(tip->getHeight(), 64);
    // One pixel short of the minimum width. Unlike the single setters, setBounds raises nothing,
    // so the valid height of 200 is lost too.
    tip->setBounds(1, 1, 127, 200);  // refused whole, position included
    EXPECT_EQ(tip->getBounds(), QRect(0, 0, 128, 64));
    tip->setX(7);
    tip->setY(9);
    EXPECT_EQ(tip->getLocation(), QPoint(7, 9));
    // The width of 10 is raised to 128 and the height of 500 is taken as given.
    tip->setSize(10, 500);
    EXPECT_EQ(tip->getBounds(), QRect(7, 9, 128, 500));
    // Margins from 0 to 32 are accepted; a value outside that range is ignored and 8 stays.
    for (int m : {33, -1}) tip->setMargin(m);
    EXPECT_EQ(tip->getMargin(), 8);
    tip->setMargin(0);
    EXPECT_EQ(tip->getMargin(), 0);
    tip->setMargin(32);
    EXPECT_EQ(tip->getMargin(), 32);
}

TEST(ToolTipTest, BoxHugsTheText) {
    auto tip = ToolTipAnimation::create(320, 200);
    tip->setText("Hello there");
    QFont font = ToolTipAnimation::DEFAULT_FONT();
    // Text width plus the margin of 8 on both sides; the height below adds 5 above and 5 beneath
    // one line.
    const int cw = FontManager::getStringWidth(&font, "Hello there") + 16;
    const int ch = FontManager::getMaxHeight(&font) + 10;
    EXPECT_EQ(tip->getText(), std::optional<std::string>("Hello there"));
    EXPECT_EQ(tip->getContentWidth(), cw);
    EXPECT_EQ(tip->getContentHeight(), ch);
    QImage image = render(*tip, 320, 200);
    const QColor fill = QColor(0, 0, 0, 191);
    // The border runs one pixel inside the box: the outermost ring has the fill colour, and the
    // grey line is at 1 and at cw - 2 and ch - 2.
    EXPECT_EQ(image.pixelColor(0, 0), fill);
    EXPECT_EQ(image.pixelColor(1, 1), QColor(127, 127, 127));
    EXPECT_EQ(image.pixelColor(cw - 2, ch - 2), QColor(127, 127, 127));
    EXPECT_EQ(image.pixelColor(cw - 2, 5), QColor(127, 127, 127));
    EXPECT_EQ(image.pixelColor(5, 5), fill);
    EXPECT_EQ(image.pixelColor(cw - 1, ch - 1), fill);
    // The tooltip is 320 x 200, but only the box around the text is painted; the first column and
    // row past it stay transparent.
    EXPECT_EQ(image.pixelColor(cw, 5).alpha(), 0);
    EXPECT_EQ(image.pixelColor(5, ch).alpha(), 0);
    // The margin also governs the space above and below: at 0 those 10 pixels go along with the 16
    // at the sides.
    tip->setMargin(0);
    EXPECT_EQ(tip->getContentWidth(), cw - 16);
    EXPECT_EQ(tip->getContentHeight(), ch - 10);
    // This column was inside the box before and now lies 6 pixels beyond its new right edge.
    EXPECT_EQ(render(*tip, 320, 200).pixelColor(cw - 10, 5).alpha(), 0);
}

TEST(ToolTipTest, DrawnWithItsTextByTheEngine) {
    Engine env;
    auto tip = ToolTipAnimation::create(200, 100);
    tip->setText("WWWW");
    tip->setLocation(10, 10);
    env.add(tip);
    // The screen image is read only after a frame has been drawn.
    ASSERT_TRUE(env.engine.frame(1000));
    EXPECT_EQ(tip->getTextArea()->getParent(), tip);
    QImage screen = env.engine.getScreenImage();
    ASSERT_FALSE(screen.isNull());
    // The text (white) over the box, inside the margins.
    bool white = false;
    // The search starts at the text area's corner, 10 + 5 down and 10 + 8 across. One pure white
    // pixel is enough, so the test does not depend on the exact shape of the letters.
    for (int y = 15; y < 40; ++y) {
        for (int x = 18; x < 80; ++x) white = white || screen.pixelColor(x, y) == QColor(255, 255, 255);
    }
    EXPECT_TRUE(white);
}

}  // namespace
