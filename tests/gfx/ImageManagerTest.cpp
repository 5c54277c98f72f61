/*
 * Checks loading, caching, creating, transforming and hex-encoding pictures with real files in a
 * temporary directory. The fixture points the base path and the diagnostics there before each test
 * and resets them afterwards. Tests write a picture, load it by its name relative to the base path
 * and compare pixels in one common format. Failures show as null, false or empty results, and in
 * some cases also as text read back from the diagnostics file.
 */
#include "kavro/gfx/ImageManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "kavro/util/Debugger.h"

using kavro::gfx::Image;
using kavro::gfx::ImageManager;
using kavro::util::Debugger;

namespace {

// A temporary base path and a diagnostics file of the test's own; restores the process-wide settings. The
// picture cache is process-wide and keyed by name: cache sizes are counted from the size at the start, and
// the names of the test's pictures leave the cache at the end, so no later test is served a stale picture.
class ImageManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Taken before the test loads anything, because cached() subtracts it from the current
        // size.
        cachedBefore = ImageManager::getCacheSize();
        ASSERT_TRUE(dir.isValid());
        // The slash is needed because file names are appended directly to the base.
        base = dir.path().toStdString() + "/";
        Debugger::setBasePath(base);
        Debugger::setPacked(false);
        logFile = base + "debug.log";
        Debugger::setOutputStream(logFile);
        Debugger::setDebugLevel(Debugger::FLOOD);
    }
    // The files still in the directory supply the names to unload. Only the top level is listed,
    // so a picture loaded through the cache from a subdirectory, or deleted during the test, must
    // be unloaded by the test itself or the count below fails.
    void TearDown() override {
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            ImageManager::unloadManagedImage(name.toStdString());
        EXPECT_EQ(cached(), 0u) << "the test's pictures are cached still";
        // The log lies in the temporary directory, which is deleted with the fixture after this
        // method, so it is closed here.
        Debugger::closeOutputStream();
        Debugger::setOutputStream(std::nullopt);
        Debugger::setDebugLevel(Debugger::SILENT);
        Debugger::setPacked(false);
        Debugger::setBasePath(std::nullopt);
        ImageManager::setValidator(nullptr);
        ImageManager::gfx = nullptr;
    }
    // Flushes first, since buffered output would otherwise be missing from the file. The text
    // covers the whole test so far, not just the last call.
    std::string log() {
        std::fflush(Debugger::getOutputStream());
        std::ifstream in(logFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Writes a solid picture below the base path.
    void writePicture(const std::string& name, QRgb colour, int width = 2, int height = 2) {
        QImage picture(width, height, QImage::Format_ARGB32);
        picture.fill(colour);
        // A failed save ends only this helper; the calling test goes on with its next line.
        ASSERT_TRUE(picture.save(QString::fromStdString(base + name), "PNG"));
    }

    // Cache entries added since the test started.
    size_t cached() const { return ImageManager::getCacheSize() - cachedBefore; }

    QTemporaryDir dir;
    std::string base;
    std::string logFile;
    size_t cachedBefore = 0;
};

// 3 x 2 opaque image with six distinct colours: pixel (x, y) has red 10 * x + 1 and green 10 * y + 1.
std::shared_ptr<Image> sixColours(int width = 3, int height = 2) {
    // No two pixels are alike, so a moved pixel can be traced to its source: (2, 1) has red 21 and
    // green 11.
    auto image = ImageManager::createImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image->getImage().setPixel(x, y, qRgba(10 * x + 1, 10 * y + 1, 7, 255));
    }
    return image;
}

// Converts first, so pictures can be compared whatever format an operation left them in.
QRgb pixelAt(const Image& image, int x, int y) {
    return image.getImage().convertToFormat(QImage::Format_ARGB32).pixel(x, y);
}

// Image equality covers the size too, so pictures of different dimensions are never the same here.
bool samePixels(const Image& a, const Image& b) {
    return a.getImage().convertToFormat(QImage::Format_ARGB32) ==
           b.getImage().convertToFormat(QImage::Format_ARGB32);
}

TEST_F(ImageManagerTest, CacheKeepsOneEntryPerExactName) {
    // The names differ only in case, so the file system must keep them apart. Blue and green tell
    // which file was read.
    writePicture("A.png", qRgb(0, 0, 255));
    writePicture("a.png", qRgb(0, 255, 0));
    auto first = ImageManager::loadManagedImage("A.png");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ImageManager::loadManagedImage("A.png"), first);
    EXPECT_EQ(ImageManager::loadManagedImage("A.png", true), first) << "a hit ignores the accelerated flag";
    EXPECT_FALSE(first->isAccelerated());
    EXPECT_EQ(cached(), 1u);
    auto other = ImageManager::loadManagedImage("a.png");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(cached(), 2u);

    EXPECT_FALSE(ImageManager::unloadManagedImage("b.png"));
    EXPECT_EQ(cached(), 2u);
    EXPECT_TRUE(ImageManager::unloadManagedImage("A.png"));
    EXPECT_FALSE(ImageManager::unloadManagedImage("A.png"));
    EXPECT_EQ(cached(), 1u);
    // The old holder still draws a valid picture; the next load reads the file again.
    EXPECT_EQ(pixelAt(*first, 1, 1), qRgb(0, 0, 255));
    auto again = ImageManager::loadManagedImage("A.png");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first);
    EXPECT_TRUE(samePixels(*again, *first));
}

// A cached failure would keep returning null after the file has appeared; the second load shows
// that the name is tried again.
TEST_F(ImageManagerTest, FailedManagedLoadCachesNothing) {
    EXPECT_EQ(ImageManager::loadManagedImage("late.png"), nullptr);
    EXPECT_EQ(cached(), 0u);
    writePicture("late.png", qRgb(1, 2, 3));
    auto image = ImageManager::loadManagedImage("late.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(cached(), 1u);
}

TEST_F(ImageManagerTest, ConcurrentManagedLoadsShareOnePicture) {
    writePicture("shared.png", qRgb(9, 9, 9));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // Loaded before the threads start, so their 1600 loads are concurrent cache hits that must all
    // return this object. Mismatches are counted atomically and checked after the join.
    auto expected = ImageManager::loadManagedImage("shared.png");
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (ImageManager::loadManagedImage("shared.png") != expected) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(cached(), 1u);
}

TEST_F(ImageManagerTest, PackedRuleReadsResourceOnlyWhenFileIsMissing) {
    const QRgb red = qRgb(255, 0, 0);
    const QRgb blue = qRgb(0, 0, 255);
    // No file exists yet, so the picture must come from the built-in resource, which is red. The
    // file written later is blue, so the colour tells the source. Every loadImage call here reads
    // afresh, as the change of colour shows.
    Debugger::setPacked(true);
    auto fromResource = ImageManager::loadImage("t/p.png");
    ASSERT_NE(fromResource, nullptr);
    EXPECT_EQ(pixelAt(*fromResource, 0, 0), red);

    ASSERT_TRUE(QDir(dir.path()).mkpath("t"));
    writePicture("t/p.png", blue);
    auto fromDisk = ImageManager::loadImage("t/p.png");
    ASSERT_NE(fromDisk, nullptr);
    EXPECT_EQ(pixelAt(*fromDisk, 0, 0), blue);

    // With the file gone and packing off, neither source is left. The message carries the name as
    // passed, without the base path.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(base + "t/p.png")));
    Debugger::setPacked(false);
    EXPECT_EQ(ImageManager::loadImage("t/p.png"), nullptr);
    EXPECT_NE(log().find("ImageManager.loadImage: Can't read input file t/p.png\n"), std::string::npos)
        << log();
}

TEST_F(ImageManagerTest, UnreadableDataIsNullAndOnlyBrokenFilesAreReported) {
    {
        // The enclosing block closes the stream, so the text is on disk before the load.
        std::ofstream text(base + "x.png");
        text << "this is not a picture";
    }
    EXPECT_EQ(ImageManager::loadImage("x.png"), nullptr);
    EXPECT_EQ(log().find("Can't read input file"), std::string::npos) << "unrecognised data is quiet";

    writePicture("cut.png", qRgb(1, 1, 1), 64, 64);
    QFile cut(QString::fromStdString(base + "cut.png"));
    ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
    // Half the file keeps the PNG signature but loses the end, so the format is recognised and
    // decoding then fails.
    ASSERT_TRUE(cut.resize(cut.size() / 2));
    cut.close();
    EXPECT_EQ(ImageManager::loadImage("cut.png"), nullptr);
    EXPECT_EQ(cached(), 0u);
}

TEST_F(ImageManagerTest, LoadedPicturesKeepExactPixels) {
    // Translucent and fully transparent pixels keep their colour values (no premultiplied round trip).
    QImage picture(2, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(201, 103, 7, 0));
    // At alpha 3, premultiplying would round 13, 250, 129 to 0, 3, 2, and dividing back would give
    // 0, 255, 170. Exact equality therefore rules out such a step; at alpha 0 the colour would be
    // lost altogether.
    picture.setPixel(1, 0, qRgba(13, 250, 129, 3));
    ASSERT_TRUE(picture.save(QString::fromStdString(base + "exact.png"), "PNG"));
    auto image = ImageManager::loadImage("exact.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getImage().format(), QImage::Format_ARGB32);
    EXPECT_EQ(image->getImage().pixel(0, 0), qRgba(201, 103, 7, 0));
    EXPECT_EQ(image->getImage().pixel(1, 0), qRgba(13, 250, 129, 3));
    auto copy = ImageManager::createImage(image.get());
    EXPECT_EQ(copy->getImage().pixel(0, 0), qRgba(201, 103, 7, 0));
}

TEST_F(ImageManagerTest, SaveImageWritesPngAndReportsFailure) {
    auto image = sixColours();
    EXPECT_TRUE(ImageManager::saveImage(image.get(), "saved.png"));
    auto back = ImageManager::loadImage("saved.png");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(samePixels(*back, *image));
    // The missing directory is not created; the call returns false and logs the name.
    EXPECT_FALSE(ImageManager::saveImage(image.get(), "missing/dir/saved.png"));
    EXPECT_NE(log().find("ImageManager.saveImage: Can't write output file missing/dir/saved.png\n"),
              std::string::npos);
}

TEST_F(ImageManagerTest, CreateImageStartsTransparent) {
    // With no engine set, asking for acceleration gives an ordinary image and logs nothing.
    for (bool accelerated : {false, true}) {
        auto image = ImageManager::createImage(4, 3, accelerated);
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(image->isAccelerated()) << "without an engine every image is compatible";
        EXPECT_EQ(image->getImage().format(), QImage::Format_ARGB32);
        EXPECT_EQ(image->getWidth(), 4);
        EXPECT_EQ(image->getHeight(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(image->getImage().pixel(x, y), 0u);
    }
    EXPECT_EQ(log(), "");
    EXPECT_EQ(ImageManager::createImage(0, 5), nullptr);
    EXPECT_EQ(ImageManager::createImage(5, -1), nullptr);
    EXPECT_EQ(ImageManager::createImage(nullptr), nullptr);
}

std::atomic<int> validations{0};
// Fails on calls one to three and would pass on the fourth, so a count of exactly three proves
// that no further attempt was made. The count is at namespace scope because a plain function
// pointer cannot capture it.
bool failThreeTimes(const Image&) {
    return ++validations > 3;
}
bool passAlways(const Image&) {
    return true;
}

TEST_F(ImageManagerTest, AcceleratedImageFallsBackAfterThreeAttempts) {
    validations = 0;
    int engine = 0;
    // Only a pointer that is not null is needed to take the accelerated path. It refers to an int,
    // so nothing may be called through it, and TearDown resets it once this local is gone.
    ImageManager::gfx = reinterpret_cast<kavro::gfx::Sequencer*>(&engine);
    ImageManager::setValidator(&failThreeTimes);
    auto image = ImageManager::createImage(2, 2, true);
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->isAccelerated());
    EXPECT_EQ(validations.load(), 3);
    // The retry counter is back at zero after giving up. Three attempts leave two messages, since
    // the third failure leads to the fallback and not to a retry.
    EXPECT_EQ(ImageManager::getRetries(), 0);
    EXPECT_EQ(log(),
              "Failed to create volatile image, retrying 1\nFailed to create volatile image, retrying 2\n");

    // The earlier fallback does not stick: the next request is validated anew and stays
    // accelerated.
    ImageManager::setValidator(&passAlways);
    auto accelerated = ImageManager::createImage(2, 2, true);
    ASSERT_NE(accelerated, nullptr);
    EXPECT_TRUE(accelerated->isAccelerated());
    EXPECT_EQ(accelerated->getImage().pixel(1, 1), 0u);
}

TEST_F(ImageManagerTest, GeometryOfTransformedCopies) {
    auto source = sixColours();
    const int W = 3, H = 2;

    auto flipped = ImageManager::flipImage(source.get());
    auto mirrored = ImageManager::mirrorImage(source.get());
    // Without an angle the sides are swapped, 3 x 2 becoming 2 x 3. Source pixel (0, 0) lands on
    // (1, 0) and (2, 1) on (0, 2).
    auto turned = ImageManager::rotateImage(source.get());
    ASSERT_NE(flipped, nullptr);
    ASSERT_NE(mirrored, nullptr);
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->getWidth(), H);
    EXPECT_EQ(turned->getHeight(), W);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const QRgb pixel = pixelAt(*source, x, y);
            EXPECT_EQ(pixelAt(*flipped, x, H - 1 - y), pixel);
            EXPECT_EQ(pixelAt(*mirrored, W - 1 - x, y), pixel);
            EXPECT_EQ(pixelAt(*turned, H - 1 - y, x), pixel) << "quarter turn clockwise";
        }
    }
    for (double degrees : {720.0, -360.0, 0.0}) {
        auto copy = ImageManager::rotateImage(source.get(), degrees);
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(samePixels(*copy, *source)) << degrees;
    }
    // With an angle the size of the source is kept, even where turned corners no longer fit.
    auto half = ImageManager::rotateImage(source.get(), 45.0);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->getWidth(), W);
    EXPECT_EQ(half->getHeight(), H);

    struct SizeCase {
        const char* what;
        std::shared_ptr<Image> result;
        int width, height;  // 0: null expected
    };
    // Sizes are cut down to whole pixels, and a side of zero gives null: 0.1 of 3 x 2 leaves
    // nothing, and 0.4 gives 1.2 x 0.8, where the height drops to 0. The value 1e300 exceeds any
    // integer size. NaN needs its own cases because it compares false with every bound, so a plain
    // range test would let it pass.
    const SizeCase cases[] = {
        {"scale 0.1 of 3x2", ImageManager::scaleImage(source.get(), 0.1), 0, 0},
        {"scale 2", ImageManager::scaleImage(source.get(), 2.0), 6, 4},
        {"scale NaN", ImageManager::scaleImage(source.get(), std::nan("")), 0, 0},
        {"scale 1e300", ImageManager::scaleImage(source.get(), 1e300), 0, 0},
        {"scale to 0x5", ImageManager::scaleImage(source.get(), 0, 5), 0, 0},
        {"scale to 5x4", ImageManager::scaleImage(source.get(), 5, 4), 5, 4},
        {"alpha 1.5", ImageManager::alphaImage(source.get(), 1.5), 0, 0},
        {"alpha -0.1", ImageManager::alphaImage(source.get(), -0.1), 0, 0},
        {"alpha NaN", ImageManager::alphaImage(source.get(), std::nan("")), 0, 0},
        {"alpha 0.5", ImageManager::alphaImage(source.get(), 0.5), 3, 2},
        {"transform 0.4", ImageManager::transformImage(source.get(), 0.4, 1.0, 0.0), 0, 0},
        {"transform 2", ImageManager::transformImage(source.get(), 2.0, 1.0, 30.0), 6, 4},
        {"transform opacity 2", ImageManager::transformImage(source.get(), 4, 4, 2.0, 0.0), 0, 0},
        {"null source", ImageManager::flipImage(nullptr), 0, 0},
    };
    for (const auto& c : cases) {
        if (c.width == 0) {
            EXPECT_EQ(c.result, nullptr) << c.what;
        } else {
            ASSERT_NE(c.result, nullptr) << c.what;
            EXPECT_EQ(c.result->getWidth(), c.width) << c.what;
            EXPECT_EQ(c.result->getHeight(), c.height) << c.what;
        }
    }
    auto opaque = ImageManager::alphaImage(source.get(), 1.0);
    ASSERT_NE(opaque, nullptr);
    EXPECT_TRUE(samePixels(*opaque, *source));
    auto faded = ImageManager::alphaImage(source.get(), 0.5);
    // Half of 255 is 127.5, so the tolerance accepts rounding either way.
    EXPECT_NEAR(qAlpha(pixelAt(*faded, 0, 0)), 128, 1);
    auto doubled = ImageManager::scaleImage(source.get(), 2.0);
    // Halving (5, 3) gives source pixel (2, 1), the far corner, which must come through unblended.
    EXPECT_EQ(pixelAt(*doubled, 5, 3), pixelAt(*source, 2, 1));
}

TEST_F(ImageManagerTest, AngledTurnsGoClockwiseAboutTheCentre) {
    // A 4 x 4 picture whose top-left quadrant is red and the rest blue: a clockwise quarter turn about the
    // centre moves the red quadrant to the top right.
    auto source = ImageManager::createImage(4, 4);
    source->getImage().fill(qRgb(0, 0, 255));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) source->getImage().setPixel(x, y, qRgb(255, 0, 0));
    struct Case {
        const char* what;
        std::shared_ptr<Image> result;
        int size;
    };
    // -270 and 450 differ from 90 by one full turn, so all three must match. The transforms also
    // scale to 8 x 8, which checks that the turn is about the centre of the result.
    const Case cases[] = {
        {"rotate 90", ImageManager::rotateImage(source.get(), 90.0), 4},
        {"rotate -270", ImageManager::rotateImage(source.get(), -270.0), 4},
        {"rotate 450", ImageManager::rotateImage(source.get(), 450.0), 4},
        {"transform 90 to 8 x 8", ImageManager::transformImage(source.get(), 8, 8, 1.0, 90.0), 8},
        {"transform x2 by 90", ImageManager::transformImage(source.get(), 2.0, 1.0, 90.0), 8},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.result, nullptr) << c.what;
        ASSERT_EQ(c.result->getWidth(), c.size) << c.what;
        const int last = c.size - 1;
        // A counterclockwise turn would put red at the bottom left. Corners are sampled because
        // they lie away from the quadrant borders, where smoothing may mix the colours.
        EXPECT_EQ(qRed(pixelAt(*c.result, last, 0)), 255) << c.what << ": top right is red";
        EXPECT_EQ(qBlue(pixelAt(*c.result, last, 0)), 0) << c.what;
        EXPECT_EQ(qBlue(pixelAt(*c.result, 0, 0)), 255) << c.what << ": top left is blue";
        EXPECT_EQ(qBlue(pixelAt(*c.result, last, last)), 255) << c.what << ": bottom right is blue";
    }
    // This holds only for squares: on a 3 x 2 picture the plain turn gives 2 x 3 and the angled
    // one keeps 3 x 2.
    auto quarter = ImageManager::rotateImage(source.get());
    EXPECT_TRUE(samePixels(*quarter, *ImageManager::rotateImage(source.get(), 90.0)))
        << "on a square picture the angled quarter turn matches the plain one";
}

TEST_F(ImageManagerTest, ClipImageCutsRectanglesAndGrids) {
    auto source = sixColours();
    // Starting at x = -1 shifts the source right by one: column 0 of the cut lies outside, and
    // column 1 shows source column 0.
    auto cut = ImageManager::clipImage(source.get(), -1, 0, 2, 2);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(pixelAt(*cut, 0, 0), 0u) << "outside the source stays transparent";
    EXPECT_EQ(pixelAt(*cut, 1, 1), pixelAt(*source, 0, 1));
    EXPECT_EQ(ImageManager::clipImage(source.get(), 0, 0, 0, 2), nullptr);
    // Adding the width of 4 to this position would overflow 32 bits; the result must still be an
    // empty picture rather than null.
    auto far = ImageManager::clipImage(source.get(), INT32_MAX - 1, INT32_MAX - 1, 4, 4);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(pixelAt(*far, 0, 0), 0u);

    // Cells of 1 x 2 in three columns and one row; here the list index equals the source column.
    auto grid = ImageManager::clipImage(source.get(), 0, 0, 1, 2, 3, 1);
    ASSERT_TRUE(grid.has_value());
    ASSERT_EQ(grid->size(), 3u);
    for (int column = 0; column < 3; ++column) {
        ASSERT_NE((*grid)[column], nullptr);
        EXPECT_EQ(pixelAt(*(*grid)[column], 0, 1), pixelAt(*source, column, 1));
    }
    // An invalid grid gives no list at all, unlike a single cut, which gives a null picture.
    EXPECT_FALSE(ImageManager::clipImage(source.get(), 0, 0, 1, 1, 0, 1).has_value());
    EXPECT_FALSE(ImageManager::clipImage(nullptr, 0, 0, 1, 1, 1, 1).has_value());
}

TEST_F(ImageManagerTest, ClearGraphicsSurfaceRestoresComposition) {
    QImage surface(4, 4, QImage::Format_ARGB32);
    surface.fill(qRgb(255, 0, 0));
    QPainter painter(&surface);
    ImageManager::clearGraphicsSurface(&painter, 1, 1, 2, 2);
    // Clearing needs another mode, because drawing transparent pixels with SourceOver changes
    // nothing. Leaving that mode set would spoil whatever the caller paints next.
    EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_SourceOver);
    // Ends painting before the surface is read, and frees it for the second painter, as an image
    // takes one at a time.
    painter.end();
    EXPECT_EQ(surface.pixel(1, 1), 0u);
    EXPECT_EQ(surface.pixel(2, 2), 0u);
    EXPECT_EQ(surface.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(surface.pixel(3, 1), qRgb(255, 0, 0));
    ImageManager::clearGraphicsSurface(nullptr, 2, 2);
    ImageManager::setMaxGraphicsQuality(nullptr);

    QPainter hinted(&surface);
    // Turned off beforehand so that switching on every hint would be noticed.
    hinted.setRenderHint(QPainter::TextAntialiasing, false);
    ImageManager::setMaxGraphicsQuality(&hinted);
    EXPECT_TRUE(hinted.testRenderHint(QPainter::Antialiasing));
    EXPECT_TRUE(hinted.testRenderHint(QPainter::SmoothPixmapTransform));
    EXPECT_FALSE(hinted.testRenderHint(QPainter::TextAntialiasing)) << "no other hint is touched";
}

TEST_F(ImageManagerTest, HexTextOfPixels) {
    // Values outside 0 to 255 give 00 instead of being masked; masking would turn -1 into FF.
    const std::pair<int32_t, const char*> bytes[] = {
        {0, "00"}, {10, "0A"}, {255, "FF"}, {256, "00"}, {-1, "00"}};
    for (const auto& [value, text] : bytes) EXPECT_EQ(ImageManager::integerToHexString(value), text) << value;
    // The pixel holds alpha first, the text holds it last: 80 FF 00 00 becomes FF 00 00 80.
    EXPECT_EQ(ImageManager::pixelToHexString(0x80FF0000u), "FF000080");

    auto source = sixColours();
    auto text = ImageManager::imageToHexString(source.get());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::count(text->begin(), text->end(), ','), 5);
    // An entry is eight digits and a comma, so the second starts at offset 9. Its red is 11, hence
    // 0B.
    EXPECT_EQ(text->substr(0, 9), "010107FF,");
    EXPECT_EQ(text->substr(9, 8), "0B0107FF") << "the first row comes first";
    auto back = ImageManager::hexStringToImage(*text, 3, 2);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(samePixels(*back, *source));
    // Only the number of entries has to fit. At width 2, pixel (0, 1) is entry 2, which was (2, 0)
    // at width 3.
    auto reshaped = ImageManager::hexStringToImage(*text, 2, 3);
    ASSERT_NE(reshaped, nullptr);
    EXPECT_EQ(pixelAt(*reshaped, 0, 1), pixelAt(*source, 2, 0));
    EXPECT_EQ(ImageManager::hexStringToImage(*text, 3, 3), nullptr);
    EXPECT_EQ(ImageManager::imageToHexString(nullptr), std::nullopt);

    // Spaces and lower case are accepted. FFF is too short and GG000000 is not hexadecimal, so
    // both become transparent pixels yet still hold their places. The empty entries at the end are
    // not counted, which leaves the four that 2 x 2 needs.
    auto loose = ImageManager::hexStringToImage(" ff00007f ,FFF,GG000000,00FF00FF,,", 2, 2);
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->getImage().pixel(0, 0), qRgba(255, 0, 0, 127));
    EXPECT_EQ(loose->getImage().pixel(1, 0), 0u);
    EXPECT_EQ(loose->getImage().pixel(0, 1), 0u);
    EXPECT_EQ(loose->getImage().pixel(1, 1), qRgba(0, 255, 0, 255));
    // A size whose product overflows 32 bits never matches a short text.
    EXPECT_EQ(ImageManager::hexStringToImage("00000000", 65536, 65536), nullptr);
    EXPECT_EQ(ImageManager::hexStringToImage("", 0, 0), nullptr);
}

}  // namespace
