// Helpers shared by the sound tests (header only: every *Test.cpp of the folder is a test source): temporary
// directories, bounded polling, a diagnostics capture, a recorder of sound events and generated sound files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ogg/ogg.h>
#include <sndfile.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "kavro/sfx/MidiPlayer.h"
#include "kavro/sfx/SoundEvent.h"
#include "kavro/sfx/SoundListener.h"
#include "kavro/util/Debugger.h"

namespace sfxtest {

// A fresh directory removed at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return dir; }
    std::string file(const std::string& name) const { return (dir / name).string(); }

  private:
    std::filesystem::path dir;
};

// Polls the condition every 2 ms for up to the limit; true as soon as it holds. The default limit only keeps
// a test that fails from hanging, and it is long because a loaded machine can hold the sound threads off for
// seconds.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Says that a check was not made because the machine held the test off (a busy machine kept a thread from
// running for as long as the check needed), instead of failing it; the sweeps count these lines.
inline void heldOff(const std::string& what) {
    std::printf("[ HELD OFF ] %s\n", what.c_str());
    std::fflush(stdout);
}

// A listener that holds the event thread at each end of a pass until released (a listener that takes its
// time, or a machine that holds the thread off), and passes every end after; counts the ends it was told.
class EndGate : public kavro::sfx::platform::MetaEventListener {
  public:
    void meta(const kavro::sfx::platform::MidiEvent& e) override {
        if (e.metaType() != 47) return;
        std::unique_lock lock(mutex);
        ++ends;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    int count() {
        std::lock_guard lock(mutex);
        return ends;
    }
    // True once it was told of the count of ends (false after 30 s).
    bool told(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return ends >= count; });
    }

  private:
    std::mutex mutex;
    std::condition_variable changed;
    int ends = 0;
    bool open = false;
};

// Sends the diagnostics at the level to a file for the capture's life and reads them back.
class LogCapture {
  public:
    explicit LogCapture(int32_t level);
    ~LogCapture();
    std::string text() const;

  private:
    TempDir dir;
    int32_t oldLevel;
};

// Records the id, the text, the time and the calling thread of every sound event; events may come from any
// thread.
class SoundRecorder : public kavro::sfx::SoundListener {
  public:
    void handleSoundEvent(const kavro::sfx::SoundEvent& e) override {
        std::lock_guard lock(mutex);
        ids.push_back(e.getID());
        threads.push_back(std::this_thread::get_id());
        texts.push_back(e.toString());
        times.push_back(std::chrono::steady_clock::now());
    }
    std::vector<int32_t> events() {
        std::lock_guard lock(mutex);
        return ids;
    }
    size_t count(int32_t id) {
        auto e = events();
        return static_cast<size_t>(std::count(e.begin(), e.end(), id));
    }
    std::thread::id threadOf(size_t i) {
        std::lock_guard lock(mutex);
        return threads.at(i);
    }
    std::chrono::steady_clock::time_point timeOf(size_t i) {
        std::lock_guard lock(mutex);
        return times.at(i);
    }
    // Per event: whether it came on the thread that created the recorder.
    std::vector<bool> onOwnThread() {
        std::lock_guard lock(mutex);
        std::vector<bool> out;
        for (const auto& id : threads) out.push_back(id == owner);
        return out;
    }

  private:
    const std::thread::id owner = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<int32_t> ids;
    std::vector<std::thread::id> threads;
    std::vector<std::string> texts;
    std::vector<std::chrono::steady_clock::time_point> times;
};

// A WAV file of 16-bit PCM (or another libsndfile subtype or container) with a constant signal.
void writeWav(const std::string& path, int32_t frames, int32_t rate = 44100, int32_t channels = 1,
              int subtype = 0x0002 /* SF_FORMAT_PCM_16 */, int16_t level = 8000,
              int container = 0x010000 /* SF_FORMAT_WAV */);
// A stereo 16-bit WAV file at 44100 Hz with a constant signal of its own on each channel.
void writeStereo(const std::string& path, int32_t frames, int16_t left, int16_t right);

// A synthesizer that is always open, has a default bank and does nothing with what it receives; fakes
// override what they watch.
class StubSynth : public kavro::sfx::platform::Synthesizer {
  public:
    std::string getName() const override { return "Stub Synth"; }
    void open() override {}
    void close() override {}
    bool isOpen() const override { return true; }
    void receive(const kavro::sfx::platform::MidiEvent&) override {}
    bool hasDefaultSoundbank() const override { return true; }
    void unloadDefaultInstruments() override {}
    std::unique_ptr<kavro::sfx::platform::Soundbank> getSoundbank(const std::string&) override {
        return nullptr;
    }
    bool isSoundbankSupported(const kavro::sfx::platform::Soundbank&) const override { return false; }
    bool loadAllInstruments(const kavro::sfx::platform::Soundbank&) override { return false; }
};

// The General MIDI percussion channel and its key of the high wood block, a short dry click.
constexpr int32_t PERC = 9;
constexpr int32_t WOODBLOCK = 41;

// The channel's track, made afresh without notes and without effect sends, so every note ends in silence.
inline kavro::sfx::MidiTrack& dryTrack(kavro::sfx::MidiPlayer& player, int32_t channel, int32_t instrument,
                                       int32_t length) {
    player.setInstrument(channel, -1);
    player.setInstrument(channel, instrument);
    kavro::sfx::MidiTrack& t = *player.getMidiTrack(channel);
    t.setLength(length);
    t.setReverb(0);
    t.setChorus(0);
    t.setTremolo(0);
    t.setCeleste(0);
    t.setPhaser(0);
    return t;
}

// A wood block on each of the steps of the percussion channel (a step of one, the one-note preview).
inline void woodblockSteps(kavro::sfx::MidiPlayer& player, int32_t steps) {
    kavro::sfx::MidiTrack& t = dryTrack(player, PERC, 0, steps);
    for (int32_t step = 0; step < steps; ++step)
        t.addNote(std::make_shared<kavro::sfx::MidiNote>(WOODBLOCK, step, 1, 127));
}

// A dense song of the given steps: sustained organ chords on channels 0-2, a note on every other step of
// each other channel but the percussion channel.
inline void denseSong(kavro::sfx::MidiPlayer& player, int32_t steps) {
    for (int32_t c = 0; c < 16; ++c) {
        if (c == PERC) continue;
        kavro::sfx::MidiTrack& t = dryTrack(player, c, c < 3 ? 19 : c * 7, steps);
        if (c < 3) {
            t.addNote(std::make_shared<kavro::sfx::MidiNote>(24 + 4 * c, 0, steps, 40));
        } else {
            for (int32_t step = c % 2; step < steps; step += 2)
                t.addNote(std::make_shared<kavro::sfx::MidiNote>((c * 5 + step) % 48, step, 2, 60));
        }
    }
}

// Ogg Vorbis of a sine tone. flushEachHeader puts every header packet on a page of its own; commentBytes
// adds a comment of that size.
void writeOgg(const std::string& path, int32_t frames, int32_t rate = 44100, int32_t channels = 2,
              bool flushEachHeader = false, size_t commentBytes = 0);

std::vector<uint8_t> readBytes(const std::string& path);

inline TempDir::TempDir() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() /
          ("kavro-sfx-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
}

inline TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

inline LogCapture::LogCapture(int32_t level) : oldLevel(kavro::util::Debugger::getDebugLevel()) {
    kavro::util::Debugger::setDebugLevel(level);
    kavro::util::Debugger::setOutputStream(dir.file("log.txt"));
}

inline LogCapture::~LogCapture() {
    kavro::util::Debugger::setOutputStream(std::nullopt);
    kavro::util::Debugger::setDebugLevel(oldLevel);
}

inline std::string LogCapture::text() const {
    std::fflush(kavro::util::Debugger::getOutputStream());
    std::ifstream in(dir.file("log.txt"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

inline void writeSamples(const std::string& path, int32_t rate, int32_t channels, int format,
                         const std::vector<short>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(std::string("cannot write sound: ") + sf_strerror(nullptr));
    sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(f);
}

}  // namespace

inline void writeWav(const std::string& path, int32_t frames, int32_t rate, int32_t channels, int subtype,
                     int16_t level, int container) {
    writeSamples(path, rate, channels, container | subtype,
                 std::vector<short>(static_cast<size_t>(frames) * channels, level));
}

inline void writeStereo(const std::string& path, int32_t frames, int16_t left, int16_t right) {
    std::vector<short> samples;
    for (int32_t i = 0; i < frames; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    writeSamples(path, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, samples);
}

namespace {

inline void writePage(std::ofstream& out, const ogg_page& page) {
    out.write(reinterpret_cast<const char*>(page.header), page.header_len);
    out.write(reinterpret_cast<const char*>(page.body), page.body_len);
}

}  // namespace

inline void writeOgg(const std::string& path, int32_t frames, int32_t rate, int32_t channels,
                     bool flushEachHeader, size_t commentBytes) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.1f) != 0) throw std::runtime_error("vorbis init");
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", "tone");
    if (commentBytes > 0) {
        std::string big(commentBytes, 'x');
        vorbis_comment_add_tag(&vc, "PADDING", big.c_str());
    }
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1234);
    ogg_packet header, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    std::ofstream out(path, std::ios::binary);
    ogg_page og;
    ogg_stream_packetin(&os, &header);
    if (flushEachHeader) {
        while (ogg_stream_flush(&os, &og)) writePage(out, og);
    }
    ogg_stream_packetin(&os, &comment);
    if (flushEachHeader) {
        while (ogg_stream_flush(&os, &og)) writePage(out, og);
    }
    ogg_stream_packetin(&os, &code);
    while (ogg_stream_flush(&os, &og)) writePage(out, og);

    int32_t done = 0;
    bool eos = false;
    while (!eos) {
        int32_t chunk = std::min<int32_t>(1024, frames - done);
        if (chunk > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, chunk);
            for (int32_t i = 0; i < chunk; ++i) {
                float v = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(done + i) / rate);
                for (int32_t c = 0; c < channels; ++c) buffer[c][i] = v;
            }
            vorbis_analysis_wrote(&vd, chunk);
            done += chunk;
        } else {
            vorbis_analysis_wrote(&vd, 0);
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (!eos && ogg_stream_pageout(&os, &og)) {
                    writePage(out, og);
                    if (ogg_page_eos(&og)) eos = true;
                }
            }
        }
        if (chunk <= 0 && !eos) {
            while (ogg_stream_flush(&os, &og)) {
                writePage(out, og);
                if (ogg_page_eos(&og)) eos = true;
            }
            eos = true;
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace sfxtest
