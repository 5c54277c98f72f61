// Tests that listen: the listening program (SfxListen.cpp) plays a scenario on OpenAL Soft's wave writer in
// a folder of the test's own, and the test reads the written sound back. Levels, lengths, onsets and
// silences are checked against the marks the program wrote (the device clock then): before each call, after
// some, and where the clocks show a call carried out. A call lies anywhere between its marks (a busy machine
// may keep the program from running between a mark and its call, while the device mixes on), and a mark
// before a call is taken for its moment only as a bound it cannot come before.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "SfxTestSupport.h"
#include "WaveCapture.h"

extern char** environ;

namespace {

using sfxtest::WaveCapture;

constexpr float SILENCE = 1e-6f;
constexpr float ONSET = 0.03f;
// Above the dither of the synthesizer's 16-bit sound (one step is 3e-5).
constexpr float AUDIBLE = 1e-4f;
// Frames of exact silence in a row that make a gap: mixes of the device while the output had nothing queued.
constexpr int64_t GAP = 32;

class ListeningTest : public ::testing::Test {
  protected:
    // Runs the listening program on the scenario with the wave writer of the test's folder.
    WaveCapture listen(const std::string& scenario) {
        std::string config = dir.file("alsoft.conf");
        sfxtest::writeWaveConfig(config, dir.file("out.wav"));
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "ALSOFT_", 7) != 0) env.emplace_back(*e);
        }
        env.push_back("ALSOFT_CONF=" + config);
        env.push_back("ALSOFT_DRIVERS=wave");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // KAVRO_SFX_LISTEN in the environment names another copy of the program (a sweep that runs copies of
        // the test programs while the build goes on).
        const char* copy = std::getenv("KAVRO_SFX_LISTEN");
        std::string program = copy ? copy : KAVRO_SFX_LISTEN, folder = dir.path().string();
        char* argv[] = {program.data(), const_cast<char*>(scenario.c_str()), folder.data(), nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            throw std::runtime_error("cannot start " + program);
        int status = 0;
        bool ended = sfxtest::waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                      std::chrono::seconds(60));
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << scenario << " status " << status;
        std::ifstream in(dir.file("marks.txt"));
        std::string name;
        int64_t frame = 0;
        while (in >> name >> frame) marks[name] = frame;
        return WaveCapture(dir.file("out.wav"));
    }
    int64_t mark(const std::string& name) {
        EXPECT_TRUE(marks.count(name) && marks[name] >= 0) << name;
        return marks[name];
    }

    // The frame from which no sound from before the call may be heard: the mix after the call, or later as
    // far as the clocks show the output carried the call's drop out later (the program reads them after the
    // call, so they cover a call made late).
    int64_t cutFrom(const std::string& call) {
        std::string dropped = call + "-dropped";
        EXPECT_TRUE(marks.count(dropped)) << call << ": the clocks show no drop of the sound queued";
        return std::max(mark(call) + sfxtest::MIX_FRAMES, marks.count(dropped) ? marks[dropped] : 0);
    }

    sfxtest::TempDir dir;
    std::map<std::string, int64_t> marks;
};

}  // namespace

TEST_F(ListeningTest, ClipsPlayAtTheSoundVolumeAndFallSilentOnStop) {
    sfxtest::writeStereo(dir.file("loud.wav"), 13230, 16000, 16000);  // 300 ms
    sfxtest::writeStereo(dir.file("long.wav"), 88200, 16000, 16000);  // 2 s
    WaveCapture heard = listen("clips");
    struct Case {
        const char *mark, *next;
        float level;
    };
    const float full = 16000 / 32768.0f;
    for (const Case& c : {Case{"half", "quarter", full * 0.5f}, Case{"quarter", "long", full * 0.25f}}) {
        int64_t at = mark(c.mark), next = mark(c.next);
        int64_t onset = heard.firstAbove(ONSET / 4, at, next);
        ASSERT_GE(onset, 0) << c.mark;
        EXPECT_NEAR(heard.peak(onset, onset + heard.framesOf(280)), c.level, c.level * 0.005f) << c.mark;
        int64_t last = heard.lastAbove(ONSET / 4, onset, next);
        EXPECT_NEAR(heard.millis(last - onset), 300.0, 2.0) << c.mark;
    }
    // The clip's stop takes effect at the device's next mix after the call, which lies between the two marks
    // (on a busy machine the device may mix while the program is kept from making the call).
    int64_t played = mark("long"), stopped = mark("stop"), returned = mark("stop-done");
    const int64_t mix = heard.framesOf(30);
    EXPECT_NEAR(heard.peak(played + mix, stopped), full * 0.5f, 0.002f);
    EXPECT_LT(heard.peak(returned + mix, returned + heard.framesOf(550)), SILENCE)
        << "the call took " << heard.millis(returned - stopped) << " ms of the device clock";
}

TEST_F(ListeningTest, StreamsAndOggPlayAtTheMusicVolumeAndFallSilentOnStop) {
    sfxtest::writeStereo(dir.file("tune.wav"), 17640, 16000, 16000);   // 400 ms
    sfxtest::writeOgg(dir.file("song.ogg"), 17640);                    // 400 ms sine at half full scale
    sfxtest::writeStereo(dir.file("long.wav"), 132300, 16000, 16000);  // 3 s
    WaveCapture heard = listen("streams");
    struct Case {
        const char *mark, *next;
        float low, high;
    };
    const float half = 16000 / 32768.0f * 0.5f;
    // Each stream is looked for up to the next call (its worker may start it late on a busy machine), and
    // measured as its line played it (the worker may leave the line nothing queued for a while).
    WaveCapture played = heard.withoutGaps(GAP);
    for (const Case& c :
         {Case{"stream", "ogg", half * 0.995f, half * 1.005f}, Case{"ogg", "long", 0.245f, 0.28f}}) {
        int64_t at = heard.withoutGapsAt(GAP, mark(c.mark)), next = heard.withoutGapsAt(GAP, mark(c.next));
        int64_t onset = played.firstAbove(ONSET, at, next);
        ASSERT_GE(onset, 0) << c.mark;
        float peak = played.peak(onset, next);
        EXPECT_GE(peak, c.low) << c.mark;
        EXPECT_LE(peak, c.high) << c.mark;
        int64_t last = played.lastAbove(ONSET, onset, next);
        EXPECT_NEAR(played.millis(last - onset), 400.0, 5.0) << c.mark;
    }
    // A stop is the worker's to carry out: it leaves the write it waits in, stops the line and flushes it,
    // within 60 ms, or as much later as the worker came to it (the sound counts as stopped once the line is).
    int64_t stopped = mark("stop"), done = mark("stop-done");
    EXPECT_NEAR(heard.peak(mark("long") + heard.framesOf(300), stopped), half, 0.002f);
    int64_t silent = std::max(stopped + heard.framesOf(60), done);
    EXPECT_LT(heard.peak(silent, silent + heard.framesOf(590)), SILENCE);
}

TEST_F(ListeningTest, MidiKeepsTimeWithClipsAndItsGridAndFallsSilent) {
    sfxtest::writeStereo(dir.file("left.wav"), 4410, 16000, 0);  // 100 ms, left channel only
    WaveCapture heard = listen("midi");
    constexpr int32_t LEFT = 0, RIGHT = 1;
    // A note and a song started right after a clip sound in the mix the clip starts in (the MIDI output is
    // heard on the right, where the clip is silent), or as much later as the clocks show the output was given
    // their sound later ("-fed"), and never before the clip; in each of three trials. The clip's mix starts
    // at its mark at the earliest, the note's at "-fed" at the latest: counted from there, the note is heard
    // within 5 ms of the clip (the synthesizer's block and the wood block's attack) and within 50 ms.
    for (std::string name : {"note", "song"}) {
        for (int i = 1; i <= 3; ++i) {
            std::string trial = name + std::to_string(i);
            int64_t clipCalled = mark("clip-" + trial), called = mark(trial), fed = mark(trial + "-fed");
            int64_t clip = heard.firstAbove(ONSET, clipCalled, called + heard.framesOf(500), LEFT);
            int64_t note = heard.firstAbove(ONSET, called, fed + heard.framesOf(500), RIGHT);
            ASSERT_GE(clip, 0) << trial;
            ASSERT_GE(note, 0) << trial;
            EXPECT_GE(heard.millis(note - clip), -2.0) << trial;
            double afterClip = heard.millis((note - fed) - (clip - clipCalled));
            EXPECT_LE(afterClip, 5.0) << trial << ": the clocks show the note's sound given at "
                                      << heard.millis(fed - clipCalled) << " ms from the clip's mark";
            EXPECT_LE(heard.millis(note - fed), 50.0) << trial;
        }
    }

    // The step grid: 16 onsets 125 ms apart, each within 1 ms of the schedule, before the next play; as the
    // output played it (a busy machine may leave it nothing queued for a while).
    WaveCapture played = heard.withoutGaps(GAP);
    int64_t grid = mark("grid");
    auto onsets = played.onsets(ONSET, heard.framesOf(60), heard.withoutGapsAt(GAP, grid),
                                heard.withoutGapsAt(GAP, mark("organ")));
    ASSERT_EQ(onsets.size(), 16u);
    std::vector<double> schedule;
    for (size_t k = 0; k < onsets.size(); ++k)
        schedule.push_back(static_cast<double>(k) * heard.getRate() / 8.0);
    auto deviation = sfxtest::deviationFromSchedule(onsets, schedule);
    std::string heardAt;
    for (size_t k = 0; k < onsets.size(); ++k)
        heardAt += " " + std::to_string(heard.millis(onsets[k] - onsets[0]));
    // For the sweeps that collect it: the largest deviation from the grid, in ms.
    std::printf("[ grid     ] largest deviation %.3f ms\n", heard.millis(1) * deviation.max);
    EXPECT_LE(heard.millis(1) * deviation.max, 1.0) << "onsets (ms):" << heardAt;

    // A pause and a stop cut the notes within the output's latency (what is left is the reverberation of
    // the sound bank's instruments, far below the notes); a resume sounds again. Each takes effect when the
    // output drops the sound it holds queued: at its next pass, which the clocks tell on a machine so busy
    // that the pass comes late.
    const int64_t latency = heard.framesOf(80);
    int64_t paused = mark("pause"), resumed = mark("resume"), stopped = mark("stop");
    float sounding = heard.peak(mark("organ") + heard.framesOf(300), paused);
    EXPECT_GT(sounding, ONSET);
    EXPECT_LT(heard.peak(std::max(paused + latency, cutFrom("pause")), resumed), sounding / 10);
    EXPECT_GT(heard.peak(std::max(resumed + latency, cutFrom("resume")), stopped), ONSET);
    EXPECT_LT(heard.peak(std::max(stopped + latency, cutFrom("stop")), stopped + heard.framesOf(550)),
              sounding / 10);
}

TEST_F(ListeningTest, MidiResumesWhereItWasPausedAfterManyPreviews) {
    WaveCapture written = listen("previews");
    // As the output played it (a busy machine may leave it nothing queued for a while).
    WaveCapture heard = written.withoutGaps(GAP);
    auto at = [&](const std::string& name) { return written.withoutGapsAt(GAP, mark(name)); };
    // Each of the 16 steps is heard once: those before the pause, then the rest from where it paused (the
    // pause and the resume calls come after their marks, and nothing sounds between them).
    const double step = heard.getRate() / 8.0;
    int64_t grid = at("grid"), paused = at("pause"), resumed = at("resume");
    auto before = heard.onsets(ONSET, heard.framesOf(60), grid, resumed);
    auto after = heard.onsets(ONSET, heard.framesOf(60), resumed, heard.frames());
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(before.size() + after.size(), 16u);
    // The pause cuts the sound off at the start of a mix from its mark on, no later than the clocks show its
    // drop; the resumed sound starts at a mix from its mark on, no later than "-fed". The first step after
    // the resume comes as long after that as the next step was due after the cut: so as long after the
    // resume's mark as it was due after the pause's, give or take whole mixes within those bounds.
    double due =
        static_cast<double>(resumed - paused + before[0]) + static_cast<double>(before.size()) * step;
    double late = static_cast<double>(after[0]) - due;
    const double mix = static_cast<double>(sfxtest::MIX_FRAMES);
    double whole = mix * std::round(late / mix);
    std::string seen = std::to_string(heard.millis(1) * late) + " ms late";
    EXPECT_LE(heard.millis(1) * std::fabs(late - whole), 3.0) << seen;
    EXPECT_GE(whole, static_cast<double>(mark("pause") - mark("pause-dropped") - 1)) << seen;
    EXPECT_LE(whole, static_cast<double>(mark("resume-fed") - mark("resume") + 1)) << seen;
    std::vector<double> schedule;
    for (size_t k = 0; k < after.size(); ++k) schedule.push_back(static_cast<double>(k) * step);
    EXPECT_LE(heard.millis(1) * sfxtest::deviationFromSchedule(after, schedule).max, 1.0);
}

TEST_F(ListeningTest, MidiStopsAndPausesInTheLastMomentsOfAPlayAndEndsWhenHeard) {
    WaveCapture heard = listen("ends");
    // A stop 100 ms and a pause 80 ms before the end of a note silence it at the next mix (the call comes
    // right after one), or as much later as the clocks show the output pump carried the drop out later.
    // Only a call that has returned a mix before the note's end is heard was surely made while it played (a
    // busy machine may have kept the program from making it until the note had ended). The note ends 500 ms
    // after its sound starts (the organ's slow attack rises from the mix's start within 3 ms to a level
    // above the synthesizer's dither).
    for (auto [play, cut] : {std::pair{"note1", "stop"}, std::pair{"note2", "pause"}}) {
        int64_t at = mark(cut);
        float sounding = heard.peak(mark(play) + heard.framesOf(100), at);
        EXPECT_GT(sounding, ONSET) << cut;
        int64_t start = heard.firstAbove(AUDIBLE, mark(play), at);
        ASSERT_GE(start, 0) << cut;
        if (mark(cut + std::string("-done")) + sfxtest::MIX_FRAMES > start + heard.framesOf(497)) continue;
        int64_t last = heard.lastAbove(sounding / 10, at, at + heard.framesOf(300));
        double more = last < 0 ? 0.0 : heard.millis(last - at);
        EXPECT_LT(more, heard.millis(cutFrom(cut) - at) + 3.0) << cut << ": sound for " << more << " ms more";
    }
    // The player stops counting as playing when the end of the last step is heard, at the next mix: later
    // than the steps written by the frames the output ran dry for (none but on a machine that leaves the
    // program without time for longer than the output's line lasts).
    int64_t steps = mark("steps");
    auto onsets = heard.onsets(ONSET, heard.framesOf(60), steps, steps + heard.framesOf(1000));
    ASSERT_EQ(onsets.size(), 4u);
    int64_t unfed = marks.count("unfed") ? marks["unfed"] : -2;
    EXPECT_GE(unfed, -1);
    double end = static_cast<double>(onsets[0]) + 4 * heard.getRate() / 8.0 + static_cast<double>(unfed);
    // It turned between the device clock before the last look that found it playing and the mark after the
    // first that did not.
    double notPlaying = heard.millis(1) * (static_cast<double>(mark("not-playing")) - end);
    double stillPlaying = heard.millis(1) * (static_cast<double>(mark("still-playing")) - end);
    EXPECT_GE(notPlaying, -3.0);
    EXPECT_LE(stillPlaying, 30.0);
}

TEST_F(ListeningTest, ALoopKeepsItsBeatAcrossItsRestartsAndEndsOncePerPass) {
    WaveCapture written = listen("loops");
    // As the output played it (a busy machine may leave it nothing queued for a while).
    WaveCapture heard = written.withoutGaps(GAP);
    // Loops of wood block steps at tempo 120, 125 ms apart: 8 steps three times, 4 steps five times, and 4
    // steps four times with a listener ahead of the player's that holds the sequencer's event thread 40 ms
    // at each end. Each onset lies within 1 ms of the grid, the restarts included, whatever the listeners'
    // thread does, and the listeners are told of each pass's end once. A pass of 4 steps (22,050 frames)
    // ends 30 frames before a block boundary of the synthesizer (64 frames): a restart begun at that
    // boundary instead of at the pass end would put each later pass 0.7 ms further off the grid.
    const struct {
        std::string name;
        size_t onsets;
        int64_t ends;
    } loops[] = {{"loops", 24, 3}, {"short-loops", 20, 5}, {"held-loops", 16, 4}};
    for (const auto& loop : loops) {
        SCOPED_TRACE(loop.name);
        int64_t from = written.withoutGapsAt(GAP, mark(loop.name));
        int64_t notPlaying = written.withoutGapsAt(GAP, mark(loop.name + "-not-playing"));
        auto onsets = heard.onsets(ONSET, heard.framesOf(60), from, notPlaying + heard.framesOf(200));
        std::string heardAt;
        for (int64_t onset : onsets) heardAt += " " + std::to_string(heard.millis(onset - onsets[0]));
        ASSERT_EQ(onsets.size(), loop.onsets) << "onsets (ms):" << heardAt;
        std::vector<double> schedule;
        for (size_t k = 0; k < onsets.size(); ++k)
            schedule.push_back(static_cast<double>(k) * heard.getRate() / 8.0);
        double deviation = heard.millis(1) * sfxtest::deviationFromSchedule(onsets, schedule).max;
        // For the sweeps that collect it: the largest deviation from the grid, in ms.
        std::printf("[ grid     ] %s: largest deviation %.3f ms\n", loop.name.c_str(), deviation);
        EXPECT_LE(deviation, 1.0) << "onsets (ms):" << heardAt;
        EXPECT_EQ(marks[loop.name + "-ends"], loop.ends);
    }
}

// A clip and a stream of 100 ms looped eight times, each with a listener that holds the thread it is told of
// each loop on for 40 ms: the passes follow each other within the mix, so the sound lasts 800 ms without a
// gap (the clip's passes are queued on its line ahead of their time; a stream's line holds 371 ms of what
// its worker wrote, the next pass right behind the last).
TEST_F(ListeningTest, LoopingClipsAndStreamsKeepTheirBeatWhateverTheirListenersDo) {
    sfxtest::writeStereo(dir.file("beat.wav"), 4410, 16000, 16000);
    WaveCapture heard = listen("sound-loops");
    struct Case {
        const char *mark, *next;
    };
    for (const Case& c : {Case{"clip", "stream"}, Case{"stream", "stream-stopped"}}) {
        int64_t at = mark(c.mark), next = mark(c.next);
        int64_t onset = heard.firstAbove(ONSET, at, next);
        ASSERT_GE(onset, 0) << c.mark;
        int64_t last = heard.lastAbove(ONSET, onset, next);
        EXPECT_NEAR(heard.millis(last + 1 - onset), 800.0, 2.0) << c.mark;
        EXPECT_EQ(heard.gaps(GAP, onset, last), 0) << c.mark << ": " << heard.gapFrames(GAP, onset, last)
                                                   << " frames of silence";
    }
}

TEST_F(ListeningTest, ADenseSongPlaysWithoutGaps) {
    WaveCapture heard = listen("dense");
    int64_t song = mark("song"), end = mark("end");
    int64_t start = heard.firstAbove(ONSET / 4, song, end);
    ASSERT_GE(start, 0);
    EXPECT_GT(heard.millis(end - start), 2500.0);
    // The output fills its line: 32 pieces of 256 frames, of which the device takes 4 at each mix.
    EXPECT_GE(marks["queued-most"], 28 * 256 * 1000000LL / 44100);
    // The sound goes on without a gap, but where the device mixed while the output had nothing queued: on a
    // machine that leaves the program without time for longer than the line lasts (186 ms). The clocks tell
    // those frames (to a frame, the heard clock being read in whole microseconds).
    int64_t unfed = marks.count("unfed") ? marks["unfed"] : -2, from = std::max(start, mark("fed"));
    EXPECT_GE(unfed, -1);
    if (unfed <= 1) {
        EXPECT_EQ(heard.gaps(32, from, end), 0);
    } else {
        EXPECT_LE(heard.gapFrames(32, from, end), unfed + 1) << "gaps " << heard.gaps(32, from, end);
    }
}
