// sfx_listen: the program the listening tests hear. It plays one scenario through the sound layer on the
// audio device its environment configures (the tests give it OpenAL Soft's wave writer) and writes a mark
// before each call: the call's name and the device clock in frames, one per line, to marks.txt in the folder;
// after some calls also a mark once they returned, or the frame by which the clocks show their effect (a
// drop, a stopped line). The call itself lies anywhere between its marks: a busy machine may keep the program
// from running right after a mark, while the device mixes on.
// The sound files come from the folder, which is also the base path.
//
//   sfx_listen clips|streams|midi|previews|ends|loops|sound-loops|dense FOLDER
//
// A process of its own because OpenAL Soft reads its driver settings once per process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "SfxTestSupport.h"
#include "WaveCapture.h"
#include "kavro/sfx/BufferedSound.h"
#include "kavro/sfx/MidiPlayer.h"
#include "kavro/sfx/OggVorbisSound.h"
#include "kavro/sfx/SoundManager.h"
#include "kavro/sfx/StreamedSound.h"
#include "kavro/sfx/platform/AudioSystem.h"
#include "kavro/sfx/platform/FluidSynthesizer.h"
#include "kavro/sfx/platform/MidiDeviceRegistry.h"
#include "kavro/sfx/platform/MidiSequencer.h"
#include "kavro/util/Debugger.h"

using namespace kavro::sfx;

namespace {

// Marks and paces the scenario: a wait lasts at least its time, however late the program runs, so the calls
// never come closer together than planned.
class Script {
  public:
    explicit Script(const std::string& folder) : out(folder + "/marks.txt") {}
    void mark(const std::string& name) {
        out << name << ' ' << sfxtest::deviceClockFrames() << '\n' << std::flush;
    }
    // Marks right after the device has mixed, so what the call changes is in time for the next mix.
    void markAfterMix(const std::string& name) {
        int64_t mixed = sfxtest::deviceClockFrames();
        auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (sfxtest::deviceClockFrames() == mixed && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        mark(name);
    }
    // A count, written like a mark.
    void count(const std::string& name, int64_t value) { out << name << ' ' << value << '\n' << std::flush; }
    void wait(int millis) { std::this_thread::sleep_for(std::chrono::milliseconds(millis)); }

  private:
    std::ofstream out;
};

std::shared_ptr<BufferedSound> clip(const char* file) {
    auto sound = SoundManager::loadManagedSound(file);
    if (!sound) throw std::runtime_error(std::string("cannot load ") + file);
    return sound;
}

void clips(Script& s) {
    auto loud = clip("loud.wav");
    auto longer = clip("long.wav");
    s.wait(300);
    SoundManager::setSoundVolume(0.5);
    s.mark("half");
    loud->play();
    s.wait(600);
    SoundManager::setSoundVolume(0.25);
    s.mark("quarter");
    loud->play();
    s.wait(600);
    SoundManager::setSoundVolume(0.5);
    s.mark("long");
    longer->play();
    s.wait(400);
    s.mark("stop");
    longer->stop();
    // The device clock once the stop has returned: the mix under way then may still hold the clip.
    s.mark("stop-done");
    s.wait(600);
}

void streams(Script& s) {
    SoundManager::setMusicVolume(0.5);
    StreamedSound tune("tune.wav");
    OggVorbisSound song("song.ogg");
    StreamedSound longer("long.wav");
    s.wait(300);
    s.mark("stream");
    tune.play();
    s.wait(1000);
    s.mark("ogg");
    song.play();
    s.wait(1000);
    s.mark("long");
    longer.play();
    s.wait(500);
    s.mark("stop");
    longer.stop();
    // The stop is the worker's to carry out; the sound counts as stopped once the line is. Marked at the
    // mix after that, from which nothing of the stream can be mixed.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (longer.getState() != StreamSound::STOPPED && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (longer.getState() == StreamSound::STOPPED) s.markAfterMix("stop-done");
    s.wait(700);
}

using sfxtest::dryTrack;
using sfxtest::PERC;
using sfxtest::WOODBLOCK;

// The device clock, and the frames it has mixed that the output had no sound queued for (it ran dry) and a
// constant: the device clock less the output's heard clock. Both are read right after a mix of the device,
// so that no mix moves one of them without the other.
std::pair<int64_t, int64_t> framesUnfed(const platform::FluidSynthesizer& synth) {
    for (;;) {
        int64_t before = sfxtest::deviceClockFrames(), mixed = before;
        auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (mixed == before && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            mixed = sfxtest::deviceClockFrames();
        }
        int64_t heard = synth.getMicrosecondHeard() * platform::FluidSynthesizer::SAMPLE_RATE / 1000000;
        if (sfxtest::deviceClockFrames() == mixed) return {mixed, mixed - heard};
    }
}

// framesUnfed as of now (no mix between the readings of the two clocks), not waiting for a mix.
std::pair<int64_t, int64_t> framesUnfedNow(const platform::FluidSynthesizer& synth) {
    for (;;) {
        int64_t device = sfxtest::deviceClockFrames();
        int64_t heard = synth.getMicrosecondHeard() * platform::FluidSynthesizer::SAMPLE_RATE / 1000000;
        if (sfxtest::deviceClockFrames() == device) return {device, device - heard};
    }
}

// Makes a call that drops the sound the output holds queued (a stop, a pause, a start), marked before and
// after ("<name>-done"); the constant of framesUnfed before the call is given. Then, looked for for a second
// each, it counts:
// - "<name>-dropped": the device clock after the mix that follows the first sight of the drop in the clocks
//   (the heard clock leaping ahead of the device clock). No sound from before the call is mixed after that
//   frame, however late the output carried the drop out.
// - "<name>-fed": the device clock at that sight and the frames the device mixed from there with nothing
//   queued, up to the first mix that the output fed: the sound queued after the call is heard from that
//   frame on at the latest.
template <class Call>
void droppingAfter(Script& s, const platform::FluidSynthesizer& synth, const std::string& name,
                   int64_t before, Call call) {
    s.mark(name);
    call();
    s.mark(name + "-done");
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::pair<int64_t, int64_t> seen{-1, before};
    while (seen.second >= before - 1 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        seen = framesUnfedNow(synth);
    }
    if (seen.second >= before - 1) return;
    // Each mix the output did not feed adds its frames to the constant.
    limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    auto [device, unfed] = seen;
    for (bool first = true; std::chrono::steady_clock::now() < limit; first = false) {
        auto [mixed, now] = framesUnfed(synth);
        // The device's stop of the line is not sharp to the frame: the next mix may start with the very end
        // of the old sound.
        if (first) s.count(name + "-dropped", mixed);
        if (now - unfed < mixed - device - 1) {
            return s.count(name + "-fed", seen.first + std::max<int64_t>(0, now - seen.second));
        }
        device = mixed;
        unfed = now;
    }
}

// droppingAfter, marked right after a mix of the device (so the call is in time for the next mix).
template <class Call>
void dropping(Script& s, const platform::FluidSynthesizer& synth, const std::string& name, Call call) {
    droppingAfter(s, synth, name, framesUnfed(synth).second, call);
}

// A synthesizer of the program's own, and a player on it (to read the output's clocks).
std::shared_ptr<platform::FluidSynthesizer> ownSynthesizer() {
    return std::make_shared<platform::FluidSynthesizer>(platform::FluidSynthesizer::platformBanks(),
                                                        platform::FluidSynthesizer::Output::AUDIO);
}
std::unique_ptr<MidiPlayer> playerOn(const std::shared_ptr<platform::FluidSynthesizer>& synth) {
    platform::MidiDeviceRegistry::setProvider([synth] {
        return platform::MidiDeviceRegistry::Devices{synth, std::make_shared<platform::MidiSequencer>()};
    });
    auto player = std::make_unique<MidiPlayer>(16);
    platform::MidiDeviceRegistry::setProvider(nullptr);
    return player;
}

void midi(Script& s) {
    constexpr int32_t ORGAN = 0;
    auto left = clip("left.wav");
    SoundManager::setSoundVolume(0.5);
    auto synth = ownSynthesizer();
    auto owned = playerOn(synth);
    MidiPlayer& player = *owned;
    sfxtest::woodblockSteps(player, 1);
    s.wait(500);

    // A note, then a one-step song, each started right after a clip (both in time for the same mix), a few
    // times. The mark of the note comes after the clip's call.
    for (int i = 1; i <= 3; ++i) {
        for (std::string name : {"note", "song"}) {
            std::string trial = name + std::to_string(i);
            s.markAfterMix("clip-" + trial);
            int64_t before = framesUnfedNow(*synth).second;
            left->play();
            droppingAfter(s, *synth, trial, before, [&] {
                if (name == "note") {
                    player.playNote(PERC, WOODBLOCK, 127);
                } else {
                    player.play();
                }
            });
            s.wait(600);
        }
    }

    // A step grid: the wood block on each of 16 steps at tempo 120.
    sfxtest::woodblockSteps(player, 16);
    s.mark("grid");
    player.play();
    s.wait(2300);
    // Heard to its end before the next play drops what is queued (later than planned where the output ran
    // dry on a busy machine).
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (player.isPlaying() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // An organ note on every other step: paused, resumed, stopped.
    player.setInstrument(PERC, -1);
    MidiTrack& organ = dryTrack(player, ORGAN, 19, 32);
    for (int32_t step = 0; step < 32; step += 2) organ.addNote(std::make_shared<MidiNote>(36, step, 2, 100));
    s.mark("organ");
    player.play();
    s.wait(700);
    dropping(s, *synth, "pause", [&] { player.pause(); });
    s.wait(500);
    dropping(s, *synth, "resume", [&] { player.resume(); });
    s.wait(700);
    dropping(s, *synth, "stop", [&] { player.stop(); });
    s.wait(600);
    player.close();
}

// A grid of 16 wood block steps at tempo 120 paused between two steps and resumed, after 100 note previews.
void previews(Script& s) {
    auto synth = ownSynthesizer();
    auto owned = playerOn(synth);
    MidiPlayer& player = *owned;
    sfxtest::woodblockSteps(player, 1);
    s.wait(300);
    for (int i = 0; i < 100; ++i) {
        player.playNote(PERC, WOODBLOCK, 20);
        s.wait(10);
    }
    s.wait(700);
    sfxtest::woodblockSteps(player, 16);
    dropping(s, *synth, "grid", [&] { player.play(); });
    s.wait(1060);
    dropping(s, *synth, "pause", [&] { player.pause(); });
    s.wait(500);
    dropping(s, *synth, "resume", [&] { player.resume(); });
    s.wait(1400);
    player.close();
}

// An organ note of one beat (500 ms) stopped 100 ms before its end, another paused 80 ms before it; then a
// bar of four steps, watched until the player no longer counts as playing.
// After a play (which drops the sound queued before it, so the heard clock jumps on by at least 100 ms) the
// constant of framesUnfed from the first mix after the jump, looked for for a second; `before` is framesUnfed
// before the play.
int64_t framesUnfedAfterTheJump(const platform::FluidSynthesizer& synth, int64_t before) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int64_t unfed = before;
    while (unfed > before - platform::FluidSynthesizer::SAMPLE_RATE / 10 &&
           std::chrono::steady_clock::now() < limit)
        unfed = framesUnfed(synth).second;
    return unfed;
}

void ends(Script& s) {
    constexpr int32_t ORGAN = 0;
    auto synth = ownSynthesizer();
    auto owned = playerOn(synth);
    MidiPlayer& player = *owned;
    dryTrack(player, ORGAN, 19, 4);
    s.wait(300);
    s.mark("note1");
    player.playNote(ORGAN, 36, 100);
    s.wait(400);
    dropping(s, *synth, "stop", [&] { player.stop(); });
    s.wait(700);
    s.mark("note2");
    player.playNote(ORGAN, 36, 100);
    s.wait(420);
    dropping(s, *synth, "pause", [&] { player.pause(); });
    s.wait(700);
    s.mark("resume");
    player.resume();
    s.wait(500);
    player.setInstrument(ORGAN, -1);
    sfxtest::woodblockSteps(player, 4);
    int64_t before = framesUnfed(*synth).second, unfed = 0;
    s.mark("steps");
    player.play();
    std::thread watcher([&] { unfed = framesUnfedAfterTheJump(*synth, before); });
    // The player stops counting as playing after the device clock read before the last look that found it
    // playing ("still-playing"), and before the mark after the first look that did not.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int64_t looked = sfxtest::deviceClockFrames(), stillPlaying = -1;
    while (player.isPlaying() && std::chrono::steady_clock::now() < limit) {
        stillPlaying = looked;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        looked = sfxtest::deviceClockFrames();
    }
    s.mark("not-playing");
    s.count("still-playing", stillPlaying);
    watcher.join();
    // The frames the output ran dry for meanwhile, by which the end is heard later than the sound written.
    s.count("unfed", framesUnfed(*synth).second - unfed);
    s.wait(300);
    player.close();
}

// Counts the ends of the sequence that its listeners are told of.
class EndCounter : public kavro::sfx::platform::MetaEventListener {
  public:
    void meta(const kavro::sfx::platform::MidiEvent& event) override {
        if (event.metaType() == MidiPlayer::END_OF_TRACK) ++ends;
    }
    std::atomic<int64_t> ends{0};
};

// Told of each end before the player, it holds the sequencer's event thread for the given milliseconds (a
// listener of the game's own that takes its time, or a machine that holds the thread off).
class EndHolder : public kavro::sfx::platform::MetaEventListener {
  public:
    void meta(const kavro::sfx::platform::MidiEvent& event) override {
        if (event.metaType() == MidiPlayer::END_OF_TRACK && holdMs.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs.load()));
    }
    std::atomic<int> holdMs{0};
};

// A grid of 8 wood block steps at tempo 120 played three times in a row, then its first 4 steps five times
// ("short-loops"), then four times with a listener ahead of the player's that holds the event thread 40 ms
// at each end ("held-loops"); each loop watched until the player no longer counts as playing; the ends told
// to the sequencer's listeners during each loop are counted.
void loops(Script& s) {
    MidiPlayer player(16);
    sfxtest::woodblockSteps(player, 8);
    EndCounter counter;
    EndHolder holder;
    auto sequencer = player.getSequencer();
    if (!sequencer) throw std::runtime_error("no sequencer");
    // The holder first, then the player, then the counter.
    sequencer->removeMetaEventListener(&player);
    sequencer->addMetaEventListener(&holder);
    sequencer->addMetaEventListener(&player);
    sequencer->addMetaEventListener(&counter);
    const struct {
        std::string name;
        int32_t steps;
        int32_t plays;
        int holdMs;
    } plays[] = {{"loops", 8, 3, 0}, {"short-loops", 4, 5, 0}, {"held-loops", 4, 4, 40}};
    for (const auto& loop : plays) {
        counter.ends = 0;
        holder.holdMs = loop.holdMs;
        s.wait(300);
        s.mark(loop.name);
        player.play(0, loop.steps, loop.plays);
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        while (player.isPlaying() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.mark(loop.name + "-not-playing");
        s.wait(300);
        s.count(loop.name + "-ends", counter.ends);
    }
    holder.holdMs = 0;
    sequencer->removeMetaEventListener(&counter);
    sequencer->removeMetaEventListener(&holder);
    player.close();
}

// Told of each SOUND_LOOPED, it holds the thread that tells it for 40 ms (the audio event thread of a clip,
// the worker of a stream).
class LoopHolder : public SoundListener {
  public:
    void handleSoundEvent(const SoundEvent& event) override {
        if (event.getID() == SoundEvent::SOUND_LOOPED) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
};

// A clip of 100 ms looped eight times, then a stream of the same file looped eight times, each with a
// listener that holds the thread it is told on 40 ms at each loop.
void soundLoops(Script& s) {
    LoopHolder holder;
    SoundManager::setSoundVolume(0.5);
    SoundManager::setMusicVolume(0.5);
    auto beat = clip("beat.wav");
    beat->addSoundListener(&holder);
    s.wait(300);
    s.mark("clip");
    beat->loop(8);
    s.wait(1100);
    StreamedSound stream("beat.wav");
    stream.addSoundListener(&holder);
    s.mark("stream");
    stream.loop(8);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    s.wait(900);
    while (stream.getState() != StreamSound::STOPPED && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.mark("stream-stopped");
    s.wait(300);
    beat->removeSoundListener(&holder);
    stream.removeSoundListener(&holder);
}

// Three seconds of a dense song on all 16 channels, on a synthesizer of the program's own: the frames the
// output ran dry for while the song played, and the most sound it held queued (sampled every 2 ms).
void dense(Script& s) {
    auto synth = ownSynthesizer();
    auto owned = playerOn(synth);
    MidiPlayer& player = *owned;
    sfxtest::denseSong(player, 24);
    s.wait(300);
    s.mark("song");
    player.play();
    // The play drops the sound queued before it, which moves the heard clock on: the clocks are compared
    // from two mixes after the drop on (seen as the sound queued falling below 100 ms, or at the latest a
    // second after the play, when a quick refill hid it).
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (synth->getMicrosecondLatency() > 100000 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    int64_t dropped = sfxtest::deviceClockFrames();
    while (sfxtest::deviceClockFrames() < dropped + 2 * sfxtest::MIX_FRAMES &&
           std::chrono::steady_clock::now() < limit + std::chrono::seconds(1))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto [fed, unfed] = framesUnfed(*synth);
    s.count("fed", fed);
    int64_t queued = 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
         std::chrono::steady_clock::now() < end;) {
        queued = std::max(queued, synth->getMicrosecondLatency());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    s.mark("end");
    s.count("unfed", framesUnfed(*synth).second - unfed);
    s.count("queued-most", queued);
    player.stop();
    s.wait(300);
    player.close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sfx_listen clips|streams|midi|previews|ends|loops|sound-loops|dense FOLDER\n");
        return 2;
    }
    std::string scenario = argv[1];
    kavro::util::Debugger::setBasePath(std::string(argv[2]));
    try {
        // The device first, so that every mark has a device clock to read.
        auto audio = kavro::sfx::platform::AudioSystem::instance();
        Script script(argv[2]);
        if (scenario == "clips") {
            clips(script);
        } else if (scenario == "streams") {
            streams(script);
        } else if (scenario == "midi") {
            midi(script);
        } else if (scenario == "previews") {
            previews(script);
        } else if (scenario == "ends") {
            ends(script);
        } else if (scenario == "loops") {
            loops(script);
        } else if (scenario == "sound-loops") {
            soundLoops(script);
        } else if (scenario == "dense") {
            dense(script);
        } else {
            std::fprintf(stderr, "sfx_listen: no scenario %s\n", scenario.c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sfx_listen: %s\n", e.what());
        return 1;
    }
    return 0;
}
