// SourceLine: a source that runs dry while its writer is held off between taking its played buffers back and
// queueing the next ones (or draining) is started again on the new sound alone, not on what it played
// already.
#include "kavro/sfx/platform/SourceLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "kavro/sfx/platform/AudioSystem.h"

namespace {

using kavro::sfx::platform::AudioFormat;
using kavro::sfx::platform::SourceLine;

constexpr int64_t FRAMES = 4410;  // 100 ms of 16-bit stereo at 44.1 kHz

std::vector<uint8_t> tone(int16_t value) {
    std::vector<int16_t> samples(static_cast<size_t>(FRAMES) * 2, value);
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    return std::vector<uint8_t>(bytes, bytes + samples.size() * sizeof(int16_t));
}

// Holds the line's writer, at the seam after it took the played buffers back, until the source has played
// all it holds and stopped (bounded); tells whether the source was still playing when the hold began (a
// machine that held the test off longer than the sound lasts leaves nothing to check) and whether it ran dry.
struct HoldUntilDry {
    explicit HoldUntilDry(SourceLine& line) : line(line) {}
    void operator()() {
        if (entered) {
            playedAgain = playedAgain || line.isActive();
            return;
        }
        entered = true;
        playing = line.isActive();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.isActive() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        dry = !line.isActive();
    }
    SourceLine& line;
    bool entered = false, playing = false, dry = false;
    // A later pass of the same call found the source playing again.
    bool playedAgain = false;
};

TEST(SourceLineTest, ASourceThatRunsDryDuringAWriteStartsAgainOnTheNewSoundOnly) {
    auto audio = kavro::sfx::platform::AudioSystem::instance();
    SourceLine line;
    line.open(AudioFormat{});
    line.start();
    const std::vector<uint8_t> first = tone(1000), second = tone(2000);
    ASSERT_EQ(line.write(first.data(), static_cast<int64_t>(first.size())), static_cast<int64_t>(first.size()));
    // The second write takes the buffers back while the first sound still plays, then is held until the
    // source has played it all and stopped.
    HoldUntilDry hold(line);
    line.setAfterReclaim([&] { hold(); });
    ASSERT_EQ(line.write(second.data(), static_cast<int64_t>(second.size())),
              static_cast<int64_t>(second.size()));
    line.setAfterReclaim(nullptr);
    if (!hold.playing) GTEST_SKIP() << "held off: the first sound had played out before the second write";
    ASSERT_TRUE(hold.dry) << "the first sound did not play out";
    // Queued now: the second sound, less what the device mixed of it since.
    const SourceLine::Progress progress = line.getProgress();
    EXPECT_EQ(progress.written, 2 * FRAMES);
    EXPECT_LE(progress.unplayed, FRAMES) << "the source starts over on the sound it played already";
    line.stop();
    line.close();
}

// The same in a drain: a source that runs dry while the drain is held off after taking the played buffers
// back has played all it held, and is not started again on it.
TEST(SourceLineTest, ASourceThatRunsDryDuringADrainIsNotStartedAgain) {
    auto audio = kavro::sfx::platform::AudioSystem::instance();
    SourceLine line;
    line.open(AudioFormat{});
    line.start();
    const std::vector<uint8_t> sound = tone(1000);
    ASSERT_EQ(line.write(sound.data(), static_cast<int64_t>(sound.size())), static_cast<int64_t>(sound.size()));
    HoldUntilDry hold(line);
    line.setAfterReclaim([&] { hold(); });
    line.drain();
    line.setAfterReclaim(nullptr);
    if (!hold.playing) GTEST_SKIP() << "held off: the sound had played out before the drain";
    ASSERT_TRUE(hold.dry) << "the sound did not play out";
    EXPECT_FALSE(hold.playedAgain) << "the drain started the source over on the sound it played already";
    EXPECT_FALSE(line.isActive());
    line.stop();
    line.close();
}

}  // namespace
