#include "kavro/sfx/MidiPlayer.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <sstream>
#include <utility>

#include "SfxTestSupport.h"
#include "WaveCapture.h"
#include "kavro/sfx/platform/FluidSynthesizer.h"
#include "kavro/sfx/platform/MidiDeviceRegistry.h"
#include "kavro/sfx/platform/MidiSequencer.h"
#include "kavro/util/Debugger.h"
#include "kavro/xml/XMLTree.h"

using kavro::sfx::MidiNote;
using kavro::sfx::MidiPlayer;
using kavro::sfx::MidiTrack;
using kavro::sfx::MidiUnavailable;
using kavro::util::Debugger;
using namespace kavro::sfx::platform;

namespace {

// A synthesizer that records what it receives.
class FakeSynth : public Synthesizer {
  public:
    std::string getName() const override { return "Fake Synth"; }
    void open() override { opened = true; }
    void close() override { opened = false; }
    bool isOpen() const override { return opened; }
    void receive(const MidiEvent& e) override {
        std::lock_guard lock(mutex);
        received.push_back(e.bytes);
    }
    bool hasDefaultSoundbank() const override { return hasBank; }
    void unloadDefaultInstruments() override {}
    std::unique_ptr<Soundbank> getSoundbank(const std::string& path) override {
        return std::make_unique<Soundbank>(Soundbank{path});
    }
    bool isSoundbankSupported(const Soundbank&) const override { return true; }
    bool loadAllInstruments(const Soundbank&) override { return true; }

    bool opened = false;
    bool hasBank = true;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> received;
};

// A sequencer that records its calls; the test fires the end of the sequence itself.
class FakeSequencer : public SequencerDevice {
  public:
    explicit FakeSequencer(std::string name = MidiSequencer::NAME) : name(std::move(name)) {}
    std::string getName() const override { return name; }
    void open() override { opened = true; }
    void close() override { opened = false; }
    bool isOpen() const override { return opened; }
    void setReceiver(std::shared_ptr<Synthesizer>) override {}
    void addMetaEventListener(MetaEventListener* l) override { listener = l; }
    void removeMetaEventListener(MetaEventListener*) override { listener = nullptr; }
    void setSequence(std::shared_ptr<const Sequence> s) override {
        sequence = std::move(s);
        log += "set;";
    }
    void start() override {
        running = true;
        log += "start;";
    }
    void stop() override {
        running = false;
        log += "stop;";
    }
    bool isRunning() const override { return running; }
    void setMicrosecondPosition(int64_t us) override { log += "pos" + std::to_string(us) + ";"; }
    int64_t getMicrosecondPosition() const override { return 0; }
    void setLoopCount(int32_t count) override {
        loopCount = count;
        loopCounts += std::to_string(count) + ";";
    }
    int32_t getLoopCount() const override { return loopCount; }
    void end() {
        running = false;
        if (listener) listener->meta(MidiEvent::meta(47, {}, 0));
    }

    std::string name;
    bool opened = false;
    bool running = false;
    MetaEventListener* listener = nullptr;
    std::shared_ptr<const Sequence> sequence;
    std::string log;
    // The loop counts set, in order.
    int32_t loopCount = 0;
    std::string loopCounts;
};

// Installs fake devices for the test's life.
class FakeDevices {
  public:
    explicit FakeDevices(bool withSynth = true, std::string sequencerName = MidiSequencer::NAME)
        : synth(std::make_shared<FakeSynth>()), sequencer(std::make_shared<FakeSequencer>(sequencerName)) {
        MidiDeviceRegistry::setProvider([this, withSynth] {
            MidiDeviceRegistry::Devices d;
            if (withSynth) d.push_back(synth);
            d.push_back(sequencer);
            return d;
        });
    }
    ~FakeDevices() { MidiDeviceRegistry::setProvider({}); }
    std::shared_ptr<FakeSynth> synth;
    std::shared_ptr<FakeSequencer> sequencer;
};

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

// "tick:bytes" per event of a track.
std::vector<std::string> dump(const SeqTrack& track) {
    std::vector<std::string> out;
    for (const auto& e : track.events()) out.push_back(std::to_string(e.tick) + ":" + hex(e.bytes));
    return out;
}

MidiTrack& trackWithNote(MidiPlayer& p, int32_t channel, int32_t key, int32_t offset, int32_t length) {
    p.setInstrument(channel, 0);
    MidiTrack& t = *p.getMidiTrack(channel);
    EXPECT_TRUE(t.addNote(std::make_shared<MidiNote>(key, offset, length)));
    return t;
}

}  // namespace

TEST(MidiPlayerTest, NewPlayerHasDefaultsAndPlaysNothing) {
    FakeDevices devices;
    MidiPlayer p(16);
    EXPECT_EQ(p.getTempo(), 120);
    EXPECT_EQ(p.getVolume(), 100);
    EXPECT_EQ(p.getTranspose(), 24);
    EXPECT_EQ(p.getLength(), 0);
    EXPECT_FALSE(p.isPlaying());
    p.play();
    EXPECT_EQ(devices.sequencer->log, "");
    EXPECT_TRUE(devices.synth->opened);
    EXPECT_TRUE(devices.sequencer->opened);
    EXPECT_EQ(p.getMidiTrack(16), nullptr);
    EXPECT_EQ(p.getMidiTrack(-1), nullptr);
}

TEST(MidiPlayerTest, SettersClamp) {
    FakeDevices devices;
    MidiPlayer p(4);
    p.setTempo(300);
    EXPECT_EQ(p.getTempo(), 240);
    p.setTempo(10);
    EXPECT_EQ(p.getTempo(), 60);
    p.setVolume(-1);
    EXPECT_EQ(p.getVolume(), 0);
    p.setVolume(999);
    EXPECT_EQ(p.getVolume(), 200);
    p.setTranspose(-3);
    EXPECT_EQ(p.getTranspose(), 0);
    p.setTranspose(500);
    EXPECT_EQ(p.getTranspose(), 500);
}

TEST(MidiPlayerTest, SetInstrumentCreatesChangesAndEmpties) {
    FakeDevices devices;
    MidiPlayer p(4);
    p.setInstrument(1, 200);
    ASSERT_NE(p.getMidiTrack(1), nullptr);
    EXPECT_EQ(p.getMidiTrack(1)->getInstrument(), 0);
    p.setInstrument(1, 33);
    EXPECT_EQ(p.getMidiTrack(1)->getInstrument(), 33);
    p.setInstrument(1, 128);
    EXPECT_EQ(p.getMidiTrack(1)->getInstrument(), 33);
    p.setInstrument(1, -1);
    EXPECT_EQ(p.getMidiTrack(1), nullptr);
    p.setInstrument(9, 5);  // outside the channels: nothing
}

TEST(MidiPlayerTest, SongSequenceOfOneNote) {
    FakeDevices devices;
    MidiPlayer p(16);
    trackWithNote(p, 0, 0, 0, 4);
    auto seq = p.getPlaySequence(0, 0);
    ASSERT_TRUE(seq);
    EXPECT_EQ(seq->getResolution(), 4);
    ASSERT_EQ(seq->getTracks().size(), 1u);
    std::vector<std::string> expected = {"0:FF 51 07 A1 20", "0:C0 00",    "0:B0 40 00", "0:B0 5B 40",
                                         "0:B0 5C 40",       "0:B0 5D 40", "0:B0 5E 40", "0:B0 5F 40",
                                         "0:E0 00 40",       "0:B0 0A 40", "0:90 18 40", "4:80 18 00",
                                         "64:C0 00",         "64:FF 2F"};
    EXPECT_EQ(dump(seq->getTracks()[0]), expected);
}

TEST(MidiPlayerTest, PercussionChannelAndTrackSettings) {
    FakeDevices devices;
    MidiPlayer p(16);
    MidiTrack& t = trackWithNote(p, 9, 0, 0, 4);
    t.setInstrument(5);
    t.setDampened(true);
    t.setReverb(1);
    t.setPhaser(127);
    t.setPitchBend(16383);
    p.setTempo(60);
    auto events = dump(p.getPlaySequence(0, 0)->getTracks()[0]);
    EXPECT_EQ(events[0], "0:FF 51 0F 42 40");
    EXPECT_EQ(events[1], "0:C9 05");
    EXPECT_EQ(events[2], "0:B9 40 7F");
    EXPECT_EQ(events[3], "0:B9 5B 01");
    EXPECT_EQ(events[7], "0:B9 5F 7F");
    EXPECT_EQ(events[8], "0:E9 7F 7F");
    EXPECT_EQ(events[10], "0:99 23 40");  // key 0 + 35 on the percussion channel
}

TEST(MidiPlayerTest, WindowOfStepsCutsAndLeavesOutNotes) {
    FakeDevices devices;
    MidiPlayer p(2);
    MidiTrack& t = trackWithNote(p, 0, 1, 12, 4);
    ASSERT_TRUE(t.addNote(std::make_shared<MidiNote>(2, 20, 40)));
    t.setHidden(3, false);
    auto events = dump(p.getPlaySequence(16, 16)->getTracks()[0]);
    std::vector<std::string> tail(events.begin() + 9, events.end());
    std::vector<std::string> expected = {"4:B0 0A 40", "4:90 1A 40", "16:80 1A 00", "16:C0 00", "16:FF 2F"};
    EXPECT_EQ(tail, expected);
}

TEST(MidiPlayerTest, HiddenAndMutedAreLeftOut) {
    FakeDevices devices;
    MidiPlayer p(3);
    MidiTrack& a = trackWithNote(p, 0, 1, 0, 4);
    a.setHidden(1, true);
    MidiTrack& b = trackWithNote(p, 1, 1, 0, 4);
    b.setLength(128);
    b.setMuted(true);
    EXPECT_EQ(p.getLength(), 64);
    auto seq = p.getPlaySequence(0, 0);
    ASSERT_EQ(seq->getTracks().size(), 1u);
    EXPECT_EQ(seq->getTracks()[0].events().size(), 11u);  // set-up, program change and end only
    // One channel on its own plays a muted track.
    auto channel = p.getPlayChannelSequence(1, 0, 0);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->getTickLength(), 128);
    EXPECT_EQ(p.getPlayChannelSequence(2, 0, 0), nullptr);
}

TEST(MidiPlayerTest, VelocityAndPan) {
    FakeDevices devices;
    MidiPlayer p(1);
    struct Case {
        int32_t note, track, master, velocity;
    };
    const Case velocities[] = {{64, 100, 100, 64}, {100, 100, 200, 127}, {128, 100, 100, 64},
                               {50, 58, 100, 28},  {50, 57, 200, 56},    {10, 101, 100, 64},
                               {127, 0, 100, 0}};
    for (const auto& c : velocities) {
        p.setVolume(c.master);
        EXPECT_EQ(p.getMultipliedVolume(c.note, c.track), c.velocity)
            << c.note << "/" << c.track << "/" << c.master;
    }
    struct Pan {
        int32_t note, track, pan;
    };
    const Pan pans[] = {{0, 64, 16}, {64, 100, 100}, {100, 64, 91}, {128, 64, 64}, {10, -1, 64}};
    for (const auto& c : pans) EXPECT_EQ(MidiPlayer::getMultipliedBalance(c.note, c.track), c.pan);
}

TEST(MidiPlayerTest, OutOfRangeDataFailsThePlayAndKeepsTheSequence) {
    FakeDevices devices;
    MidiPlayer p(17);
    trackWithNote(p, 0, 40, 0, 4);
    p.play();
    auto first = devices.sequencer->sequence;
    ASSERT_TRUE(first);
    p.setTranspose(100);
    EXPECT_THROW(p.play(), InvalidMidiData);
    EXPECT_EQ(devices.sequencer->sequence, first);
    p.setTranspose(24);
    trackWithNote(p, 16, 1, 0, 4);  // channel 16 does not exist in MIDI
    EXPECT_THROW(p.play(), InvalidMidiData);
    EXPECT_THROW(p.playNote(17, 1), std::out_of_range);
    EXPECT_THROW(p.playChannel(-1), std::out_of_range);
}

// The passes after the first are the sequencer's to play, each at the very end of the last; the player
// counts the ends it is told and plays nothing itself.
TEST(MidiPlayerTest, LoopsAreLeftToTheSequencerAndCountedAtEachEnd) {
    FakeDevices devices;
    MidiPlayer p(2);
    trackWithNote(p, 0, 1, 0, 4);
    p.play(0, 0, 3);
    EXPECT_TRUE(p.isPlaying());
    EXPECT_EQ(devices.sequencer->log, "set;start;");
    EXPECT_EQ(devices.sequencer->loopCounts, "2;");
    devices.sequencer->log.clear();
    devices.sequencer->end();
    devices.sequencer->end();
    EXPECT_TRUE(p.isPlaying());
    devices.sequencer->end();
    EXPECT_FALSE(p.isPlaying());
    EXPECT_EQ(devices.sequencer->log, "");
    // An end more (a pass played again after a resume, say) counts no further.
    devices.sequencer->end();
    EXPECT_FALSE(p.isPlaying());

    devices.sequencer->loopCounts.clear();
    p.play(0, 0, 0);
    EXPECT_TRUE(p.isPlaying());
    devices.sequencer->end();
    EXPECT_FALSE(p.isPlaying());
    p.playNote(0, 1);
    EXPECT_EQ(devices.sequencer->loopCounts, "0;0;");

    p.play(0, 0, 2);
    p.stop();
    EXPECT_TRUE(p.isPlaying());  // the plays left are kept
}

TEST(MidiPlayerTest, PauseResumeAndClose) {
    FakeDevices devices;
    MidiPlayer p(1);
    trackWithNote(p, 0, 1, 0, 4);
    p.play();
    devices.sequencer->log.clear();
    p.resume();
    EXPECT_EQ(devices.sequencer->log, "");
    p.pause();
    p.pause();
    EXPECT_TRUE(p.isPaused());
    EXPECT_EQ(devices.sequencer->log, "stop;");
    p.play();
    EXPECT_TRUE(p.isPaused());
    p.resume();
    EXPECT_FALSE(p.isPaused());
    p.close();
    EXPECT_FALSE(devices.synth->opened);
    EXPECT_FALSE(devices.sequencer->opened);
    EXPECT_EQ(p.getSequencer(), nullptr);
    devices.sequencer->log.clear();
    p.play();
    p.playNote(0, 1);
    p.stop();
    EXPECT_EQ(devices.sequencer->log, "");
}

TEST(MidiPlayerTest, SingleNote) {
    FakeDevices devices;
    MidiPlayer p(2);
    p.playNote(1, 5);  // empty channel: nothing
    EXPECT_EQ(devices.sequencer->log, "");
    p.setInstrument(1, 7);
    p.playNote(1, 5, 100, 0, 50, 64);
    ASSERT_TRUE(devices.sequencer->sequence);
    auto events = dump(devices.sequencer->sequence->getTracks()[0]);
    std::vector<std::string> tail(events.begin() + 9, events.end());
    std::vector<std::string> expected = {"0:B1 0A 10", "0:91 1D 32", "4:81 1D 32", "4:C1 07", "4:FF 2F"};
    EXPECT_EQ(tail, expected);
    EXPECT_TRUE(p.isPlaying());
}

TEST(MidiPlayerTest, ConstructionFailures) {
    {
        FakeDevices devices(false);
        try {
            MidiPlayer p(1);
            FAIL();
        } catch (const MidiUnavailable& e) {
            EXPECT_STREQ(e.what(), "Unable to initialize synthesizer.");
        }
    }
    {
        FakeDevices devices(true, "Other Sequencer");
        try {
            MidiPlayer p(1);
            FAIL();
        } catch (const MidiUnavailable& e) {
            EXPECT_STREQ(e.what(), "Unable to initialize sequencer.");
        }
        EXPECT_FALSE(devices.synth->opened);
    }
    {
        FakeDevices devices;
        devices.synth->hasBank = false;
        try {
            MidiPlayer p(1);
            FAIL();
        } catch (const MidiUnavailable& e) {
            EXPECT_STREQ(e.what(), "Unable to initialize soundbank.");
        }
        EXPECT_FALSE(devices.synth->opened);
    }
}

// The player's devices for the object's life: a sequencer on a clock of the test's own, with a gate told of
// each end before the player, and a synthesizer that takes each message as it falls due.
struct GatedDevices {
    GatedDevices() {
        sequencer->addMetaEventListener(&gate);
        MidiDeviceRegistry::setProvider([this] { return MidiDeviceRegistry::Devices{synth, sequencer}; });
    }
    ~GatedDevices() { MidiDeviceRegistry::setProvider({}); }
    sfxtest::EndGate gate;
    std::atomic<int64_t> now{0};
    std::shared_ptr<FakeSynth> synth = std::make_shared<FakeSynth>();
    std::shared_ptr<MidiSequencer> sequencer = std::make_shared<MidiSequencer>([this] { return now.load(); });
};

TEST(MidiPlayerTest, AnEndReportedLateDoesNotCountAgainstTheNextPlay) {
    GatedDevices devices;
    auto& [gate, now, synth, sequencer] = devices;
    {
        MidiPlayer p(1);
        trackWithNote(p, 0, 1, 0, 1).setLength(4);  // 4 steps: 500 ms at tempo 120
        p.play();
        now = 500000;
        // The first play's end is on its way to the player when a new play of three passes starts.
        ASSERT_TRUE(sfxtest::waitFor([&] { return gate.count() == 1; }));
        p.play(0, 0, 3);
        gate.release();
        for (int pass = 1; pass <= 3; ++pass) {
            now = 500000 + pass * 500000;
            ASSERT_TRUE(sfxtest::waitFor([&] { return gate.count() == pass + 1; })) << pass;
            if (pass < 3) {
                ASSERT_TRUE(sfxtest::waitFor([&] { return sequencer->isRunning(); })) << pass;
            }
        }
        EXPECT_TRUE(sfxtest::waitFor([&] { return !p.isPlaying(); }));
        EXPECT_FALSE(sequencer->isRunning());
    }
}

// A pause while the end of the first of two passes is on its way to the player: the sequencer had gone on
// into the second pass, so the end counts, and the pause keeps the second pass where it was heard; resumed,
// it plays it to its end, the last.
TEST(MidiPlayerTest, APauseAsAnEndIsToldCountsThatEndAndPausesTheNextPass) {
    GatedDevices devices;
    auto& [gate, now, synth, sequencer] = devices;
    {
        struct Counter : MetaEventListener {
            void meta(const MidiEvent& e) override { ends += e.metaType() == 47; }
            std::atomic<int> ends{0};
        } after;  // told after the player
        MidiPlayer p(1);
        sequencer->addMetaEventListener(&after);
        trackWithNote(p, 0, 1, 0, 1).setLength(4);  // 500 ms at tempo 120
        p.play(0, 0, 2);
        now = 500000;
        ASSERT_TRUE(sfxtest::waitFor([&] { return gate.count() == 1; }));
        p.pause();
        EXPECT_EQ(sequencer->getMicrosecondPosition(), 0);
        gate.release();
        ASSERT_TRUE(sfxtest::waitFor([&] { return after.ends.load() == 1; }));
        EXPECT_FALSE(sequencer->isRunning());
        EXPECT_TRUE(p.isPaused());
        EXPECT_TRUE(p.isPlaying());
        now = 700000;
        p.resume();
        EXPECT_TRUE(sequencer->isRunning());
        now = 1200000;
        EXPECT_TRUE(sfxtest::waitFor([&] { return !p.isPlaying(); }));
        EXPECT_EQ(after.ends.load(), 2);
        EXPECT_FALSE(sequencer->isRunning());
    }
}

// The platform's devices: FluidSynth with a bank, and the sound bank file beside the base path.
class PlatformMidiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        oldBase = Debugger::getBasePath();
        Debugger::setBasePath(dir.path().string());
    }
    void TearDown() override {
        Debugger::setBasePath(oldBase);
        MidiDeviceRegistry::setProvider({});
    }
    // A synthesizer that the test renders itself, so it is the sequencer's clock; the player's devices.
    std::shared_ptr<FluidSynthesizer> useRenderedSynth() {
        auto synth = std::make_shared<FluidSynthesizer>(std::vector<std::string>{KAVRO_TEST_BANK},
                                                        FluidSynthesizer::Output::CALLER);
        MidiDeviceRegistry::setProvider([synth] {
            return MidiDeviceRegistry::Devices{synth, std::make_shared<MidiSequencer>()};
        });
        return synth;
    }
    void useBanks(std::vector<std::string> banks) {
        MidiDeviceRegistry::setProvider([banks] {
            return MidiDeviceRegistry::Devices{std::make_shared<FluidSynthesizer>(banks),
                                               std::make_shared<MidiSequencer>()};
        });
    }
    sfxtest::TempDir dir;
    std::string oldBase;
};

TEST_F(PlatformMidiTest, SoundBankFiles) {
    useBanks({dir.file("missing.sf2")});
    try {
        MidiPlayer p(1);
        FAIL();
    } catch (const MidiUnavailable& e) {
        EXPECT_STREQ(e.what(), "Unable to initialize soundbank.");
    }
    {
        std::ofstream junk(dir.file("soundbank.gm"), std::ios::binary);
        junk << "not a sound bank at all";
    }
    EXPECT_THROW(MidiPlayer p(1), InvalidSoundbank);
    std::filesystem::copy_file(KAVRO_TEST_BANK, dir.file("soundbank.gm"),
                               std::filesystem::copy_options::overwrite_existing);
    MidiPlayer p(1);
    EXPECT_TRUE(p.getSequencer()->isOpen());
}

TEST_F(PlatformMidiTest, PlaysTheSongThroughTheSynthesizerAndLoops) {
    auto synth = std::make_shared<FluidSynthesizer>(std::vector<std::string>{KAVRO_TEST_BANK});
    auto sequencer = std::make_shared<MidiSequencer>();
    MidiDeviceRegistry::setProvider([&] { return MidiDeviceRegistry::Devices{synth, sequencer}; });
    MidiPlayer p(16);
    p.setTempo(240);
    MidiTrack& t = trackWithNote(p, 0, 30, 0, 2);
    t.setInstrument(19);
    t.setLength(4);
    t.setReverb(10);
    t.setPitchBend(1000);
    p.play(0, 0, 2);
    EXPECT_TRUE(p.isPlaying());
    // Two passes of 4 sixteenths at 240 quarter notes per minute: 250 ms each.
    ASSERT_TRUE(sfxtest::waitFor([&] { return !p.isPlaying(); }));
    EXPECT_FALSE(sequencer->isRunning());
    EXPECT_EQ(synth->getProgram(0), 19);
    EXPECT_EQ(synth->getController(0, 91), 10);
    EXPECT_EQ(synth->getPitchBend(0), 1000);
    p.playNote(0, 30);
    ASSERT_TRUE(sfxtest::waitFor([&] { return synth->getActiveVoiceCount() > 0; }));
    auto frames = synth->render(4410);
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](int16_t s) { return s != 0; }));
}

TEST_F(PlatformMidiTest, ExportWritesStandardMidiFiles) {
    useBanks({KAVRO_TEST_BANK});
    MidiPlayer p(4);
    EXPECT_FALSE(p.exportAsMid(dir.file("none.mid")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.mid")));
    trackWithNote(p, 0, 0, 0, 4);
    ASSERT_TRUE(p.exportAsMid(dir.file("one.mid")));
    auto one = sfxtest::readBytes(dir.file("one.mid"));
    EXPECT_EQ(hex(one),
              "4D 54 68 64 00 00 00 06 00 00 00 01 00 04 "
              "4D 54 72 6B 00 00 00 39 "
              "00 FF 51 03 07 A1 20 00 C0 00 00 B0 40 00 00 B0 5B 40 00 B0 5C 40 00 B0 5D 40 00 B0 5E 40 "
              "00 B0 5F 40 00 E0 00 40 00 B0 0A 40 00 90 18 40 04 80 18 00 3C C0 00 00 FF 2F 00");
    EXPECT_TRUE(fluid_is_midifile(dir.file("one.mid").c_str()));
    trackWithNote(p, 2, 5, 0, 4);
    ASSERT_TRUE(p.exportAsMid(dir.file("two.mid")));
    auto two = sfxtest::readBytes(dir.file("two.mid"));
    EXPECT_EQ(hex({two.begin(), two.begin() + 14}), "4D 54 68 64 00 00 00 06 00 01 00 02 00 04");
    EXPECT_FALSE(p.exportAsMid(dir.file("no-such-dir/x.mid")));
}

TEST_F(PlatformMidiTest, SongXml) {
    useBanks({KAVRO_TEST_BANK});
    MidiPlayer p(3);
    p.setTempo(90);
    trackWithNote(p, 1, 2, 0, 4);
    std::string text = p.toString();
    EXPECT_EQ(text.substr(0, text.find('\n')), "<player tempo=\"90\" volume=\"100\" transpose=\"24\">");
    EXPECT_NE(text.find("  <null/>\n  <track instrument=\"0\""), std::string::npos) << text;
    EXPECT_NE(text.find("    <note value=\"2\""), std::string::npos) << text;

    MidiPlayer q(4);
    q.setInstrument(3, 9);
    q.fromXMLNode(kavro::xml::XMLTree(text).getRoot());
    EXPECT_EQ(q.getTempo(), 90);
    EXPECT_EQ(q.getMidiTrack(0), nullptr);
    ASSERT_NE(q.getMidiTrack(1), nullptr);
    EXPECT_EQ(q.getMidiTrack(1)->getNotes(), 1);
    EXPECT_EQ(q.getMidiTrack(3)->getInstrument(), 9);  // beyond the last child: kept

    struct Case {
        const char* text;
        int32_t tempo, volume, transpose;
    };
    const Case cases[] = {{"<song/>", 120, 100, 24},
                          {"<player tempo=\"abc\" volume=\"900\" transpose=\"-5\"/>", 60, 200, 0},
                          {"<player tempo=\"300\" volume=\"-1\" transpose=\"90\"/>", 240, 0, 90}};
    for (const auto& c : cases) {
        q.fromXMLNode(kavro::xml::XMLTree(c.text).getRoot());
        EXPECT_EQ(q.getTempo(), c.tempo) << c.text;
        EXPECT_EQ(q.getVolume(), c.volume) << c.text;
        EXPECT_EQ(q.getTranspose(), c.transpose) << c.text;
    }
    q.fromXMLNode(kavro::xml::XMLTree("<player><track/><x/></player>").getRoot());
    EXPECT_NE(q.getMidiTrack(0), nullptr);
    EXPECT_EQ(q.getMidiTrack(1), nullptr);
}

TEST_F(PlatformMidiTest, PlatformDevicesPlayThroughTheAudioOutput) {
    auto devices = MidiDeviceRegistry::devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->getName(), FluidSynthesizer::NAME);
    EXPECT_EQ(devices[1]->getName(), "Real Time Sequencer");
    EXPECT_TRUE(devices[1]->isSequencer());
    auto synth = std::dynamic_pointer_cast<FluidSynthesizer>(devices[0]);
    synth->open();
    EXPECT_TRUE(synth->hasDefaultSoundbank());
    EXPECT_TRUE(synth->hasAudioOutput());
    synth->close();
    EXPECT_FALSE(synth->hasAudioOutput());

    // The player on the platform's devices: the note is played by the synthesizer and its sound written to
    // the audio output (what is heard there is the listening tests' part).
    MidiDeviceRegistry::setProvider([&] { return devices; });
    MidiPlayer p(16);
    p.setInstrument(0, 0);
    int64_t before = synth->getFramesWritten();
    auto started = std::chrono::steady_clock::now();
    p.playNote(0, 40);
    // Sounding for the note's beat (500 ms), unless the machine held the test off that long.
    bool sounded = false;
    sfxtest::waitFor([&] {
        sounded = sounded || synth->getActiveVoiceCount() > 0;
        return sounded || !p.isPlaying();
    });
    if (!sounded && std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(500)) {
        sfxtest::heldOff("the note had ended before the test looked");
    } else {
        EXPECT_TRUE(sounded);
    }
    ASSERT_TRUE(sfxtest::waitFor([&] { return !p.getSequencer()->isRunning(); }));
    EXPECT_TRUE(sfxtest::waitFor([&] { return synth->getFramesWritten() - before >= 22050; }));
    p.close();
    EXPECT_FALSE(synth->hasAudioOutput());
}

namespace {

// Renders two passes of the player's eight wood block steps and a little more, in parts of changing sizes,
// after the frames rendered before; expects every onset on the synthesizer's block nearest its time counted
// from the frame where the play takes effect.
void expectStepsOnTheirBlocks(FluidSynthesizer& synth, const MidiPlayer& p, int64_t rendered,
                              int64_t started) {
    std::vector<int16_t> sound;
    const int32_t sizes[] = {1000, 333, 64, 4410, 7};
    for (size_t i = 0; sound.size() < 2u * (2 * 44100 + 4410); ++i) {
        auto part = synth.render(sizes[i % std::size(sizes)]);
        sound.insert(sound.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(sfxtest::waitFor([&] { return !p.isPlaying(); }));
    sfxtest::WaveCapture heard(sound, 2, FluidSynthesizer::SAMPLE_RATE);
    auto onsets = heard.onsets(0.03f, heard.framesOf(60));
    ASSERT_EQ(onsets.size(), 16u);
    // Frames from a voice's start to the threshold, the same for each hit up to the tail of the last one.
    const int64_t rise = onsets[0] + rendered - started;
    for (size_t k = 0; k < onsets.size(); ++k) {
        double due = static_cast<double>(started) + static_cast<double>(k) * 5512.5;
        int64_t block = std::llround(due / FluidSynthesizer::BLOCK_FRAMES) * FluidSynthesizer::BLOCK_FRAMES;
        EXPECT_NEAR(static_cast<double>(onsets[k] + rendered - rise), static_cast<double>(block), 12.0) << k;
    }
}

}  // namespace

// The caller renders and so is the clock: every onset lands on the synthesizer's block nearest its time,
// loops included, whatever the sizes the caller renders in.
TEST_F(PlatformMidiTest, NotesTakeEffectAtTheirOwnTimeInTheRenderedSound) {
    auto synth = useRenderedSynth();
    MidiPlayer p(16);
    sfxtest::woodblockSteps(p, 8);
    synth->render(1000);  // the clock is not at 0
    p.play(0, 0, 2);
    expectStepsOnTheirBlocks(*synth, p, 1000, 1024);  // the next block, where a start takes effect
}

// A play that comes while a block is rendered, after the synthesizer pulled the sequencer's messages for it
// (where another thread's play lands that waited for the pull; here a source pulled after the sequencer makes
// it): it takes effect at the next block, its first note on the grid of the others.
TEST_F(PlatformMidiTest, APlayDuringTheRenderOfABlockTakesEffectAtTheNextWithAllItsNotes) {
    auto synth = useRenderedSynth();
    MidiPlayer p(16);
    sfxtest::woodblockSteps(p, 8);
    struct Caller : MessageSource {
        void pull(int64_t, std::vector<TimedMessage>&) override {
            if (call) std::exchange(call, nullptr)();
        }
        std::function<void()> call;
    } caller;
    ASSERT_TRUE(synth->connect(&caller));
    synth->render(1000);
    caller.call = [&] { p.play(0, 0, 2); };
    // Made in the render of the block at 1024.
    expectStepsOnTheirBlocks(*synth, p, 1000, 1088);
    synth->disconnect(&caller);
}

// A stop silences the notes at once in what is rendered next.
TEST_F(PlatformMidiTest, AStopSilencesTheNextBlock) {
    auto synth = useRenderedSynth();
    MidiPlayer p(4);
    for (int32_t c = 0; c < 3; ++c)
        sfxtest::dryTrack(p, c, 19, 16).addNote(std::make_shared<MidiNote>(30 + 4 * c, 0, 16, 100));
    p.play();
    synth->render(22050);
    EXPECT_GT(synth->getActiveVoiceCount(), 0);
    p.stop();
    synth->render(FluidSynthesizer::BLOCK_FRAMES);
    EXPECT_EQ(synth->getActiveVoiceCount(), 0);
}

// Listeners told of an end may use the synthesizer, its render lock included (they reconnect the sequencer
// and render), and a caller who renders meanwhile is not held by them: no render waits for a listener.
TEST_F(PlatformMidiTest, ListenersToldOfAnEndMayUseTheSynthesizerWhileTheCallerRenders) {
    auto synth = useRenderedSynth();
    MidiPlayer p(1);
    trackWithNote(p, 0, 30, 0, 2).setLength(4);  // 500 ms
    struct User : MetaEventListener {
        void meta(const MidiEvent& e) override {
            if (e.metaType() != 47) return;
            synth->getActiveVoiceCount();
            synth->render(FluidSynthesizer::BLOCK_FRAMES);
            sequencer->setReceiver(synth);
            ++ends;
        }
        std::shared_ptr<FluidSynthesizer> synth;
        std::shared_ptr<SequencerDevice> sequencer;
        std::atomic<int> ends{0};
    } user;
    user.synth = synth;
    user.sequencer = p.getSequencer();
    p.getSequencer()->addMetaEventListener(&user);
    p.play(0, 0, 2);
    // Past both ends, 100 ms at a time; no render waits for the listener (the bound only keeps a failure
    // from hanging).
    for (int i = 0; i < 12; ++i) {
        auto before = std::chrono::steady_clock::now();
        synth->render(4410);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10)) << i;
    }
    EXPECT_TRUE(sfxtest::waitFor([&] { return user.ends.load() == 2 && !p.isPlaying(); }));
    p.getSequencer()->removeMetaEventListener(&user);
}

// Every start and stop drops the sound queued for the audio output; the clock of what is heard stays with
// what is really queued, however many drops there were.
TEST_F(PlatformMidiTest, TheLatencyStaysTheQueuedSoundAfterManyDrops) {
    FluidSynthesizer synth({KAVRO_TEST_BANK}, FluidSynthesizer::Output::AUDIO);
    synth.open();
    ASSERT_TRUE(synth.hasAudioOutput());
    // Queued in full: the output pump waits in its write.
    auto refilled = [&] {
        int64_t from = synth.getFramesWritten();
        return sfxtest::waitFor([&] { return synth.getFramesWritten() - from >= 32 * 256; });
    };
    ASSERT_TRUE(refilled());
    for (int i = 0; i < 100; ++i) {
        synth.dropQueuedSound();
        ASSERT_TRUE(refilled()) << i;
    }
    // The queue of 32 writes of 256 frames and the one in hand at most, and no less than the first piece
    // written after a drop.
    EXPECT_LE(synth.getMicrosecondLatency(), 33 * 256 * 1000000LL / 44100);
    EXPECT_GE(synth.getMicrosecondLatency(), 8 * 256 * 1000000LL / 44100);
    synth.close();
}
