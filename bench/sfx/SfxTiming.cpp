// sfx-timing: what the sound layer really plays, captured by OpenAL Soft's wave-writer driver in a temporary
// folder and read back: play-to-sound latency of a clip, a MIDI note and a MIDI sequence, onset jitter of a
// step grid against its schedule, when the end of a play is told against when it is heard, the position a
// pause keeps against the one heard (after 0 and after 100 note previews), the sound left after a stop or
// a pause in the last 150 ms of a play, and dropouts (gaps) of a long, dense song while other threads load
// every core.
//
//   sfx-timing [--trials N] [--seconds S] [--load THREADS]   (defaults: 10 trials, 60 s, one per core)
//
// Latency is counted from the call to the first sound, against the device clock read just before the call
// (the frames the mixer had mixed by then), so the mixer's own update period is part of it. Jitter is the
// deviation of each woodblock onset from a grid of 125 ms steps (tempo 120, four steps to the quarter note),
// over two passes of a looped 32-step pattern, with the grid's start chosen to make the largest deviation
// smallest. A gap is a run of 32 or more frames of exact silence while the song plays (or, for the latency
// trials, within the first 30 ms of each sound). The position heard at a pause is the device clock at the
// call less the start of the grid in the capture (its fitted onsets less the rise of a wood block rendered
// offline); the sound after a stop runs to the last frame above a tenth of the level before it.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "SfxTestSupport.h"
#include "WaveCapture.h"
#include "kavro/sfx/BufferedSound.h"
#include "kavro/sfx/MidiPlayer.h"
#include "kavro/sfx/SoundManager.h"
#include "kavro/sfx/platform/FluidSynthesizer.h"
#include "kavro/util/Debugger.h"

using namespace kavro::sfx;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double RATE = 44100.0;
constexpr double STEP_FRAMES = RATE * 0.125;  // one step at tempo 120
using sfxtest::dryTrack;
using sfxtest::PERC;
using sfxtest::WOODBLOCK;
constexpr float THRESHOLD = 0.03f;

struct Options {
    int trials = 10;
    int seconds = 60;
    int load = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (name == "--trials") o.trials = std::max(1, value);
        if (name == "--seconds") o.seconds = std::max(4, value);
        if (name == "--load") o.load = std::max(0, value);
    }
    return o;
}

struct Trial {
    const char* kind;
    int64_t called;  // device clock at the call
};

struct Summary {
    double mean = 0, max = 0;
    int found = 0;
    // Dropouts within the first 30 ms of the sound.
    int64_t gaps = 0;
};

Summary latencies(const sfxtest::WaveCapture& capture, const std::vector<Trial>& trials, const char* kind,
                  int64_t window) {
    Summary s;
    for (const auto& t : trials) {
        if (std::strcmp(t.kind, kind) != 0) continue;
        int64_t onset = capture.firstAbove(THRESHOLD, t.called, t.called + window);
        if (onset < 0) continue;
        double ms = capture.millis(onset - t.called);
        s.gaps += capture.gaps(32, onset, onset + capture.framesOf(30));
        s.mean += ms;
        s.max = std::max(s.max, ms);
        ++s.found;
    }
    if (s.found > 0) s.mean /= s.found;
    return s;
}

void sleepUntil(Clock::time_point& at, int millis) {
    at += std::chrono::milliseconds(millis);
    std::this_thread::sleep_until(at);
}

// Frames from a wood block's note on to its first frame above the threshold, rendered offline.
int64_t woodblockRise() {
    using kavro::sfx::platform::FluidSynthesizer;
    using kavro::sfx::platform::MidiEvent;
    FluidSynthesizer synth(FluidSynthesizer::platformBanks(), FluidSynthesizer::Output::CALLER);
    synth.open();
    synth.receive(MidiEvent::channel(0xC0, PERC, 0, 0, 0));
    synth.receive(MidiEvent::channel(0x90, PERC, WOODBLOCK + MidiPlayer::PERC_TRANSPOSE, 127, 0));
    sfxtest::WaveCapture rendered(synth.render(4410), 2, FluidSynthesizer::SAMPLE_RATE);
    return rendered.firstAbove(THRESHOLD, 0, rendered.frames());
}

// A 16-step grid paused 1060 ms in (between two steps) and resumed 500 ms later, after some note previews, on
// a player of its own (fresh devices).
struct PausedGrid {
    int previews;
    int64_t called = 0, paused = 0, resumed = 0;
    int64_t kept = 0;  // microseconds
};

void playPausedGrid(PausedGrid& g, Clock::time_point& at) {
    MidiPlayer player(16);
    sfxtest::woodblockSteps(player, 1);
    for (int i = 0; i < g.previews; ++i) {
        player.playNote(PERC, WOODBLOCK, 20);
        sleepUntil(at, 10);
    }
    sleepUntil(at, 700);
    sfxtest::woodblockSteps(player, 16);
    g.called = sfxtest::deviceClockFrames();
    player.play();
    sleepUntil(at, 1060);
    g.paused = sfxtest::deviceClockFrames();
    player.pause();
    g.kept = player.getSequencer()->getMicrosecondPosition();
    sleepUntil(at, 500);
    g.resumed = sfxtest::deviceClockFrames();
    player.resume();
    sleepUntil(at, 1400);
    player.close();
}

// An organ note of one beat (500 ms), stopped or paused the given time after the call.
struct LateStop {
    int after;
    bool pause;
    int64_t called = 0, stopped = 0;
};

void playLateStop(MidiPlayer& player, LateStop& s, Clock::time_point& at) {
    dryTrack(player, 0, 19, 4);
    s.called = sfxtest::deviceClockFrames();
    player.playNote(0, 36, 100);
    sleepUntil(at, s.after);
    s.stopped = sfxtest::deviceClockFrames();
    if (s.pause) {
        player.pause();
        sleepUntil(at, 700);
        player.resume();
    }
    player.stop();
    sleepUntil(at, 700);
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    auto dir = std::filesystem::temp_directory_path() / ("kavro-sfx-timing-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string wave = (dir / "out.wav").string();
    sfxtest::writeWaveConfig((dir / "alsoft.conf").string(), wave);
    // Before anything opens the audio device.
    setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
    kavro::util::Debugger::setBasePath(dir.string());
    sfxtest::writeStereo((dir / "click.wav").string(), 4410, 16000, 16000);  // 100 ms

    int exitCode = 0;
    try {
        auto clip = SoundManager::loadManagedSound("click.wav");
        if (!clip) throw std::runtime_error("no clip");
        MidiPlayer player(16);
        sfxtest::woodblockSteps(player, 1);

        // Latency: a clip, a note and a one-step sequence, one at a time, half a second apart.
        std::vector<Trial> trials;
        auto at = Clock::now() + std::chrono::milliseconds(500);
        std::this_thread::sleep_until(at);
        for (int i = 0; i < options.trials; ++i) {
            trials.push_back({"clip", sfxtest::deviceClockFrames()});
            clip->play();
            sleepUntil(at, 500);
            trials.push_back({"note", sfxtest::deviceClockFrames()});
            player.playNote(PERC, WOODBLOCK, 127);
            sleepUntil(at, 500);
            trials.push_back({"sequence", sfxtest::deviceClockFrames()});
            player.play();
            sleepUntil(at, 500);
        }

        // Jitter: a wood block on every step of a 32-step pattern, two passes.
        sfxtest::woodblockSteps(player, 32);
        int64_t gridCalled = sfxtest::deviceClockFrames();
        player.play(0, 0, 2);
        // When the player stops counting as playing, on the device clock.
        int64_t gridNotPlaying = -1;
        auto gridUntil = at + std::chrono::milliseconds(8000 + 600);
        while (Clock::now() < gridUntil) {
            if (gridNotPlaying < 0 && !player.isPlaying()) gridNotPlaying = sfxtest::deviceClockFrames();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        at = gridUntil;

        // The position kept by a pause, after no note previews and after 100.
        std::vector<PausedGrid> pausedGrids = {{0}, {100}};
        for (auto& g : pausedGrids) playPausedGrid(g, at);

        // Stops and a pause in the last 150 ms of a one-beat note.
        std::vector<LateStop> lateStops = {{350, false}, {400, false}, {450, false}, {400, true}};
        for (auto& s : lateStops) playLateStop(player, s, at);

        // Gaps: 16 channels of dense notes and sustained organ chords while every core is kept busy.
        sfxtest::denseSong(player, 32);
        std::atomic<bool> busy{true};
        std::vector<std::thread> load;
        for (int i = 0; i < options.load; ++i)
            load.emplace_back([&] {
                volatile uint64_t x = 0;
                while (busy.load(std::memory_order_relaxed)) x = x + 1;
            });
        int passes = std::max(1, options.seconds / 4);
        int64_t songCalled = sfxtest::deviceClockFrames();
        player.play(0, 0, passes);
        sleepUntil(at, passes * 4000);
        busy = false;
        for (auto& t : load) t.join();
        int64_t songEnded = sfxtest::deviceClockFrames();
        player.stop();
        sleepUntil(at, 500);
        player.close();

        sfxtest::WaveCapture capture(wave);
        int64_t window = capture.framesOf(450);
        std::printf("sfx-timing: %d trials, %d s song, %d load threads\n", options.trials, passes * 4,
                    options.load);
        std::printf("%-28s %9s %9s %7s %6s\n", "play-to-sound latency", "mean ms", "max ms", "found", "gaps");
        std::map<std::string, Summary> latency;
        for (const char* kind : {"clip", "note", "sequence"}) {
            const Summary& s = latency[kind] = latencies(capture, trials, kind, window);
            std::printf("%-28s %9.1f %9.1f %4d/%d %6lld\n", kind, s.mean, s.max, s.found, options.trials,
                        static_cast<long long>(s.gaps));
        }
        std::printf("%-28s %9.1f\n", "note after clip (mean)", latency["note"].mean - latency["clip"].mean);

        auto onsets =
            capture.onsets(THRESHOLD, capture.framesOf(60), gridCalled, gridCalled + capture.framesOf(8450));
        std::vector<double> schedule;
        for (size_t k = 0; k < onsets.size(); ++k) schedule.push_back(static_cast<double>(k) * STEP_FRAMES);
        std::vector<int64_t> firstPass(onsets.begin(), onsets.begin() + std::min<size_t>(32, onsets.size()));
        std::vector<double> firstSchedule(schedule.begin(), schedule.begin() + firstPass.size());
        auto pass = sfxtest::deviationFromSchedule(firstPass, firstSchedule);
        auto both = sfxtest::deviationFromSchedule(onsets, schedule);
        std::printf("%-28s %9s %9s %7s\n", "onset deviation", "mean ms", "max ms", "onsets");
        std::printf("%-28s %9.2f %9.2f %4zu/32\n", "one pass", capture.millis(1) * pass.mean,
                    capture.millis(1) * pass.max, firstPass.size());
        std::printf("%-28s %9.2f %9.2f %4zu/64\n", "two passes (with the loop)",
                    capture.millis(1) * both.mean, capture.millis(1) * both.max, onsets.size());

        // The grid's start in the capture: the fitted schedule of its onsets less a wood block's rise.
        const int64_t rise = woodblockRise();
        auto gridStart = [&](const std::vector<int64_t>& found) {
            std::vector<double> offsets;
            for (size_t k = 0; k < found.size(); ++k)
                offsets.push_back(static_cast<double>(found[k]) - static_cast<double>(k) * STEP_FRAMES);
            auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
            return (*low + *high) / 2 - static_cast<double>(rise);
        };
        if (!onsets.empty()) {
            double heardEnd = gridStart(onsets) + 64 * STEP_FRAMES;
            std::printf("%-28s %9.1f ms after the heard end\n", "not playing (isPlaying)",
                        gridNotPlaying < 0 ? -1.0 : 1000.0 * (gridNotPlaying - heardEnd) / RATE);
        }

        std::printf("%-28s %9s %9s %9s %7s %9s\n", "pause at 1060 ms", "kept ms", "heard ms", "kept-h",
                    "steps", "resume");
        for (const auto& g : pausedGrids) {
            auto before =
                capture.onsets(THRESHOLD, capture.framesOf(60), g.called, g.paused + capture.framesOf(30));
            auto after = capture.onsets(THRESHOLD, capture.framesOf(60), g.resumed,
                                        g.resumed + capture.framesOf(1400));
            if (before.empty()) {
                std::printf("after %3d previews: no onsets\n", g.previews);
                continue;
            }
            double start = gridStart(before);
            double heard = 1000.0 * (static_cast<double>(g.paused) - start) / RATE;
            double kept = g.kept / 1000.0;
            // The first step after the resume against where the kept position puts it.
            double resumeOff =
                after.empty()
                    ? 0.0
                    : 1000.0 *
                          (static_cast<double>(after[0] - rise - g.resumed) -
                           (static_cast<double>(before.size()) * STEP_FRAMES - kept * RATE / 1000.0)) /
                          RATE;
            char label[40];
            std::snprintf(label, sizeof label, "after %d previews", g.previews);
            std::printf("%-28s %9.1f %9.1f %9.1f %3zu+%-3zu %6.1f ms\n", label, kept, heard, kept - heard,
                        before.size(), after.size(), resumeOff);
        }

        std::printf("%-28s %9s\n", "late stop of a 500 ms note", "sound ms");
        for (const auto& s : lateStops) {
            float sounding = capture.peak(s.called + capture.framesOf(100), s.stopped);
            int64_t last = capture.lastAbove(sounding / 10, s.stopped, s.stopped + capture.framesOf(600));
            char label[40];
            std::snprintf(label, sizeof label, "%s at %d ms", s.pause ? "pause" : "stop", s.after);
            std::printf("%-28s %9.1f\n", label, last < 0 ? 0.0 : capture.millis(last - s.stopped));
        }

        int64_t songStart = capture.firstAbove(THRESHOLD, songCalled, songCalled + window);
        int64_t gaps = songStart < 0 ? -1 : capture.gaps(32, songStart, songEnded);
        std::printf("%-28s %9lld in %.0f s\n", "gaps in the loaded song", static_cast<long long>(gaps),
                    capture.millis(songEnded - std::max<int64_t>(songStart, 0)) / 1000.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sfx-timing: %s\n", e.what());
        exitCode = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return exitCode;
}
