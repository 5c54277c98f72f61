#include "kavro/gfx/mutators/ImageIndexMutator.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "EngineTestSupport.h"
#include "kavro/gfx/ImageIndexed.h"
#include "kavro/gfx/mutators/ImageIndexKeyFrame.h"

using namespace enginetest;
using namespace kavro::gfx::mutators;

namespace {

constexpr int64_t T = 6'000'000;

// A sprite-sheet element of five frames that ignores frames outside its sheet.
class Sheet : public Probe, public kavro::gfx::ImageIndexed {
  public:
    Sheet() : Probe("sheet") {}
    void setImageIndex(int32_t index) override {
        ++calls;
        if (index >= 0 && index < 5) frame = index;
    }
    int32_t frame = 0;
    int calls = 0;
};

class ImageIndexMutatorTest : public ::testing::Test {
  protected:
    FrozenClock clock{T};
    std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
    ImageIndexMutator m{sheet, nullptr};

    int32_t at(int64_t t) {
        m.update(T + t);
        return sheet->frame;
    }
};

TEST_F(ImageIndexMutatorTest, ConstantFramesAndRuns) {
    m.addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, 3));
    m.addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, 0, 4));
    m.start();
    EXPECT_EQ(at(0), 3);
    EXPECT_EQ(at(99), 3);
    EXPECT_EQ(at(150), 2);
    EXPECT_EQ(at(199), 3);
    EXPECT_EQ(at(200), 4);  // the end: the last key frame's stop index
    EXPECT_FALSE(m.isRunning());
}

TEST_F(ImageIndexMutatorTest, EndShowsTheLastConstantFrame) {
    m.addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, 0, 4));
    m.addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, 1));
    m.start();
    EXPECT_EQ(at(200), 1);
}

TEST_F(ImageIndexMutatorTest, FramesOutsideTheSheetAreLeftToTheElement) {
    m.addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, 0, 20));
    m.start();
    EXPECT_EQ(at(10), 2);
    EXPECT_EQ(at(50), 2);  // 10 is outside the sheet: ignored by it
    EXPECT_EQ(sheet->calls, 2);
}

TEST_F(ImageIndexMutatorTest, KeyFramesWithAFrameListArePassedOver) {
    auto listed = std::make_shared<ImageIndexKeyFrame>(100, std::vector<int32_t>{4, 4, 4});
    EXPECT_EQ(listed->getImageIndex(), -1);
    EXPECT_EQ(listed->getStopIndex(), 0);
    m.addKeyFrame(listed);
    m.addKeyFrame(std::make_shared<ImageIndexKeyFrame>(100, 0, 2));
    EXPECT_EQ(m.getLength(), 200);
    m.start();
    EXPECT_EQ(at(50), 1);   // the run is current from 0: the listed frame's time is not in the offset
    EXPECT_EQ(at(150), 1);  // beyond the interpolated part: nothing changes
    sheet->frame = 3;
    EXPECT_EQ(at(199), 3);
    EXPECT_EQ(at(200), 2);
    ImageIndexMutator last(sheet, nullptr);
    last.addKeyFrame(std::make_shared<ImageIndexKeyFrame>(50, std::vector<int32_t>{4}));
    last.start();
    last.update(T + 50);
    EXPECT_EQ(sheet->frame, 0);  // a listed key frame at the end shows its stop index 0
}

TEST_F(ImageIndexMutatorTest, RequiresASheetElement) {
    auto plain = probe("plain");
    EXPECT_THROW(ImageIndexMutator(plain, nullptr), std::invalid_argument);
    EXPECT_EQ(plain->getMutators(), 0);
    EXPECT_EQ(sheet->getMutators(), 1);
    ImageIndexKeyFrame none(10, std::nullopt);
    EXPECT_FALSE(none.getFrames().has_value());
    EXPECT_EQ(none.getStartIndex(), 0);
}

}  // namespace
