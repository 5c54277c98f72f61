#include "kavro/sfx/BufferedSound.h"

#include <AL/al.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "SfxTestSupport.h"
#include "kavro/sfx/SoundManager.h"
#include "kavro/util/Debugger.h"

using kavro::sfx::BufferedSound;
using kavro::sfx::FrameLoopTimers;
using kavro::sfx::SoundEvent;
using kavro::sfx::SoundManager;
using kavro::util::Debugger;

namespace {

// Milliseconds the platform's play call waits before it plays, 0 for none.
std::atomic<int> slowPlayMs{0};
// The time of the last slowed play call, taken right before it plays.
std::atomic<std::chrono::steady_clock::time_point> slowPlayedAt{};

}  // namespace

// The first source the test thread plays or pauses once a hold is armed: the audio event thread's first read
// of its state that sees the awaited state holds there until the test lets it go, so the event thread can be
// caught between its look at the line and what it does with what it saw.
namespace {

struct HeldStateRead {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    ALint state = AL_PAUSED;
    ALuint source = 0;
    std::thread::id tester;
    bool entered = false;
    bool released = false;

    void capture(ALuint played) {
        std::lock_guard lock(mutex);
        if (armed && source == 0 && std::this_thread::get_id() == tester) source = played;
    }
};
HeldStateRead held;

// Arms the hold for the given state on the calling thread's next source; lets the event thread go at the
// latest when it ends.
class StateHold {
  public:
    explicit StateHold(ALint state) {
        std::lock_guard lock(held.mutex);
        held.state = state;
        held.source = 0;
        held.entered = held.released = false;
        held.armed = true;
        held.tester = std::this_thread::get_id();
    }
    ~StateHold() { release(); }
    StateHold(const StateHold&) = delete;
    StateHold& operator=(const StateHold&) = delete;
    // Whether the event thread got to the held read (bounded wait).
    bool entered() {
        std::unique_lock lock(held.mutex);
        return held.changed.wait_for(lock, std::chrono::seconds(5), [] { return held.entered; });
    }
    void release() {
        {
            std::lock_guard lock(held.mutex);
            held.released = true;
            held.armed = false;
        }
        held.changed.notify_all();
    }
};

}  // namespace

// The platform's play call, slowed down on demand so that a replay spans the audio event thread's polls.
extern "C" void alSourcePlay(ALuint source) {
    using Play = void (*)(ALuint);
    static const Play real = reinterpret_cast<Play>(dlsym(RTLD_NEXT, "alSourcePlay"));
    if (int ms = slowPlayMs.load(); ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        slowPlayedAt = std::chrono::steady_clock::now();
    }
    held.capture(source);
    real(source);
}

extern "C" void alSourcePause(ALuint source) {
    using Pause = void (*)(ALuint);
    static const Pause real = reinterpret_cast<Pause>(dlsym(RTLD_NEXT, "alSourcePause"));
    held.capture(source);
    real(source);
}

extern "C" void alGetSourcei(ALuint source, ALenum param, ALint* value) {
    using Get = void (*)(ALuint, ALenum, ALint*);
    static const Get real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "alGetSourcei"));
    real(source, param, value);
    std::unique_lock lock(held.mutex);
    if (!held.armed || held.entered || source != held.source || param != AL_SOURCE_STATE ||
        *value != held.state || std::this_thread::get_id() == held.tester)
        return;
    held.entered = true;
    held.changed.notify_all();
    held.changed.wait_for(lock, std::chrono::seconds(5), [] { return held.released; });
}

namespace {

using Recorder = sfxtest::SoundRecorder;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whether a sound started after the mark plays, as it must right after its start. Also true, with a note,
// when it no longer plays because the machine held the test off for as long as the sound lasts: there is
// nothing left to check then.
bool playsAfter(const std::function<bool()>& playing, Clock::time_point mark, milliseconds length) {
    if (playing()) return true;
    if (Clock::now() - mark < length) return false;
    sfxtest::heldOff("the sound had ended before the test looked");
    return true;
}

class BufferedSoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        oldBase = Debugger::getBasePath();
        Debugger::setBasePath(dir.path().string());
        SoundManager::setMuted(false);
        SoundManager::setSoundVolume(0.5);
        SoundManager::setSequencer(nullptr);
    }
    void TearDown() override {
        SoundManager::setSequencer(nullptr);
        // The registry is the process's: sounds registered under this test's file names go with the test.
        for (const auto& name : names) SoundManager::unloadManagedSound(name);
        Debugger::setBasePath(oldBase);
    }
    // A clip of the given length in milliseconds at 44100 Hz.
    std::string clip(const std::string& name, int32_t ms) {
        sfxtest::writeWav(dir.file(name), 44100 * ms / 1000);
        names.push_back(name);
        return name;
    }
    sfxtest::TempDir dir;
    std::string oldBase;
    std::vector<std::string> names;
};

// A frame loop stand-in: reports TIMER_STARTED at once and TIMER_STOPPED from its own thread when the test
// lets the interval pass.
class FakeFrameLoop : public FrameLoopTimers {
  public:
    void addGfxTimer(int32_t intervalMs, const std::string& command) override {
        intervals.push_back(intervalMs);
        commands.push_back(command);
        SoundManager::handleGfxTimerEvent(TIMER_STARTED, command);
    }
    // Runs the due timers on a thread of the loop's own; returns its id.
    std::thread::id fire() {
        std::thread::id id;
        std::thread loop([&] {
            id = std::this_thread::get_id();
            for (const auto& c : commands) SoundManager::handleGfxTimerEvent(TIMER_STOPPED, c);
        });
        loop.join();
        commands.clear();
        return id;
    }
    std::vector<int32_t> intervals;
    std::vector<std::string> commands;
};

}  // namespace

TEST_F(BufferedSoundTest, LengthPositionAndText) {
    sfxtest::writeWav(dir.file("half.wav"), 22050);
    sfxtest::writeWav(dir.file("one.wav"), 1);
    BufferedSound half("half.wav");
    EXPECT_EQ(half.getLength(), 500);
    EXPECT_EQ(BufferedSound("one.wav").getLength(), 0);
    EXPECT_EQ(half.toString(), "half.wav");
    EXPECT_EQ(half.getSourceFile(), "half.wav");
    half.setPosition(100);
    EXPECT_EQ(half.getPosition(), 100);
    EXPECT_EQ(SoundEvent(SoundEvent::SOUND_LOOPED, &half).toString(),
              "SoundEvent (id=SOUND_LOOPED, src=half.wav)");
    EXPECT_EQ(SoundEvent(9, &half).toString(), "SoundEvent (id=UNKNOWN_EVENT, src=half.wav)");
    EXPECT_THROW(BufferedSound("missing.wav"), std::runtime_error);
    std::ofstream(dir.file("junk.wav")) << "no sound here";
    EXPECT_THROW(BufferedSound("junk.wav"), std::runtime_error);
    // Any format the readers know makes a clip, compressed ones included.
    sfxtest::writeWav(dir.file("packed.flac"), 4410, 44100, 1, SF_FORMAT_PCM_16, 8000, SF_FORMAT_FLAC);
    BufferedSound flac("packed.flac");
    EXPECT_EQ(flac.getLength(), 100);
    auto started = Clock::now();
    flac.play();
    EXPECT_TRUE(playsAfter([&] { return flac.isPlaying(); }, started, milliseconds(100)));
    flac.stop();
}

TEST_F(BufferedSoundTest, PositionsOutsideTheClipAreClamped) {
    BufferedSound half(clip("span.wav", 500));
    struct Case {
        int64_t set, got;
    };
    const Case cases[] = {{100, 100},
                          {0, 0},
                          {-5, 0},
                          {500, 500},
                          {501, 500},
                          {1000000000000, 500},
                          {std::numeric_limits<int64_t>::max(), 500},
                          {std::numeric_limits<int64_t>::min(), 0}};
    for (const auto& c : cases) {
        half.setPosition(c.set);
        EXPECT_EQ(half.getPosition(), c.got) << c.set;
    }
}

TEST_F(BufferedSoundTest, AReplayAfterTheEndReportsItsOwnEnd) {
    BufferedSound sound(clip("again.wav", 100));
    Recorder r;
    sound.addSoundListener(&r);
    sound.play();
    ASSERT_TRUE(
        sfxtest::waitFor([&] { return r.count(SoundEvent::SOUND_ENDED) == 1 && !sound.isPlaying(); }));
    // Two more plays whose start takes a while: the ended play must not be reported again in the meantime
    // and stand for the first of them.
    slowPlayMs = 50;
    sound.loop(2);
    slowPlayMs = 0;
    EXPECT_TRUE(sfxtest::waitFor([&] { return r.count(SoundEvent::SOUND_ENDED) == 2; }));
    ASSERT_EQ(r.events(), (std::vector<int32_t>{SoundEvent::SOUND_STARTED, SoundEvent::SOUND_ENDED,
                                                SoundEvent::SOUND_STARTED, SoundEvent::SOUND_LOOPED,
                                                SoundEvent::SOUND_ENDED}));
    // Each of the two plays lasts the clip's 100 ms, to the audio output's mixes, counted from the mark
    // taken right before the platform's play call: no event of the loop comes before its pass has played.
    auto played = slowPlayedAt.load();
    EXPECT_GE(r.timeOf(3) - played, milliseconds(70));
    EXPECT_GE(r.timeOf(4) - played, milliseconds(170));
}

TEST_F(BufferedSoundTest, LoopCountsAndEvents) {
    struct Case {
        int32_t count;
        std::vector<int32_t> events;
    };
    const Case cases[] = {
        {2, {SoundEvent::SOUND_STARTED, SoundEvent::SOUND_LOOPED, SoundEvent::SOUND_ENDED}},
        {0, {SoundEvent::SOUND_STARTED, SoundEvent::SOUND_ENDED}},
        {-3, {SoundEvent::SOUND_STARTED, SoundEvent::SOUND_ENDED}},
    };
    BufferedSound sound(clip("short.wav", 150));
    for (const auto& c : cases) {
        Recorder r;
        sound.addSoundListener(&r);
        sound.addSoundListener(&r);
        sound.addSoundListener(nullptr);
        auto started = Clock::now();
        sound.loop(c.count);
        EXPECT_TRUE(playsAfter([&] { return sound.isPlaying(); }, started, milliseconds(150)));
        ASSERT_TRUE(sfxtest::waitFor([&] { return r.events().size() == c.events.size(); })) << c.count;
        ASSERT_TRUE(sfxtest::waitFor([&] { return !sound.isPlaying(); }));
        EXPECT_EQ(r.events(), c.events) << c.count;
        auto threads = r.onOwnThread();
        EXPECT_TRUE(threads.front());  // started on the caller's thread
        for (size_t i = 1; i < threads.size(); ++i) EXPECT_FALSE(threads[i]);
        sound.removeSoundListener(&r);
    }
}

TEST_F(BufferedSoundTest, TheStopOfAnEarlierPlayDoesNotCountAgainstANewLoop) {
    auto sound = std::make_unique<BufferedSound>(clip("long.wav", 10000));
    Recorder r;
    sound->addSoundListener(&r);
    sound->loop(SoundManager::LOOP_COUNT);
    StateHold hold(AL_PAUSED);
    // The stop's event is caught on the event thread after it found the line idle, before it is delivered.
    sound->stop();
    ASSERT_TRUE(hold.entered());
    sound->loop(SoundManager::LOOP_COUNT);
    hold.release();
    // Closing a line waits for the delivery in flight, so the late event has been handled after this.
    BufferedSound(clip("other.wav", 50)).close();
    EXPECT_EQ(sound->getLoops(), SoundManager::LOOP_COUNT);
    EXPECT_TRUE(sound->isPlaying());
    EXPECT_EQ(r.events(), (std::vector<int32_t>{SoundEvent::SOUND_STARTED, SoundEvent::SOUND_STARTED}));
    sound->removeSoundListener(&r);
}

TEST_F(BufferedSoundTest, APlayStartedAsTheEarlierOneEndsStillReportsItsEnd) {
    BufferedSound sound(clip("short.wav", 60));
    Recorder r;
    sound.addSoundListener(&r);
    StateHold hold(AL_STOPPED);
    sound.play();
    // The event thread has seen the first play's end and not yet taken it when the second play starts.
    ASSERT_TRUE(hold.entered());
    sound.play();
    hold.release();
    EXPECT_TRUE(sfxtest::waitFor([&] { return r.events().size() >= 3; }));
    EXPECT_EQ(r.events(), (std::vector<int32_t>{SoundEvent::SOUND_STARTED, SoundEvent::SOUND_STARTED,
                                                SoundEvent::SOUND_ENDED}));
    sound.removeSoundListener(&r);
}

TEST_F(BufferedSoundTest, StopRaisesNoEvent) {
    BufferedSound sound(clip("long.wav", 2000));
    Recorder r;
    sound.addSoundListener(&r);
    sound.stop();  // not active: nothing
    sound.loop(5);
    ASSERT_TRUE(sfxtest::waitFor([&] { return sound.getPosition() > 0; }));
    sound.stop();
    EXPECT_FALSE(sound.isPlaying());
    EXPECT_EQ(sound.getLoops(), 0);
    // The audio event thread delivers in order: once a clip played after the stop has ended, whatever the
    // stop would raise has been delivered.
    BufferedSound marker(clip("marker.wav", 10));
    Recorder ended;
    marker.addSoundListener(&ended);
    marker.play();
    ASSERT_TRUE(sfxtest::waitFor([&] { return ended.count(SoundEvent::SOUND_ENDED) == 1; }));
    marker.removeSoundListener(&ended);
    if (r.count(SoundEvent::SOUND_LOOPED) > 0) {
        sfxtest::heldOff("a pass had ended before the stop was made");
    } else {
        EXPECT_EQ(r.events(), std::vector<int32_t>{SoundEvent::SOUND_STARTED});
    }
    EXPECT_GT(sound.getPosition(), 0);  // stays where it stopped
}

TEST_F(BufferedSoundTest, RefusedGainStartsNothing) {
    BufferedSound sound(clip("quiet.wav", 1000));
    struct Case {
        double volume;
        bool muted;
        bool starts;
    };
    const Case cases[] = {{0.0, false, false},
                          {0.5, true, false},
                          {0.00005, false, false},
                          {0.001, false, true},
                          {1.0, false, true}};
    for (const auto& c : cases) {
        SoundManager::setSoundVolume(c.volume);
        SoundManager::setMuted(c.muted);
        Recorder r;
        sound.addSoundListener(&r);
        sfxtest::LogCapture log(Debugger::DEBUG);
        auto started = Clock::now();
        sound.play();
        if (c.starts) {
            EXPECT_TRUE(playsAfter([&] { return sound.isPlaying(); }, started, milliseconds(1000))) << c.volume;
        } else {
            EXPECT_FALSE(sound.isPlaying()) << c.volume;
        }
        EXPECT_EQ(r.events().empty(), !c.starts) << c.volume;
        EXPECT_EQ(log.text().find("Requested gain") != std::string::npos, !c.starts) << log.text();
        sound.stop();
        sound.removeSoundListener(&r);
    }
}

TEST_F(BufferedSoundTest, MutingDuringALoopEndsItAtTheNextRestart) {
    BufferedSound sound(clip("mute.wav", 60));
    Recorder r;
    sound.addSoundListener(&r);
    sfxtest::LogCapture log(Debugger::DEBUG);
    sound.loop(1000);
    SoundManager::setMuted(true);
    ASSERT_TRUE(sfxtest::waitFor([&] { return log.text().find("Requested gain") != std::string::npos; }));
    EXPECT_FALSE(sound.isPlaying());
    EXPECT_EQ(r.events(), std::vector<int32_t>{SoundEvent::SOUND_STARTED});
}

TEST_F(BufferedSoundTest, ManagerVolumes) {
    SoundManager::setSoundVolume(1.5);
    EXPECT_EQ(SoundManager::getSoundVolume(), 1.0);
    SoundManager::setMusicVolume(-0.2);
    EXPECT_EQ(SoundManager::getMusicVolume(), 0.0);
    SoundManager::setMusicVolume(std::nan(""));
    EXPECT_EQ(SoundManager::getMusicVolume(), 0.0);
    SoundManager::setMusicVolume(0.25);
    SoundManager::setMuted(true);
    EXPECT_TRUE(SoundManager::isMuted());
    EXPECT_EQ(SoundManager::getSoundVolume(), 0.0);
    EXPECT_EQ(SoundManager::getMusicVolume(), 0.0);
    SoundManager::setMuted(false);
    EXPECT_EQ(SoundManager::getSoundVolume(), 1.0);
    EXPECT_EQ(SoundManager::getMusicVolume(), 0.25);
    EXPECT_EQ(SoundManager::DEFAULT_CLICK_SOUND.load(), nullptr);
    EXPECT_EQ(SoundManager::DEFAULT_CHECK_SOUND.load(), nullptr);
    EXPECT_EQ(SoundManager::DEFAULT_TYPED_SOUND.load(), nullptr);
    EXPECT_EQ(SoundManager::DEFAULT_TAB_SOUND.load(), nullptr);
}

TEST_F(BufferedSoundTest, Registry) {
    clip("reg-a.wav", 20);
    clip("REG-A.wav", 20);
    auto a = SoundManager::loadManagedSound("reg-a.wav");
    ASSERT_TRUE(a);
    EXPECT_EQ(SoundManager::loadManagedSound("reg-a.wav"), a);
    auto upper = SoundManager::loadManagedSound("REG-A.wav");
    ASSERT_TRUE(upper);
    EXPECT_NE(upper, a);
    EXPECT_NE(SoundManager::loadSound("reg-a.wav"), a);  // not registered

    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("reg-b.wav"));
    EXPECT_FALSE(SoundManager::unloadManagedSound("reg-b.wav"));  // the look-up loaded nothing
    clip("reg-b.wav", 20);
    SoundManager::stopManagedSound("reg-b.wav");  // loads and registers
    EXPECT_TRUE(SoundManager::unloadManagedSound("reg-b.wav"));
    EXPECT_FALSE(SoundManager::unloadManagedSound("reg-b.wav"));

    EXPECT_TRUE(SoundManager::unloadManagedSound("reg-a.wav"));
    EXPECT_FALSE(a->isPlaying());
    auto again = SoundManager::loadManagedSound("reg-a.wav");
    EXPECT_NE(again, a);  // loaded anew
}

TEST_F(BufferedSoundTest, FailedLoadsAreTriedAndLoggedAgain) {
    sfxtest::LogCapture log(Debugger::DEBUG);
    SoundManager::playManagedSound("nothing.wav");
    SoundManager::loopManagedSound("nothing.wav");
    SoundManager::stopManagedSound("nothing.wav");
    EXPECT_EQ(log.text(),
              "SoundManager.loadSound: Can't read input file nothing.wav\n"
              "SoundManager.playManagedSound failed to play nothing.wav\n"
              "SoundManager.loadSound: Can't read input file nothing.wav\n"
              "SoundManager.loopManagedSound failed to loop nothing.wav\n"
              "SoundManager.loadSound: Can't read input file nothing.wav\n"
              "SoundManager.stopManagedSound failed to stop nothing.wav\n");
    clip("nothing.wav", 20);
    EXPECT_TRUE(SoundManager::loadManagedSound("nothing.wav"));
}

// A frame loop that counts its timers; any thread may add one.
class CountingFrameLoop : public FrameLoopTimers {
  public:
    void addGfxTimer(int32_t, const std::string&) override { ++added; }
    std::atomic<int> added{0};
};

TEST_F(BufferedSoundTest, DelayedCommandsWhileTheFrameLoopComesAndGoes) {
    auto loop = std::make_shared<CountingFrameLoop>();
    std::atomic<bool> done{false};
    std::thread handOver([&] {
        while (!done) {
            SoundManager::setFrameLoop(loop);
            SoundManager::setFrameLoop(nullptr);
        }
    });
    const int commands = 20000;
    std::string log;
    {
        sfxtest::LogCapture capture(Debugger::DEBUG);
        for (int i = 0; i < commands; ++i) SoundManager::playManagedSound("absent.wav", 10);
        done = true;
        handOver.join();
        log = capture.text();
    }
    // Each command went to the frame loop or ran at once (and failed, the file being absent), never both
    // and never neither.
    size_t ranAtOnce = 0;
    const std::string failed = "SoundManager.playManagedSound failed to play absent.wav\n";
    for (size_t at = log.find(failed); at != std::string::npos; at = log.find(failed, at + 1)) ++ranAtOnce;
    EXPECT_GT(loop->added.load(), 0);
    EXPECT_EQ(static_cast<size_t>(loop->added.load()) + ranAtOnce, static_cast<size_t>(commands));
}

TEST_F(BufferedSoundTest, ManagedPlayLoopAndStop) {
    clip("managed.wav", 1000);
    sfxtest::LogCapture log(Debugger::DEBUG);
    SoundManager::loopManagedSound("managed.wav");
    EXPECT_TRUE(SoundManager::isManagedSoundPlaying("managed.wav"));
    EXPECT_EQ(SoundManager::loadManagedSound("managed.wav")->getLoops(), SoundManager::LOOP_COUNT);
    SoundManager::stopManagedSound("managed.wav");
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("managed.wav"));
    auto started = Clock::now();
    SoundManager::playManagedSound("managed.wav");
    EXPECT_TRUE(playsAfter([] { return SoundManager::isManagedSoundPlaying("managed.wav"); }, started,
                           milliseconds(1000)));
    SoundManager::stopManagedSound("managed.wav", 0);
    EXPECT_EQ(log.text(),
              "SoundManager.loopManagedSound loops managed.wav\n"
              "SoundManager.stopManagedSound stops managed.wav\n"
              "SoundManager.playManagedSound plays managed.wav\n"
              "SoundManager.stopManagedSound stops managed.wav\n");
}

TEST_F(BufferedSoundTest, DelayedCommands) {
    clip("STOP:x.wav", 1000);
    clip("later.wav", 1000);
    // Whether the sound plays, as it must after a command given after the mark (see playsAfter).
    auto playsSince = [](const char* name, Clock::time_point mark) {
        return playsAfter([name] { return SoundManager::isManagedSoundPlaying(name); }, mark, milliseconds(1000));
    };
    // Without a frame loop, or with no delay, the command runs at once.
    auto mark = Clock::now();
    SoundManager::playManagedSound("later.wav", 250);
    EXPECT_TRUE(playsSince("later.wav", mark));
    SoundManager::stopManagedSound("later.wav");

    auto loop = std::make_shared<FakeFrameLoop>();
    SoundManager::setFrameLoop(loop);
    EXPECT_EQ(SoundManager::getFrameLoop(), loop);
    mark = Clock::now();
    SoundManager::playManagedSound("later.wav", 0);
    EXPECT_TRUE(playsSince("later.wav", mark));
    SoundManager::stopManagedSound("later.wav", -5);
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("later.wav"));
    EXPECT_TRUE(loop->commands.empty());

    SoundManager::playManagedSound("later.wav", 250);
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("later.wav"));  // TIMER_STARTED does nothing
    EXPECT_EQ(loop->intervals, std::vector<int32_t>{250});
    EXPECT_EQ(loop->commands, std::vector<std::string>{"PLAY:later.wav"});
    auto sound = SoundManager::loadManagedSound("later.wav");
    Recorder r;
    sound->addSoundListener(&r);
    mark = Clock::now();
    auto loopThread = loop->fire();
    EXPECT_TRUE(playsSince("later.wav", mark));
    EXPECT_NE(loopThread, std::this_thread::get_id());
    SoundManager::stopManagedSound("later.wav", 10);
    loop->fire();
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("later.wav"));
    SoundManager::loopManagedSound("later.wav", 10);
    EXPECT_EQ(loop->commands, std::vector<std::string>{"LOOP:later.wav"});
    loop->fire();
    EXPECT_EQ(sound->getLoops(), SoundManager::LOOP_COUNT);
    sound->stop();
    sound->removeSoundListener(&r);

    // The prefix alone decides; other commands and events are ignored.
    mark = Clock::now();
    SoundManager::handleGfxTimerEvent(FrameLoopTimers::TIMER_STOPPED, std::string("PLAY:STOP:x.wav"));
    EXPECT_TRUE(playsSince("STOP:x.wav", mark));
    SoundManager::handleGfxTimerEvent(FrameLoopTimers::TIMER_TICKED, std::string("STOP:STOP:x.wav"));
    SoundManager::handleGfxTimerEvent(FrameLoopTimers::TIMER_STOPPED, std::string("FOO:STOP:x.wav"));
    SoundManager::handleGfxTimerEvent(FrameLoopTimers::TIMER_STOPPED, std::nullopt);
    EXPECT_TRUE(playsSince("STOP:x.wav", mark));
    SoundManager::handleGfxTimerEvent(FrameLoopTimers::TIMER_STOPPED, std::string("STOP:STOP:x.wav"));
    EXPECT_FALSE(SoundManager::isManagedSoundPlaying("STOP:x.wav"));
}
