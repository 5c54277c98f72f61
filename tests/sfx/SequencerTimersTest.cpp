#include "kavro/sfx/SequencerTimers.h"

#include <gtest/gtest.h>

#include "SfxTestSupport.h"
#include "kavro/gfx/GfxTimer.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/sfx/SoundManager.h"
#include "kavro/util/Clock.h"

using kavro::gfx::Sequencer;
using kavro::sfx::SequencerTimers;
using kavro::sfx::SoundManager;

TEST(SequencerTimersTest, DelayedCommandRunsAsOneShotTimerOnTheEngine) {
    Sequencer engine(8, 8);
    SoundManager::setSequencer(&engine);
    EXPECT_EQ(SoundManager::getSequencer(), &engine);
    EXPECT_EQ(SequencerTimers::of(&engine), SoundManager::getFrameLoop());

    sfxtest::LogCapture log(kavro::util::Debugger::DEBUG);
    SoundManager::stopManagedSound("nothing.wav", 100);
    ASSERT_EQ(engine.getGfxTimerCount(), 1);
    auto timer = engine.getGfxTimer(0);
    EXPECT_EQ(timer->getActionCommand(), std::optional<std::string>("STOP:nothing.wav"));
    EXPECT_EQ(timer->getInterval(), 100);
    EXPECT_TRUE(timer->removeOnTick());

    EXPECT_EQ(log.text(), "");  // nothing runs before the interval has passed

    // Once the interval has passed the frame loop removes the timer and the manager runs the command.
    engine.frame(kavro::util::Clock::currentTimeMillis() + 1000);
    EXPECT_EQ(engine.getGfxTimerCount(), 0);
    const std::string ran =
        "SoundManager.loadSound: Can't read input file nothing.wav\n"
        "SoundManager.stopManagedSound failed to stop nothing.wav\n";
    EXPECT_EQ(log.text(), ran);

    // Without a delay the command runs at once and no timer is made.
    SoundManager::stopManagedSound("nothing.wav", 0);
    EXPECT_EQ(engine.getGfxTimerCount(), 0);
    EXPECT_EQ(log.text(), ran + ran);

    SoundManager::setSequencer(nullptr);
    EXPECT_EQ(SoundManager::getSequencer(), nullptr);
    SoundManager::stopManagedSound("nothing.wav", 100);
    EXPECT_EQ(engine.getGfxTimerCount(), 0);
}
