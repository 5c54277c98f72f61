#include "kavro/sfx/platform/OutputPump.h"

#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "SfxTestSupport.h"

using kavro::sfx::platform::OutputPump;

namespace {

constexpr int32_t RATE = 44100;
constexpr int32_t PRIME_FRAMES = (OutputPump::PRIME_PIECES - 1) * OutputPump::PIECE_FRAMES;

// A render function that numbers its frames from 0 and can hold the render of the sound after a drop (the
// prime, of PRIME_PIECES - 1 pieces past the first) and the next render of a piece, until the test lets it
// go.
class HeldRender {
  public:
    int64_t operator()(int16_t* out, int32_t frames) {
        std::fill_n(out, 2 * frames, int16_t{1000});
        if ((frames == PRIME_FRAMES && holding.load()) ||
            (frames == OutputPump::PIECE_FRAMES && holdingPiece.load())) {
            held = true;
            sfxtest::waitFor([&] {
                return !(frames == PRIME_FRAMES ? holding.load() : holdingPiece.load());
            });
            held = false;
        }
        return next.fetch_add(frames);
    }
    std::atomic<int64_t> next{0};
    std::atomic<bool> holding{false};
    std::atomic<bool> holdingPiece{false};
    std::atomic<bool> held{false};
};

// What the device has mixed so far, in frames of the pump's rate.
int64_t mixedFrames() {
    ALCcontext* context = alcGetCurrentContext();
    ALCdevice* device = context ? alcGetContextsDevice(context) : nullptr;
    auto get = device ? reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(device, "alcGetInteger64vSOFT"))
                      : nullptr;
    if (!get) return -1;
    ALCint64SOFT nanoseconds = 0;
    get(device, ALC_DEVICE_CLOCK_SOFT, 1, &nanoseconds);
    return static_cast<int64_t>(nanoseconds) * RATE / 1000000000;
}

// The pump started on the render, its queue full (it waits in its write).
void startFull(OutputPump& pump) {
    ASSERT_TRUE(pump.start(0));
    ASSERT_TRUE(sfxtest::waitFor([&] {
        return pump.getFramesWritten() >= int64_t{OutputPump::QUEUE_PIECES} * OutputPump::PIECE_FRAMES;
    }));
}

}  // namespace

// The sound queued before a drop plays on while the sound after it is rendered: the drop cuts it off only
// then, right before the new sound goes in, so the device mixes no silence between the two however long the
// render takes; the frame heard at the cut is kept under the drop's number.
TEST(OutputPumpTest, ADropCutsTheQueuedSoundOffOnceTheSoundAfterItIsRendered) {
    HeldRender render;
    OutputPump pump(RATE, [&](int16_t* out, int32_t frames) { return render(out, frames); });
    startFull(pump);
    render.holding = true;
    uint64_t drop = pump.drop(render.next.load());
    EXPECT_EQ(drop, 1u);
    ASSERT_TRUE(sfxtest::waitFor([&] { return render.held.load(); }));
    // While the render is held, the queued sound is still heard, mix after mix, and the drop waits.
    int64_t heard = pump.heardFrame();
    EXPECT_TRUE(sfxtest::waitFor([&] { return pump.heardFrame() > heard; }));
    EXPECT_FALSE(pump.cutFrame(drop).has_value());
    // Marks before the render is let go: what the device had mixed, then the frame heard.
    int64_t mixed = mixedFrames();
    int64_t before = pump.heardFrame();
    render.holding = false;
    ASSERT_TRUE(sfxtest::waitFor([&] { return pump.cutFrame(drop).has_value(); }));
    int64_t mixedSince = mixedFrames() - mixed;
    ASSERT_GE(mixed, 0) << "no device clock";
    // Cut off where it was heard then: no earlier than before the render was let go, and no later than that
    // plus what the device mixed since (a cut that counted the flushed queue as heard would be that queue,
    // 186 ms, later). The slack covers the resampling of the device's mixes.
    EXPECT_GE(*pump.cutFrame(drop), before);
    EXPECT_LE(*pump.cutFrame(drop), before + mixedSince + 64) << "mixed " << mixedSince;
    EXPECT_EQ(pump.drop(render.next.load()), 2u);
    pump.stop();
}

// A drop asked while the sound after an earlier drop is rendered is carried out with it, by the same cut: the
// sound rendered after it is written and kept, not flushed by a pass of its own (nor flushed again by a drop
// counted before its mark was taken).
TEST(OutputPumpTest, ADropAskedWhileTheSoundAfterAnEarlierOneIsRenderedIsCarriedOutWithIt) {
    HeldRender render;
    OutputPump pump(RATE, [&](int16_t* out, int32_t frames) { return render(out, frames); });
    startFull(pump);
    render.holding = true;
    uint64_t first = pump.drop(render.next.load());
    ASSERT_TRUE(sfxtest::waitFor([&] { return render.held.load(); }));
    // The sound after the second drop starts with the frames the held render is making.
    uint64_t second = pump.drop(render.next.load());
    EXPECT_EQ(second, 2u);
    render.holdingPiece = true;
    render.holding = false;
    // The pump's next pass is held at its first render: both drops are carried out by then.
    ASSERT_TRUE(sfxtest::waitFor([&] { return render.held.load() && pump.cutFrame(first).has_value(); }));
    auto cut = pump.cutFrame(first);
    EXPECT_EQ(pump.cutFrame(second), cut);
    render.holdingPiece = false;
    // Some passes later, none has cut anything again.
    int64_t written = pump.getFramesWritten();
    ASSERT_TRUE(sfxtest::waitFor(
        [&] { return pump.getFramesWritten() >= written + int64_t{8} * OutputPump::PIECE_FRAMES; }));
    EXPECT_EQ(pump.cutFrame(second), cut);
    pump.stop();
}
