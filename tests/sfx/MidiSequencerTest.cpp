#include "kavro/sfx/platform/MidiSequencer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "SfxTestSupport.h"

using namespace kavro::sfx::platform;

namespace {

// Records the channel messages with the sequencer position at which they arrived.
class Recorder : public sfxtest::StubSynth {
  public:
    explicit Recorder(const std::atomic<int64_t>& clock) : clock(clock) {}
    void receive(const MidiEvent& e) override {
        {
            std::lock_guard lock(mutex);
            log.push_back(std::to_string(clock.load()) + ":" + std::to_string(e.bytes[0]) + "," +
                          std::to_string(e.bytes[1]));
        }
        if (onReceive) onReceive(e);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return log;
    }

    const std::atomic<int64_t>& clock;
    std::mutex mutex;
    std::vector<std::string> log;
    // Called after each message is logged, on the delivering thread.
    std::function<void(const MidiEvent&)> onReceive;
};

class EndCounter : public MetaEventListener {
  public:
    void meta(const MidiEvent& e) override {
        if (e.metaType() == 47) {
            ++ends;
        } else {
            ++others;
        }
    }
    std::atomic<int> ends{0};
    std::atomic<int> others{0};
};

// Three tracks of 8 ticks at 4 ticks per quarter note, a note on each at its own tick.
std::shared_ptr<Sequence> threeTracks() {
    auto s = std::make_shared<Sequence>(4);
    for (int c = 0; c < 3; ++c) {
        auto& t = s->createTrack();
        t.add(MidiEvent::meta(81, {0x07, 0xA1, 0x20}, 0));
        t.add(MidiEvent::channel(0x90, c, 60, 100, c * 2));
        t.add(MidiEvent::channel(0x80, c, 60, 0, 8));
    }
    return s;
}

// A chord of one note on each of three channels, all at tick 0, in a sequence of 8 ticks.
std::shared_ptr<Sequence> chord() {
    auto s = std::make_shared<Sequence>(4);
    auto& t = s->createTrack();
    for (int c = 0; c < 3; ++c) {
        t.add(MidiEvent::channel(0x90, c, 60, 100, 0));
        t.add(MidiEvent::channel(0x80, c, 60, 0, 8));
    }
    return s;
}

// A synthesizer that pulls what is due as it renders, on a clock the test sets, with a latency the test sets.
// It carries each drop out at once, or when the test says (dropsLate: as a renderer kept from running).
class Puller : public sfxtest::StubSynth {
  public:
    void receive(const MidiEvent&) override { ++received; }
    bool connect(MessageSource* s) override {
        source = s;
        return true;
    }
    void disconnect(MessageSource*) override { source = nullptr; }
    int64_t getMicrosecondClock() const override { return clock.load(); }
    int64_t getMicrosecondHeard() const override { return clock.load() - latency.load(); }
    uint64_t dropQueuedSound() override {
        int number = ++drops;
        if (!dropsLate) carryOutDrops();
        return static_cast<uint64_t>(number);
    }
    std::optional<int64_t> getMicrosecondHeardAtDrop(uint64_t drop) const override {
        if (drop > static_cast<uint64_t>(dropsDone.load())) return std::nullopt;
        return cutAt.load();
    }
    // The drops asked so far cut the queued sound off where it is heard now.
    void carryOutDrops() {
        cutAt = getMicrosecondHeard();
        dropsDone = drops.load();
    }

    // Renders the block that starts at the time: pulls what falls due by then ("time:status,data1").
    std::vector<std::string> renderAt(int64_t micros) {
        clock = micros;
        std::vector<TimedMessage> out;
        if (source) source->pull(micros + 1, out);
        std::vector<std::string> log;
        for (const auto& m : out)
            log.push_back(std::to_string(m.micros) + ":" + std::to_string(m.event.bytes[0]) + "," +
                          std::to_string(m.event.bytes[1]));
        return log;
    }

    MessageSource* source = nullptr;
    std::atomic<int64_t> clock{0};
    std::atomic<int64_t> latency{0};
    std::atomic<int> drops{0};
    std::atomic<int> received{0};
    std::atomic<bool> dropsLate{false};
    std::atomic<int> dropsDone{0};
    std::atomic<int64_t> cutAt{0};
};

using Log = std::vector<std::string>;

// An open sequencer with the three-track sequence set to be played again the given number of times, playing
// into the receiver, and an end counter.
struct Rig {
    Rig(std::shared_ptr<Synthesizer> receiver, int32_t loops, MidiSequencer::Clock clock = {})
        : seq(std::move(clock)) {
        seq.setReceiver(std::move(receiver));
        seq.addMetaEventListener(&counter);
        seq.open();
        seq.setSequence(threeTracks());
        seq.setLoopCount(loops);
    }
    MidiSequencer seq;
    EndCounter counter;
};

// Plays the rig's sequence with 600 ms of it rendered and stops it while 200 ms are queued, the drop not yet
// carried out (as by a renderer kept from running).
void stopWithTheDropPending(Puller& synth, MidiSequencer& seq) {
    seq.start();
    synth.renderAt(0);
    EXPECT_EQ(synth.renderAt(600000), (Log{"250000:145,60", "500000:146,60"}));
    synth.latency = 200000;
    synth.dropsLate = true;
    seq.stop();
}

}  // namespace

TEST(MidiSequencerTest, PulledMessagesKeepTheirTimesAndALoopGoesOnFromTheEnd) {
    auto synth = std::make_shared<Puller>();
    Rig rig(synth, 1);
    auto& [seq, counter] = rig;
    synth->clock = 1000;
    seq.start();
    EXPECT_EQ(synth->drops.load(), 1);  // a fresh start is heard at once
    EXPECT_EQ(synth->renderAt(1000), (Log{"1000:144,60"}));
    EXPECT_EQ(synth->renderAt(600000), (Log{"251000:145,60", "501000:146,60"}));
    // The end and the next pass from the very time of the end, in the same render; the end is told as it is
    // heard (nothing is queued here).
    EXPECT_EQ(synth->renderAt(1001000),
              (Log{"1001000:128,60", "1001000:129,60", "1001000:130,60", "1001000:144,60"}));
    EXPECT_TRUE(sfxtest::waitFor([&] { return counter.ends.load() == 1; }));
    EXPECT_TRUE(seq.isRunning());
    EXPECT_EQ(seq.getLoopCount(), 0);
    EXPECT_EQ(synth->drops.load(), 1);  // the next pass keeps what is queued
    EXPECT_EQ(synth->renderAt(2001000).size(), 5u);
    EXPECT_TRUE(sfxtest::waitFor([&] { return counter.ends.load() == 2 && !seq.isRunning(); }));
    EXPECT_EQ(synth->received.load(), 0);
    seq.close();
}

// The listeners' thread has no say in a loop: held off at the first end, the passes go on at their ends all
// the same, and each end is told once when the thread is let go.
TEST(MidiSequencerTest, ALoopGoesOnAtItsEndsWhileTheListenersAreHeldOff) {
    auto synth = std::make_shared<Puller>();
    Rig rig(synth, 2);
    auto& [seq, counter] = rig;
    sfxtest::EndGate gate;
    seq.addMetaEventListener(&gate);
    seq.start();
    EXPECT_EQ(synth->renderAt(0), (Log{"0:144,60"}));
    EXPECT_EQ(synth->renderAt(1000000).size(), 6u);
    ASSERT_TRUE(gate.told(1));
    // The event thread is held in the first end; the render goes on through the second and third passes.
    EXPECT_EQ(synth->renderAt(3000000),
              (Log{"1250000:145,60", "1500000:146,60", "2000000:128,60", "2000000:129,60", "2000000:130,60",
                   "2000000:144,60", "2250000:145,60", "2500000:146,60", "3000000:128,60", "3000000:129,60",
                   "3000000:130,60"}));
    EXPECT_EQ(synth->drops.load(), 1);
    // Heard to the end of the last pass, which is not yet told: still running, at the end.
    EXPECT_TRUE(seq.isRunning());
    EXPECT_EQ(seq.getMicrosecondPosition(), 1000000);
    EXPECT_EQ(counter.ends.load(), 1);
    gate.release();
    EXPECT_TRUE(sfxtest::waitFor([&] { return counter.ends.load() == 3 && !seq.isRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(counter.ends.load(), 3);
    seq.close();
}

TEST(MidiSequencerTest, AStopKeepsThePositionHeardAndDropsWhatIsQueued) {
    auto synth = std::make_shared<Puller>();
    Rig rig(synth, 0);
    auto& seq = rig.seq;
    seq.start();
    EXPECT_EQ(synth->renderAt(0), (Log{"0:144,60"}));
    EXPECT_EQ(synth->renderAt(600000), (Log{"250000:145,60", "500000:146,60"}));
    // 200 ms of sound are queued: the stop is heard at 400000, before the third note.
    synth->latency = 200000;
    seq.stop();
    EXPECT_EQ(seq.getMicrosecondPosition(), 400000);
    EXPECT_EQ(synth->drops.load(), 2);
    EXPECT_EQ(synth->renderAt(600064), (Log{"600000:176,120", "600000:177,120", "600000:178,120"}));
    // Started again, the note that was rendered but never heard comes again, 100 ms in.
    synth->latency = 0;
    synth->clock = 1000000;
    seq.start();
    EXPECT_EQ(synth->drops.load(), 3);
    EXPECT_EQ(synth->renderAt(1100000), (Log{"1100000:146,60"}));
    seq.close();
}

// A stop that the synthesizer carries out late: the queued sound is heard until it is cut off, and with it
// the position goes on; a start goes on from there, so nothing heard before the stop is heard again.
TEST(MidiSequencerTest, AStopCarriedOutLateKeepsThePositionHeardWhenTheSoundWasCutOff) {
    const Log silence{"600000:176,120", "600000:177,120", "600000:178,120"};
    struct Case {
        const char* name;
        bool cutBeforeTheStart;
        int64_t position;
        int64_t startClock;
        Log resumed;
    };
    // The stop comes at 600000 with 200 ms queued (heard at 400000); 50 ms more are heard while the drop
    // waits, 60 ms in all when it is carried out.
    const Case cases[] = {
        {"cut off, then started", true, 460000, 1000000, {"1040000:146,60"}},
        {"started before the cut",
         false,
         450000,
         600000,
         {"600000:176,120", "600000:177,120", "600000:178,120", "650000:146,60"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto synth = std::make_shared<Puller>();
        Rig rig(synth, 0);
        auto& seq = rig.seq;
        stopWithTheDropPending(*synth, seq);
        EXPECT_EQ(seq.getMicrosecondPosition(), 400000);
        synth->latency = 150000;
        EXPECT_EQ(seq.getMicrosecondPosition(), 450000);
        if (c.cutBeforeTheStart) {
            synth->latency = 140000;
            synth->carryOutDrops();
            synth->latency = 0;  // the heard clock leaps over what was dropped
            EXPECT_EQ(synth->renderAt(600064), silence);
            synth->clock = 900000;
            EXPECT_EQ(seq.getMicrosecondPosition(), 460000);
        }
        synth->clock = c.startClock;
        seq.start();
        EXPECT_EQ(seq.getMicrosecondPosition(), c.position);
        EXPECT_EQ(synth->renderAt(c.startClock + 100000), c.resumed);
        seq.close();
    }
}

// Starts the sequence with 200 ms of sound queued and renders it to its end; gives what was pulled then.
Log renderToTheEndWithSoundQueued(Puller& synth, MidiSequencer& seq) {
    synth.latency = 200000;
    seq.start();
    synth.renderAt(0);
    return synth.renderAt(1001000);
}

// 200 ms of sound queued: the end that no restart follows is told when it is heard, and until then the
// sequencer plays on, so a stop still silences it and keeps the position heard.
TEST(MidiSequencerTest, TheEndIsToldWhenItIsHeard) {
    auto synth = std::make_shared<Puller>();
    Rig rig(synth, 0);
    auto& [seq, counter] = rig;
    EXPECT_EQ(renderToTheEndWithSoundQueued(*synth, seq).size(), 5u);
    EXPECT_TRUE(seq.isRunning());
    EXPECT_EQ(seq.getMicrosecondPosition(), 801000);
    synth->clock = 1150000;
    EXPECT_EQ(seq.getMicrosecondPosition(), 950000);
    // The event thread looks at the heard clock every millisecond while news waits: given 20 ms, it would
    // have told an end told too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(counter.ends.load(), 0);
    synth->clock = 1200000;
    ASSERT_TRUE(sfxtest::waitFor([&] { return counter.ends.load() == 1; }));
    EXPECT_FALSE(seq.isRunning());
    EXPECT_EQ(seq.getMicrosecondPosition(), 1000000);
    seq.close();
}

TEST(MidiSequencerTest, AStopAfterTheRenderedEndSilencesWhatIsStillHeard) {
    auto synth = std::make_shared<Puller>();
    Rig rig(synth, 0);
    auto& [seq, counter] = rig;
    renderToTheEndWithSoundQueued(*synth, seq);
    seq.stop();
    EXPECT_EQ(seq.getMicrosecondPosition(), 801000);
    EXPECT_EQ(synth->drops.load(), 2);
    EXPECT_EQ(synth->renderAt(1001064), (Log{"1001000:176,120", "1001000:177,120", "1001000:178,120"}));
    // Started again it plays what was not heard: the note offs 199 ms in, then the end.
    synth->latency = 0;
    synth->clock = 2000000;
    seq.start();
    EXPECT_EQ(synth->renderAt(2199064), (Log{"2199000:128,60", "2199000:129,60", "2199000:130,60"}));
    ASSERT_TRUE(sfxtest::waitFor([&] { return counter.ends.load() == 1; }));
    EXPECT_FALSE(seq.isRunning());
    seq.close();
}

// 200 ms of sound queued: the next pass is rendered from the very end of the last, and the end is told when
// it is heard; until then the position is the last pass's.
TEST(MidiSequencerTest, TheEndOfAPassIsToldWhenItIsHeardAndTheNextPassFollowsIt) {
    auto synth = std::make_shared<Puller>();
    Rig rig(synth, 1);
    auto& [seq, counter] = rig;
    synth->latency = 200000;
    seq.start();
    synth->renderAt(0);
    EXPECT_EQ(synth->renderAt(1000000), (Log{"250000:145,60", "500000:146,60", "1000000:128,60",
                                             "1000000:129,60", "1000000:130,60", "1000000:144,60"}));
    EXPECT_EQ(seq.getMicrosecondPosition(), 800000);
    synth->clock = 1100000;
    EXPECT_EQ(seq.getMicrosecondPosition(), 900000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // time enough to tell an end too early
    EXPECT_EQ(counter.ends.load(), 0);
    synth->clock = 1250000;
    ASSERT_TRUE(sfxtest::waitFor([&] { return counter.ends.load() == 1; }));
    EXPECT_EQ(seq.getMicrosecondPosition(), 50000);
    EXPECT_TRUE(seq.isRunning());
    EXPECT_EQ(synth->drops.load(), 1);
    synth->renderAt(2000000);
    EXPECT_TRUE(seq.isRunning());
    EXPECT_EQ(counter.ends.load(), 1);
    synth->clock = 2200000;
    ASSERT_TRUE(sfxtest::waitFor([&] { return counter.ends.load() == 2; }));
    EXPECT_FALSE(seq.isRunning());
    EXPECT_EQ(seq.getMicrosecondPosition(), 1000000);
    seq.close();
}

// A stop wins over a pass whose start is not heard yet: from another thread while the end of the last pass
// is still on its way out, it keeps the position heard in that pass, gives the next pass back and tells no
// end until that end is heard after a start; from a listener told of the end, it stops the next pass where
// it is heard, at its start.
TEST(MidiSequencerTest, AStopWinsOverTheNextPassNotYetHeard) {
    struct Case {
        const char* name;
        bool fromListener;
        int64_t position;
        int32_t loopsLeft;
        int endsBeforeTheStart;
    };
    const Case cases[] = {{"from another thread", false, 801000, 1, 0}, {"from a listener", true, 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto synth = std::make_shared<Puller>();
        Rig rig(synth, 1);
        auto& [seq, counter] = rig;
        struct Stopper : MetaEventListener {
            void meta(const MidiEvent& e) override {
                if (e.metaType() == 47 && armed.exchange(false)) sequencer->stop();
            }
            MidiSequencer* sequencer = nullptr;
            std::atomic<bool> armed{false};
        } stopper;
        stopper.sequencer = &seq;
        stopper.armed = c.fromListener;
        seq.addMetaEventListener(&stopper);
        synth->latency = 200000;
        seq.start();
        synth->renderAt(0);
        EXPECT_EQ(synth->renderAt(1001000).size(), 6u);  // into the next pass
        if (c.fromListener) {
            synth->clock = 1200000;  // the end is heard
            ASSERT_TRUE(sfxtest::waitFor([&] { return !seq.isRunning(); }));
        } else {
            seq.stop();
        }
        EXPECT_EQ(seq.getMicrosecondPosition(), c.position);
        EXPECT_EQ(seq.getLoopCount(), c.loopsLeft);
        EXPECT_EQ(synth->drops.load(), 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(counter.ends.load(), c.endsBeforeTheStart);
        // Started again, it plays on from there; the end of the pass heard at the stop is told when heard.
        synth->latency = 0;
        synth->clock = 2000000;
        seq.start();
        synth->renderAt(2000000 + (1000000 - c.position) + 64);
        EXPECT_TRUE(sfxtest::waitFor([&] { return counter.ends.load() == c.endsBeforeTheStart + 1; }));
        EXPECT_EQ(seq.isRunning(), c.loopsLeft > 0);
        seq.close();
    }
}

// The synthesizer keeps one cut, of its last drop: a stop's cut is kept by the sequencer at the first pull
// after the drop was carried out, so a later drop (another sequencer's, say) does not move the position.
TEST(MidiSequencerTest, AStopKeepsItsCutWhenALaterDropReplacesIt) {
    auto synth = std::make_shared<Puller>();
    Rig rig(synth, 0);
    auto& seq = rig.seq;
    stopWithTheDropPending(*synth, seq);
    synth->latency = 150000;
    synth->carryOutDrops();  // cut at 450000
    synth->renderAt(600064);
    // Another drop, carried out 50 ms later in what is heard.
    synth->dropQueuedSound();
    synth->latency = 100000;
    synth->carryOutDrops();
    EXPECT_EQ(seq.getMicrosecondPosition(), 450000);
    synth->latency = 0;
    synth->clock = 1000000;
    seq.start();
    EXPECT_EQ(seq.getMicrosecondPosition(), 450000);
    EXPECT_EQ(synth->renderAt(1100000), (Log{"1050000:146,60"}));
    seq.close();
}

TEST(MidiSequencerTest, PlaysOnTimeAndReportsTheEndOncePerPass) {
    std::atomic<int64_t> now{0};
    auto recorder = std::make_shared<Recorder>(now);
    Rig rig(recorder, 1, [&] { return now.load(); });
    auto& [seq, counter] = rig;
    EXPECT_EQ(seq.getMicrosecondLength(), 1000000);  // 8 sixteenths at 120 quarter notes per minute
    seq.start();
    ASSERT_TRUE(sfxtest::waitFor([&] { return recorder->snapshot().size() == 1; }));
    // Step the clock: one event every 250 ms (2 ticks of 125000 us).
    for (int64_t t : {250000, 500000}) {
        now = t;
        size_t want = t == 250000 ? 2 : 3;
        ASSERT_TRUE(sfxtest::waitFor([&] { return recorder->snapshot().size() == want; }));
    }
    EXPECT_EQ(counter.ends.load(), 0);
    now = 1000000;
    // The end: the three note-offs, one end of the sequence, and the next pass from the very end.
    ASSERT_TRUE(
        sfxtest::waitFor([&] { return counter.ends.load() == 1 && recorder->snapshot().size() >= 7; }));
    auto log = recorder->snapshot();
    std::vector<std::string> expected = {"0:144,60",       "250000:145,60",  "500000:146,60",
                                         "1000000:128,60", "1000000:129,60", "1000000:130,60",
                                         "1000000:144,60"};
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 7), expected);
    EXPECT_TRUE(seq.isRunning());
    now = 2000000;
    ASSERT_TRUE(sfxtest::waitFor([&] { return counter.ends.load() == 2; }));
    EXPECT_FALSE(seq.isRunning());
    EXPECT_EQ(seq.getMicrosecondPosition(), 1000000);
    EXPECT_EQ(counter.others.load(), 6);  // the tempo events of both passes
    seq.close();
}

TEST(MidiSequencerTest, StopSilencesAndKeepsThePosition) {
    std::atomic<int64_t> now{0};
    auto recorder = std::make_shared<Recorder>(now);
    MidiSequencer seq([&] { return now.load(); });
    seq.setReceiver(recorder);
    seq.open();
    seq.setSequence(threeTracks());
    seq.start();
    ASSERT_TRUE(sfxtest::waitFor([&] { return recorder->snapshot().size() == 1; }));
    now = 300000;
    ASSERT_TRUE(sfxtest::waitFor([&] { return recorder->snapshot().size() == 2; }));
    seq.stop();
    EXPECT_EQ(seq.getMicrosecondPosition(), 300000);
    // All sound off (controller 120) on each channel used, nothing else.
    ASSERT_TRUE(sfxtest::waitFor([&] { return recorder->snapshot().size() == 5; }));
    std::vector<std::string> expected = {"0:144,60", "300000:145,60", "300000:176,120", "300000:177,120",
                                         "300000:178,120"};
    EXPECT_EQ(recorder->snapshot(), expected);
    now = 900000;
    seq.start();  // goes on from 300000
    now = 1100000;
    ASSERT_TRUE(sfxtest::waitFor([&] { return recorder->snapshot().size() == 6; }));
    EXPECT_EQ(recorder->snapshot()[5], "1100000:146,60");
    seq.close();
    EXPECT_FALSE(seq.isOpen());
}

TEST(MidiSequencerTest, CloseFromItsOwnListenerAndOpenAgain) {
    std::atomic<int64_t> now{0};
    auto recorder = std::make_shared<Recorder>(now);
    MidiSequencer seq([&] { return now.load(); });
    struct Closer : MetaEventListener {
        void meta(const MidiEvent& e) override {
            if (e.metaType() == 47) {
                sequencer->close();
                ++ends;
            }
        }
        MidiSequencer* sequencer = nullptr;
        std::atomic<int> ends{0};
    } closer;
    closer.sequencer = &seq;
    seq.setReceiver(recorder);
    seq.addMetaEventListener(&closer);
    seq.open();
    seq.setSequence(threeTracks());
    seq.start();
    now = 1000000;
    ASSERT_TRUE(sfxtest::waitFor([&] { return closer.ends.load() == 1; }));
    EXPECT_FALSE(seq.isOpen());
    seq.open();
    seq.setMicrosecondPosition(0);
    seq.start();
    now = 2000000;
    ASSERT_TRUE(sfxtest::waitFor([&] { return closer.ends.load() == 2; }));
    EXPECT_EQ(recorder->snapshot().size(), 12u);  // both passes once each, no second worker
    seq.close();
}

TEST(MidiSequencerTest, AStopWhileNotesAreDeliveredLeavesNoneSounding) {
    std::atomic<int64_t> now{0};
    auto recorder = std::make_shared<Recorder>(now);
    MidiSequencer seq([&] { return now.load(); });
    std::atomic<bool> stopped{false};
    // The stop comes while the chord is being delivered: right after its first note.
    recorder->onReceive = [&](const MidiEvent& e) {
        if ((e.bytes[0] & 0xF0) == 0x90 && !stopped.exchange(true)) seq.stop();
    };
    seq.setReceiver(recorder);
    seq.open();
    seq.setSequence(chord());
    seq.start();
    auto silenced = [&] {
        auto log = recorder->snapshot();
        return std::count_if(log.begin(), log.end(),
                             [](const std::string& m) { return m.find(",120") != std::string::npos; }) == 3;
    };
    ASSERT_TRUE(sfxtest::waitFor(silenced));
    seq.close();
    // Every note that reached the synthesizer is followed by all sound off on its channel.
    auto log = recorder->snapshot();
    for (int c = 0; c < 3; ++c) {
        auto on = std::find(log.begin(), log.end(), "0:" + std::to_string(0x90 + c) + ",60");
        auto off = std::find(log.begin(), log.end(), "0:" + std::to_string(0xB0 + c) + ",120");
        EXPECT_TRUE(on == log.end() || on < off) << c;
    }
}
