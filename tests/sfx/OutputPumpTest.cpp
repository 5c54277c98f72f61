#include "kavro/sfx/platform/OutputPump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "SfxTestSupport.h"

using kavro::sfx::platform::OutputPump;

namespace {

// A render function that numbers its frames from 0 and can hold the render of the sound after a drop (the
// prime, of PRIME_PIECES - 1 pieces past the first) until the test lets it go.
class HeldRender {
  public:
    int64_t operator()(int16_t* out, int32_t frames) {
        std::fill_n(out, 2 * frames, int16_t{1000});
        if (frames == (OutputPump::PRIME_PIECES - 1) * OutputPump::PIECE_FRAMES && holding.load()) {
            held = true;
            sfxtest::waitFor([&] { return !holding.load(); });
            held = false;
        }
        return next.fetch_add(frames);
    }
    std::atomic<int64_t> next{0};
    std::atomic<bool> holding{false};
    std::atomic<bool> held{false};
};

}  // namespace

// The sound queued before a drop plays on while the sound after it is rendered: the drop cuts it off only
// then, right before the new sound goes in, so the device mixes no silence between the two however long the
// render takes; the frame heard at the cut is kept under the drop's number.
TEST(OutputPumpTest, ADropCutsTheQueuedSoundOffOnceTheSoundAfterItIsRendered) {
    HeldRender render;
    OutputPump pump(44100, [&](int16_t* out, int32_t frames) { return render(out, frames); });
    ASSERT_TRUE(pump.start(0));
    // Queued in full: the pump waits in its write.
    ASSERT_TRUE(sfxtest::waitFor([&] {
        return pump.getFramesWritten() >= int64_t{OutputPump::QUEUE_PIECES} * OutputPump::PIECE_FRAMES;
    }));
    render.holding = true;
    uint64_t drop = pump.drop(render.next.load());
    EXPECT_EQ(drop, 1u);
    ASSERT_TRUE(sfxtest::waitFor([&] { return render.held.load(); }));
    // While the render is held, the queued sound is still heard, mix after mix, and the drop waits.
    int64_t heard = pump.heardFrame();
    EXPECT_TRUE(sfxtest::waitFor([&] { return pump.heardFrame() > heard; }));
    EXPECT_FALSE(pump.cutFrame(drop).has_value());
    int64_t before = pump.heardFrame();
    render.holding = false;
    ASSERT_TRUE(sfxtest::waitFor([&] { return pump.cutFrame(drop).has_value(); }));
    // Cut off where it was heard then: no earlier than before the render was let go, and before the frames
    // the drop skipped.
    EXPECT_GE(*pump.cutFrame(drop), before);
    EXPECT_LE(*pump.cutFrame(drop), pump.heardFrame());
    EXPECT_EQ(pump.drop(render.next.load()), 2u);
    pump.stop();
}
