/*
 * Checks the sprite that shows one frame of a picture divided into a grid of columns and rows. The
 * tests write pictures whose pixels hold their own coordinates, render the sprite and read from
 * the canvas which part of the picture was copied. Further tests cover construction, index limits,
 * the reload of a picture whose contents were lost, and a mutator that sets the index. Pictures
 * come from the cache of ImageManager, which is keyed by file name and outlives a test, so a name
 * has to be unloaded before it can stand for another picture.
 */
#include "kavro/gfx/animations/ImageAnimation.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "SpriteTestSupport.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/mutators/ImageIndexKeyFrame.h"
#include "kavro/gfx/mutators/ImageIndexMutator.h"

using kavro::gfx::ImageManager;
using kavro::gfx::Sequencer;
using kavro::gfx::animations::ImageAnimation;
using namespace spritetest;

namespace {

class ImageAnimationTest : public ::testing::Test {
  protected:
    // The tests reuse these two names for pictures of different sizes. Without the unload, a later
    // test would get the cached picture of an earlier one instead of the file it has just written.
    void TearDown() override {
        for (const char* name : {"sheet.png", "p.png"}) ImageManager::unloadManagedImage(name);
    }
    PictureDir files;
};

// The canvas shows exactly the picture's rectangle from (left, top) of the given size at (0, 0), and
// nothing beside it.
void expectShows(const QImage& canvas, int left, int top, int width, int height) {
    // Red holds the picture column and green the row, with blue fixed at 77. For frame 2 of a 96 x
    // 32 sheet with three columns, canvas pixel (0, 0) must be (64, 0, 77). Coordinates have to
    // stay below 256 to fit into a colour byte. A width or height of 0 demands a fully transparent
    // canvas.
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QRgb expected =
                x < width && y < height ? qRgba(left + x, top + y, 77, 255) : qRgba(0, 0, 0, 0);
            ASSERT_EQ(canvas.pixel(x, y), expected) << "at " << x << "," << y;
        }
    }
}

// The diagnostic lines of this element only.
std::string ownLines(const std::string& log) {
    std::string own;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // A last line without a line break still counts. start then moves past the end of the log
        // and the loop stops.
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        // rfind with position 0 can match at the start alone, so this is a prefix test. Lines that
        // merely mention the class further on are dropped.
        if (line.rfind("ImageAnimation.", 0) == 0) own += line + "\n";
        start = end + 1;
    }
    return own;
}

TEST_F(ImageAnimationTest, SheetGeometryFollowsTheFrameCounts) {
    struct Case {
        int pictureWidth, pictureHeight, nx, ny;
        int width, height, count, columns, rows;
    };
    // A frame is the picture size divided by the counts, rounded down: 100 / 3 gives 33 and leaves
    // one column over. If either count is zero or negative, both fall back to 1, so 3 x -1 is one
    // frame and not three.
    const Case cases[] = {
        {96, 32, 3, 1, 32, 32, 3, 3, 1},   // three square frames
        {96, 32, 0, 1, 96, 32, 1, 1, 1},   // no columns: the whole picture
        {96, 32, 3, -1, 96, 32, 1, 1, 1},  // negative rows: the whole picture
        {100, 10, 3, 1, 33, 10, 3, 3, 1},  // the remainder column is cut off
        {32, 32, 2, 2, 16, 16, 4, 2, 2},   // two rows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pictureWidth) + "/" + std::to_string(c.nx) + "x" +
                     std::to_string(c.ny));
        files.write("sheet.png", gradient(c.pictureWidth, c.pictureHeight));
        // The file was just rewritten under the same name. Without this, the 100 x 10 case would
        // be measured on the 96 x 32 picture still in the cache.
        ImageManager::unloadManagedImage("sheet.png");
        ImageAnimation sheet("sheet.png", 5, 6, c.nx, c.ny);
        EXPECT_EQ(sheet.getBounds(), QRect(5, 6, c.width, c.height));
        EXPECT_EQ(sheet.getImageCount(), c.count);
        EXPECT_EQ(sheet.getHrzImageCount(), c.columns);
        EXPECT_EQ(sheet.getVrtImageCount(), c.rows);
        EXPECT_EQ(sheet.getImageIndex(), 0);
        EXPECT_EQ(sheet.getName(), std::optional<std::string>("ImageAnimation"));
        EXPECT_FALSE(sheet.isEnabled() || sheet.isVisible() || sheet.isFocusable() || sheet.isClickable());
    }
}

TEST_F(ImageAnimationTest, ConstructorsShareTheCachedPictureAndKeepTheirName) {
    files.write("p.png", gradient(20, 10));
    ImageAnimation plain("p.png", 1, 2);
    ImageAnimation named("p.png", 3, 4, "hero");
    ImageAnimation sheetNamed("p.png", 3, 4, 2, 1, "walk");
    EXPECT_EQ(plain.getBounds(), QRect(1, 2, 20, 10));
    EXPECT_EQ(plain.getImageCount(), 1);
    EXPECT_EQ(named.getName(), std::optional<std::string>("hero"));
    EXPECT_EQ(sheetNamed.getName(), std::optional<std::string>("walk"));
    EXPECT_EQ(sheetNamed.getBounds(), QRect(3, 4, 10, 10));
    // Both sprites hold the same picture object, not equal copies, and it is the one the manager
    // hands out for that name.
    EXPECT_EQ(plain.getImage(), named.getImage());
    EXPECT_EQ(plain.getImage(), ImageManager::loadManagedImage("p.png"));
}

// A picture that cannot be loaded at construction throws, with or without a grid. A reload that
// fails later does not throw but leaves the sprite without a picture, as a later test shows.
TEST_F(ImageAnimationTest, MissingPictureFailsConstruction) {
    EXPECT_THROW(ImageAnimation("nothing.png", 0, 0), std::runtime_error);
    EXPECT_THROW(ImageAnimation("nothing.png", 0, 0, 2, 2, "n"), std::runtime_error);
}

TEST_F(ImageAnimationTest, DrawsTheFrameOfTheIndex) {
    files.write("sheet.png", gradient(96, 32));
    ImageAnimation sheet("sheet.png", 0, 0, 3, 1);
    expectShows(render(sheet, 40, 40), 0, 0, 32, 32);
    sheet.setImageIndex(2);
    // Index 2 starts at 2 * 32 = 64.
    expectShows(render(sheet, 40, 40), 64, 0, 32, 32);
}

TEST_F(ImageAnimationTest, FramesAreNumberedRowByRow) {
    files.write("sheet.png", gradient(30, 20));
    ImageAnimation sheet("sheet.png", 0, 0, 3, 2);
    // With three columns, frame k lies in column k % 3 and row k / 3, so k = 4 is column 1, row 1,
    // at (10, 10). The canvas is two pixels larger than a frame, so anything copied from a
    // neighbouring frame would show.
    const QPoint origins[] = {{0, 0}, {10, 0}, {20, 0}, {0, 10}, {10, 10}, {20, 10}};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        sheet.setImageIndex(k);
        expectShows(render(sheet, 12, 12), origins[k].x(), origins[k].y(), 10, 10);
    }
}

TEST_F(ImageAnimationTest, RemainderColumnIsNeverShown) {
    files.write("sheet.png", gradient(100, 4));
    ImageAnimation sheet("sheet.png", 0, 0, 3, 1);
    for (int k = 0; k < 3; ++k) {
        sheet.setImageIndex(k);
        // The frames start at 0, 33 and 66, and the last one ends at column 98. Column 99 belongs
        // to no frame.
        expectShows(render(sheet, 100, 4), 33 * k, 0, 33, 4);
    }
}

TEST_F(ImageAnimationTest, OutOfRangeIndexIsIgnored) {
    files.write("sheet.png", gradient(32, 32));
    ImageAnimation sheet("sheet.png", 0, 0, 2, 2);
    // Starting from the last valid index makes a reset to 0 visible, which the initial index would
    // hide.
    sheet.setImageIndex(3);
    for (int bad : {-1, 4, 100, INT32_MIN}) {
        sheet.setImageIndex(bad);
        EXPECT_EQ(sheet.getImageIndex(), 3) << bad;
    }
    sheet.setImageIndex(0);
    EXPECT_EQ(sheet.getImageIndex(), 0);
}

TEST_F(ImageAnimationTest, FrameGridFollowsTheCurrentSize) {
    files.write("sheet.png", gradient(32, 32));
    ImageAnimation sheet("sheet.png", 0, 0, 2, 2);
    // The offset of a frame is computed from the current size, while the grid keeps its two
    // columns. Index 3 is column 1, row 1, so at 8 x 8 it starts at (8, 8), not at the (16, 16) of
    // the original frame size.
    sheet.setSize(8, 8);
    sheet.setImageIndex(3);
    expectShows(render(sheet, 20, 20), 8, 8, 8, 8);
    // Grown beyond the picture: only the part on the picture is copied, unscaled.
    sheet.setSize(20, 20);
    // Index 1 now starts at x 20. The picture ends at 32, which leaves 12 columns to copy, and the
    // rest of the frame stays transparent.
    sheet.setImageIndex(1);
    expectShows(render(sheet, 30, 30), 20, 0, 12, 20);
}

TEST_F(ImageAnimationTest, LostPictureIsReloadedOnlyWhileTheEngineHasTheFocus) {
    files.write("sheet.png", gradient(32, 32));
    Sequencer engine(40, 40);
    ImageAnimation sheet("sheet.png", 0, 0);
    const auto first = sheet.getImage();
    first->setContentsLost(true);

    // The engine has not been given the focus yet, so the lost mark is not even looked at: the
    // picture object stays and nothing is logged.
    render(sheet, 32, 32);
    EXPECT_EQ(sheet.getImage(), first) << "no look without the focus";
    EXPECT_EQ(files.log().find("ImageAnimation.update"), std::string::npos);

    engine.setFocused(true);
    expectShows(render(sheet, 32, 32), 0, 0, 32, 32);
    EXPECT_NE(sheet.getImage(), first);
    EXPECT_FALSE(sheet.getImage()->contentsLost());
    EXPECT_EQ(ImageManager::loadManagedImage("sheet.png"), sheet.getImage()) << "the reload is cached";
    EXPECT_EQ(files.log(),
              "ImageAnimation.update: image contents lost\nImageAnimation.update: image contents reloaded\n");
}

TEST_F(ImageAnimationTest, FailedReloadDrawsNothingFromThenOn) {
    files.write("sheet.png", gradient(32, 32));
    Sequencer engine(40, 40);
    engine.setFocused(true);
    ImageAnimation sheet("sheet.png", 0, 0);
    sheet.getImage()->setContentsLost(true);
    // With the file gone the reload has nothing to read. The sprite then drops its picture, and
    // rendering it again must be harmless.
    files.remove("sheet.png");
    expectShows(render(sheet, 32, 32), 0, 0, 0, 0);
    EXPECT_EQ(sheet.getImage(), nullptr);
    expectShows(render(sheet, 32, 32), 0, 0, 0, 0);
    // The two lines appear once although the sprite was rendered twice, so a sprite without a
    // picture does not try to reload at each frame. ownLines() keeps messages of other classes
    // about the failed load out of the comparison.
    EXPECT_EQ(ownLines(files.log()),
              "ImageAnimation.update: image contents lost\nImageAnimation.update: image contents reloaded\n");
}

TEST_F(ImageAnimationTest, ImageIndexMutatorPicksTheFrame) {
    files.write("sheet.png", gradient(40, 10));
    auto sheet = std::make_shared<ImageAnimation>("sheet.png", 0, 0, 4, 1);
    kavro::gfx::mutators::ImageIndexMutator mutator(sheet, nullptr);
    mutator.addKeyFrame(std::make_shared<kavro::gfx::mutators::ImageIndexKeyFrame>(100, 2));
    // The clock stands still at the start time, and the update comes 10 later, well before the key
    // frame's time of 100. The index is already 2 by then: the frame is switched at once, not
    // stepped through 1.
    FrozenClock clock(5'000'000);
    mutator.start();
    mutator.update(5'000'010);
    EXPECT_EQ(sheet->getImageIndex(), 2);
}

}  // namespace
