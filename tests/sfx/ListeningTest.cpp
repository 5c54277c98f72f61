// Tests that listen: the listening program (SfxListen.cpp) plays a scenario on OpenAL Soft's wave writer in
// a folder of the test's own, and the test reads the written sound back. Levels, lengths, onsets and
// silences are checked against the marks the program wrote before each call (the device clock then).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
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
        std::string program = KAVRO_SFX_LISTEN, folder = dir.path().string();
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
    // The clip's stop takes effect at the device's next mix.
    int64_t played = mark("long"), stopped = mark("stop");
    const int64_t mix = heard.framesOf(30);
    EXPECT_NEAR(heard.peak(played + mix, stopped), full * 0.5f, 0.002f);
    EXPECT_LT(heard.peak(stopped + mix, stopped + heard.framesOf(550)), SILENCE);
}

TEST_F(ListeningTest, StreamsAndOggPlayAtTheMusicVolumeAndFallSilentOnStop) {
    sfxtest::writeStereo(dir.file("tune.wav"), 17640, 16000, 16000);   // 400 ms
    sfxtest::writeOgg(dir.file("song.ogg"), 17640);                    // 400 ms sine at half full scale
    sfxtest::writeStereo(dir.file("long.wav"), 132300, 16000, 16000);  // 3 s
    WaveCapture heard = listen("streams");
    const int64_t window = heard.framesOf(900);
    struct Case {
        const char* mark;
        float low, high;
    };
    const float half = 16000 / 32768.0f * 0.5f;
    for (const Case& c : {Case{"stream", half * 0.995f, half * 1.005f}, Case{"ogg", 0.245f, 0.28f}}) {
        int64_t at = mark(c.mark);
        int64_t onset = heard.firstAbove(ONSET, at, at + window);
        ASSERT_GE(onset, 0) << c.mark;
        float peak = heard.peak(onset, at + window);
        EXPECT_GE(peak, c.low) << c.mark;
        EXPECT_LE(peak, c.high) << c.mark;
        int64_t last = heard.lastAbove(ONSET, onset, at + window);
        EXPECT_NEAR(heard.millis(last - onset), 400.0, 5.0) << c.mark;
    }
    // A stop is the worker's to carry out: it leaves the write it waits in, stops the line and flushes it.
    int64_t stopped = mark("stop");
    EXPECT_NEAR(heard.peak(mark("long") + heard.framesOf(300), stopped), half, 0.002f);
    EXPECT_LT(heard.peak(stopped + heard.framesOf(60), stopped + heard.framesOf(650)), SILENCE);
}

TEST_F(ListeningTest, MidiKeepsTimeWithClipsAndItsGridAndFallsSilent) {
    sfxtest::writeStereo(dir.file("left.wav"), 4410, 16000, 0);  // 100 ms, left channel only
    WaveCapture heard = listen("midi");
    constexpr int32_t LEFT = 0, RIGHT = 1;
    // A note and a song started together with a clip sound within 50 ms of the call and of the clip (the
    // MIDI output is heard on the right, where the clip is silent): the middle of three trials of each.
    for (std::string name : {"note", "song"}) {
        std::vector<double> latency, afterClip;
        for (int i = 1; i <= 3; ++i) {
            std::string trial = name + std::to_string(i);
            int64_t clipCalled = mark("clip-" + trial), called = mark(trial);
            int64_t clip = heard.firstAbove(ONSET, clipCalled, clipCalled + heard.framesOf(500), LEFT);
            int64_t note = heard.firstAbove(ONSET, called, called + heard.framesOf(500), RIGHT);
            ASSERT_GE(clip, 0) << trial;
            ASSERT_GE(note, 0) << trial;
            latency.push_back(heard.millis(note - called));
            // Counted as if both had been called at the same moment.
            afterClip.push_back(heard.millis(note - clip - (called - clipCalled)));
        }
        std::sort(latency.begin(), latency.end());
        std::sort(afterClip.begin(), afterClip.end());
        EXPECT_LE(latency[1], 50.0) << name;
        EXPECT_LE(afterClip[1], 50.0) << name;
        EXPECT_GE(afterClip[1], -2.0) << name;
    }

    // The step grid: 16 onsets 125 ms apart, each within 1 ms of the schedule.
    int64_t grid = mark("grid");
    auto onsets = heard.onsets(ONSET, heard.framesOf(60), grid, grid + heard.framesOf(2300));
    ASSERT_EQ(onsets.size(), 16u);
    std::vector<double> schedule;
    for (size_t k = 0; k < onsets.size(); ++k)
        schedule.push_back(static_cast<double>(k) * heard.getRate() / 8.0);
    auto deviation = sfxtest::deviationFromSchedule(onsets, schedule);
    std::string heardAt;
    for (size_t k = 0; k < onsets.size(); ++k)
        heardAt += " " + std::to_string(heard.millis(onsets[k] - onsets[0]));
    EXPECT_LE(heard.millis(1) * deviation.max, 1.0) << "onsets (ms):" << heardAt;

    // A pause and a stop cut the notes within the output's latency (what is left is the reverberation of
    // the sound bank's instruments, far below the notes); a resume sounds again.
    const int64_t latency = heard.framesOf(80);
    int64_t paused = mark("pause"), resumed = mark("resume"), stopped = mark("stop");
    float sounding = heard.peak(mark("organ") + heard.framesOf(300), paused);
    EXPECT_GT(sounding, ONSET);
    EXPECT_LT(heard.peak(paused + latency, resumed), sounding / 10);
    EXPECT_GT(heard.peak(resumed + latency, stopped), ONSET);
    EXPECT_LT(heard.peak(stopped + latency, stopped + heard.framesOf(550)), sounding / 10);
}
