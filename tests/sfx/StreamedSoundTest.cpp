/*
 * Plays short generated files through the two streaming sound classes and checks the events, the
 * threads, the states and the log they leave. A playback test writes its file into the fixture's
 * directory, names it relative to the base path, adds listeners and starts the sound; a worker
 * thread then plays while the test thread polls the recorder. Base path, packed flag, volume, mute
 * and log output are process-wide, so they are set before the sound starts. Listeners and log
 * captures are destroyed before the sound they watch, so a test waits for isPlaying() to turn
 * false before it returns.
 */
#include "kavro/sfx/StreamedSound.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <QResource>
#include <atomic>
#include <filesystem>
#include <thread>

#include "SfxTestSupport.h"
#include "kavro/sfx/OggVorbisSound.h"
#include "kavro/sfx/SoundManager.h"
#include "kavro/util/Debugger.h"

using kavro::sfx::OggVorbisSound;
using kavro::sfx::SoundEvent;
using kavro::sfx::SoundManager;
using kavro::sfx::StreamedSound;
using kavro::sfx::StreamSound;
using kavro::util::Debugger;

namespace {

using Recorder = sfxtest::SoundRecorder;

class StreamedSoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        oldBase = Debugger::getBasePath();
        oldPacked = Debugger::isPacked();
        Debugger::setBasePath(dir.path().string());
        SoundManager::setMuted(false);
        SoundManager::setMusicVolume(0.5);
    }
    // Runs after the locals of the test body are gone, so a sound that has finished there never
    // sees the base path change under it.
    void TearDown() override {
        Debugger::setPacked(oldPacked);
        Debugger::setBasePath(oldBase);
    }
    sfxtest::TempDir dir;
    std::string oldBase;
    bool oldPacked = false;
};

// Calls the action on the first event of the kind, on the thread that raises it.
class OnFirst : public kavro::sfx::SoundListener {
  public:
    OnFirst(int32_t id, std::function<void()> action) : id(id), action(std::move(action)) {}
    void handleSoundEvent(const SoundEvent& e) override {
        // The id is compared first, so events of other kinds don't use up the one call. The
        // exchange lets a single caller through even when events arrive on several threads, and it
        // sets the flag before the action runs.
        if (e.getID() == id && !done.exchange(true)) action();
    }

  private:
    int32_t id;
    std::function<void()> action;
    std::atomic<bool> done{false};
};

// The disk fails under the file: every descriptor this process has open on it stops reading.
void breakReads(const std::string& path) {
    // The links under /proc/self/fd name resolved paths, so a temporary directory reached through
    // a symbolic link would not match without canonical().
    auto target = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto opened = std::filesystem::read_symlink(entry.path(), ec);
        // A descriptor can be closed between the listing and the reading of its link; the error
        // code turns that into a skipped entry instead of an exception.
        if (ec || opened != target) continue;
        int fd = std::stoi(entry.path().filename().string());
        // dup2 keeps the descriptor number in use but puts a write-only file behind it, so the
        // next read on it fails with an error. An empty file would give a normal end of file
        // instead, and closing the number could let an unrelated open take it over.
        int writeOnly = ::open("/dev/null", O_WRONLY);
        ::dup2(writeOnly, fd);
        ::close(writeOnly);
    }
}

constexpr int32_t STARTED = SoundEvent::SOUND_STARTED;
constexpr int32_t STOPPED = SoundEvent::SOUND_STOPPED;
constexpr int32_t LOOPED = SoundEvent::SOUND_LOOPED;
constexpr int32_t ENDED = SoundEvent::SOUND_ENDED;

}  // namespace

TEST(OggSampleTest, Conversion) {
    struct Case {
        float in;
        int16_t out;
    };
    // Fixes the scale at 32767 with truncation toward zero: 0.5 gives 16383.5 and so 16383,
    // 0.99999 gives 32766.67 and so 32766. Values beyond the range are clamped, and only there is
    // -32768 reached, since -1.0 gives -32767.
    const Case cases[] = {{1.0f, 32767},     {-1.0f, -32767}, {1.5f, 32767}, {-1.5f, -32768},
                          {0.99999f, 32766}, {-0.00001f, 0},  {0.5f, 16383}};
    for (const auto& c : cases) EXPECT_EQ(OggVorbisSound::toSample(c.in), c.out) << c.in;
}

TEST_F(StreamedSoundTest, PlaysToTheEndThenIdlesAndCloses) {
    // 8820 frames at 44100 Hz last 200 ms.
    sfxtest::writeWav(dir.file("tune.wav"), 44100 / 5, 44100, 2);
    StreamedSound sound("tune.wav");
    EXPECT_FALSE(sound.isPlaying());
    EXPECT_EQ(sound.toString(), "tune.wav");
    Recorder r;
    sound.addSoundListener(&r);
    sfxtest::LogCapture log(Debugger::DEBUG);
    sound.play();
    EXPECT_TRUE(sound.isPlaying());
    sound.play();  // not STOPPED: nothing
    ASSERT_TRUE(sfxtest::waitFor([&] { return r.events().size() == 2; }));
    // The exact list also shows that the second play() did nothing: a restart would have added
    // another STARTED.
    EXPECT_EQ(r.events(), (std::vector<int32_t>{STARTED, ENDED}));
    EXPECT_NE(r.threadOf(0), std::this_thread::get_id());
    EXPECT_NE(r.threadOf(1), r.threadOf(0));  // the end comes from the audio event thread
    EXPECT_TRUE(sound.isPlaying());           // idle worker
    EXPECT_EQ(sound.getState(), StreamSound::STOPPED);
    // Nothing calls close() here, so this waits for the idle worker to give up by itself.
    // isPlaying() tells whether the worker lives, getState() whether it has sound to play, which
    // is why the two differ just above.
    ASSERT_TRUE(sfxtest::waitFor([&] { return !sound.isPlaying(); }));
    EXPECT_EQ(log.text(),
              "StreamedSound thread started (tune.wav).\nStreamedSound thread stopped (tune.wav).\n");
}

TEST_F(StreamedSoundTest, LoopCountsStopAndRestart) {
    sfxtest::writeWav(dir.file("beat.wav"), 44100 / 10);
    StreamedSound sound("beat.wav");
    Recorder r;
    sound.addSoundListener(&r);
    sound.loop(3);
    ASSERT_TRUE(sfxtest::waitFor([&] { return r.count(ENDED) == 1; }));
    // Three passes give two LOOPED, one between each pair of passes, and the last pass gives
    // ENDED.
    EXPECT_EQ(r.events(), (std::vector<int32_t>{STARTED, LOOPED, LOOPED, ENDED}));

    // Endless until stopped, then a restart on the same worker.
    sound.loop(0);
    // The recorder is not cleared, so two of the four LOOPED come from loop(3) and the endless
    // loop has to add two more.
    ASSERT_TRUE(sfxtest::waitFor([&] { return r.count(LOOPED) >= 4; }));
    sound.stop();
    ASSERT_TRUE(sfxtest::waitFor([&] { return r.count(STOPPED) == 1; }));
    EXPECT_EQ(sound.getState(), StreamSound::STOPPED);
    sound.stop();  // not PLAYING: nothing
    // The index the next event will get. It holds only because STOPPED has been seen and the
    // second stop() raises nothing.
    size_t before = r.events().size();
    sound.play();
    ASSERT_TRUE(sfxtest::waitFor([&] { return r.count(ENDED) == 2; }));
    EXPECT_EQ(r.events()[before], STARTED);
    EXPECT_EQ(r.threadOf(before), r.threadOf(0));
    sound.close();
    ASSERT_TRUE(sfxtest::waitFor([&] { return !sound.isPlaying(); }));
}

TEST_F(StreamedSoundTest, RefusesWhatItCannotPlay) {
    sfxtest::writeWav(dir.file("law.wav"), 4410, 8000, 1, SF_FORMAT_ULAW);
    sfxtest::writeWav(dir.file("fine.wav"), 4410);
    // Lossless, and reported with a PCM sample width, but compressed: not linear PCM.
    sfxtest::writeWav(dir.file("x.flac"), 4410, 44100, 1, SF_FORMAT_PCM_16, 8000, SF_FORMAT_FLAC);
    struct Case {
        const char* file;
        double volume;
        const char* logged;
    };
    // The first two fail on their format, fine.wav only because of the volume of zero, and
    // missing.wav is never written.
    const Case cases[] = {{"law.wav", 0.5, "law.wav is not PCM compatible."},
                          {"x.flac", 0.5, "x.flac is not PCM compatible."},
                          {"fine.wav", 0.0, "Requested gain"},
                          {"missing.wav", 0.5, "Can't open missing.wav"}};
    for (const auto& c : cases) {
        SoundManager::setMusicVolume(c.volume);
        StreamedSound sound(c.file);
        Recorder r;
        sound.addSoundListener(&r);
        sfxtest::LogCapture log(Debugger::DEBUG);
        sound.play();
        // It closes as soon as it failed, not after idling: counted from the sight of its worker's first line,
        // the close comes before an idle worker would give up.
        ASSERT_TRUE(sfxtest::waitFor([&] { return log.text().find("thread started") != std::string::npos; }))
            << c.file;
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(sfxtest::waitFor([&] { return !sound.isPlaying(); })) << c.file;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(StreamSound::IDLE_TIME))
            << c.file;
        EXPECT_TRUE(r.events().empty()) << c.file;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

TEST_F(StreamedSoundTest, OggPlaysAndLoops) {
    sfxtest::writeOgg(dir.file("song.ogg"), 44100 / 5);
    OggVorbisSound sound("song.ogg");
    Recorder r;
    sound.addSoundListener(&r);
    sfxtest::LogCapture log(Debugger::FLOOD);
    sound.loop(2);
    ASSERT_TRUE(sfxtest::waitFor([&] { return r.count(ENDED) == 1; }));
    // Two passes, so a single LOOPED.
    EXPECT_EQ(r.events(), (std::vector<int32_t>{STARTED, LOOPED, ENDED}));
    std::string text = log.text();
    EXPECT_NE(text.find("OggVorbisSound thread started (song.ogg).\n"), std::string::npos);
    EXPECT_NE(text.find("Comment: TITLE=tone\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Bitstream is 2 channel, 44100Hz\n"), std::string::npos) << text;
    // Only the start of the vendor text is compared, because the rest changes with the installed
    // library.
    EXPECT_NE(text.find("Encoded by: Xiph.Org libVorbis"), std::string::npos) << text;
    sound.close();
    ASSERT_TRUE(sfxtest::waitFor([&] { return !sound.isPlaying(); }));
    EXPECT_NE(log.text().find("OggVorbisSound thread stopped (song.ogg).\n"), std::string::npos);
}

TEST_F(StreamedSoundTest, OggStopAndRestart) {
    // 88200 frames at 22050 Hz last 4 s, which leaves time for stop() to arrive before the sound
    // ends by itself.
    sfxtest::writeOgg(dir.file("long.ogg"), 44100 * 2, 22050, 1);
    OggVorbisSound sound("long.ogg");
    Recorder r;
    sound.addSoundListener(&r);
    sound.play();
    ASSERT_TRUE(sfxtest::waitFor([&] { return r.count(STARTED) == 1; }));
    sound.stop();
    ASSERT_TRUE(sfxtest::waitFor([&] { return r.count(STOPPED) == 1; }));
    sound.play();
    ASSERT_TRUE(sfxtest::waitFor([&] { return r.count(STARTED) == 2; }));
    // The events are STARTED, STOPPED, STARTED, so index 2 is the restart, and it must come from
    // the worker that raised index 0.
    EXPECT_EQ(r.threadOf(2), r.threadOf(0));
    sound.close();
    ASSERT_TRUE(sfxtest::waitFor([&] { return !sound.isPlaying(); }));
}

TEST_F(StreamedSoundTest, OggHeaderFailures) {
    sfxtest::writeWav(dir.file("plain.wav"), 4410);
    sfxtest::writeOgg(dir.file("paged.ogg"), 4410, 44100, 2, true);
    sfxtest::writeOgg(dir.file("padded.ogg"), 4410, 44100, 2, false, 10000);
    struct Case {
        const char* file;
        const char* logged;
    };
    // The last two are Ogg files that differ from the playable song.ogg in their headers: one has
    // each header packet on its own page, the other a 10000-byte comment.
    const Case cases[] = {{"plain.wav", "Input does not appear to be an Ogg bitstream.\n"},
                          {"paged.ogg", "Error reading secondary header.\n"},
                          {"padded.ogg", "Error reading header.\n"}};
    for (const auto& c : cases) {
        OggVorbisSound sound(c.file);
        Recorder r;
        sound.addSoundListener(&r);
        // At ERROR the worker's start and stop lines stay out of the log, so the whole text can be
        // compared with the one message.
        sfxtest::LogCapture log(Debugger::ERROR);
        sound.play();
        ASSERT_TRUE(sfxtest::waitFor([&] { return !log.text().empty(); })) << c.file;
        EXPECT_EQ(log.text(), c.logged);
        // Unlike a StreamedSound that cannot open its file, the worker survives a header failure
        // and idles.
        EXPECT_TRUE(sound.isPlaying());  // idle in STOPPED until the 2000 ms pass
        EXPECT_EQ(sound.getState(), StreamSound::STOPPED);
        ASSERT_TRUE(sfxtest::waitFor([&] { return !sound.isPlaying(); }));
        EXPECT_TRUE(r.events().empty());
    }
}

TEST_F(StreamedSoundTest, PcmOfEveryUncompressedContainerPlays) {
    struct Case {
        const char* file;
        int container, subtype;
    };
    // Covers sample widths of 8, 16, 24 and 32 bits, each in a different container; writeWav hands
    // over 16-bit samples and libsndfile converts them.
    const Case cases[] = {{"s.aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_16},
                          {"u.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_U8},
                          {"s.au", SF_FORMAT_AU, SF_FORMAT_PCM_24},
                          {"s.w64", SF_FORMAT_W64, SF_FORMAT_PCM_32}};
    for (const auto& c : cases) {
        sfxtest::writeWav(dir.file(c.file), 2205, 22050, 1, c.subtype, 8000, c.container);
        StreamedSound sound(c.file);
        Recorder r;
        sound.addSoundListener(&r);
        sound.play();
        ASSERT_TRUE(sfxtest::waitFor([&] { return r.count(ENDED) == 1; })) << c.file;
        EXPECT_EQ(r.events(), (std::vector<int32_t>{STARTED, ENDED})) << c.file;
        sound.close();
        ASSERT_TRUE(sfxtest::waitFor([&] { return !sound.isPlaying(); }));
    }
}

TEST_F(StreamedSoundTest, AReadFailureInAPassIsTracedAtDebugAndCloses) {
    // Four seconds of sound, so that much of the file is still unread when STARTED breaks its
    // descriptors.
    sfxtest::writeOgg(dir.file("big.ogg"), 44100 * 4);
    OggVorbisSound sound("big.ogg");
    Recorder r;
    OnFirst breaker(STARTED, [&] { breakReads(dir.file("big.ogg")); });
    sound.addSoundListener(&breaker);
    sound.addSoundListener(&r);
    sfxtest::LogCapture log(Debugger::DEBUG);
    sound.play();
    ASSERT_TRUE(sfxtest::waitFor([&] { return !sound.isPlaying(); }));
    std::string text = log.text();
    // The trace carries the read's own failure, and nothing is written at ERROR.
    EXPECT_NE(text.find("\nstd::runtime_error: Read error\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nRead error\n"), std::string::npos) << text;
    // A pass cut off by a failed read raises neither STOPPED nor ENDED, so a listener can't count
    // on a closing event.
    EXPECT_EQ(r.events(), std::vector<int32_t>{STARTED});
}

TEST_F(StreamedSoundTest, APackedStreamIsReadOnceForAllItsLoops) {
    ASSERT_TRUE(QResource::registerResource(QString::fromUtf8(KAVRO_SFX_TEST_RCC)));
    Debugger::setPacked(true);
    StreamedSound sound("packed/loop.wav");
    Recorder r;
    // Once the sound has started the packed resource is gone: the loops play from what was read.
    OnFirst withdraw(STARTED, [] { QResource::unregisterResource(QString::fromUtf8(KAVRO_SFX_TEST_RCC)); });
    sound.addSoundListener(&withdraw);
    sound.addSoundListener(&r);
    sound.loop(3);
    // The second condition ends the wait early if a loop fails to find its data and the worker
    // closes; the comparison below then reports it.
    ASSERT_TRUE(sfxtest::waitFor([&] { return r.count(ENDED) == 1 || !sound.isPlaying(); }));
    EXPECT_EQ(r.events(), (std::vector<int32_t>{STARTED, LOOPED, LOOPED, ENDED}));
    sound.close();
    ASSERT_TRUE(sfxtest::waitFor([&] { return !sound.isPlaying(); }));
    // Removes the resource if STARTED never came; after a normal run it is already gone and the
    // call's false result is ignored.
    QResource::unregisterResource(QString::fromUtf8(KAVRO_SFX_TEST_RCC));
}
