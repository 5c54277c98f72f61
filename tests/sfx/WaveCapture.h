// Listening to what the audio output played: OpenAL Soft's wave-writer driver configured in a folder of our
// own, the device clock read at a call, and the written file read back (onsets, levels, silences and gaps).
//
// Header only; shared by the sound tests, the program they listen to and the timing benchmark. The reader
// takes a file that is still being written (data chunk size not filled in yet): the data runs to the end of
// the file. One thread at a time per object.
#pragma once

#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace sfxtest {

// The frames the wave-writer driver mixes at a time.
constexpr int64_t MIX_FRAMES = 1024;

// The settings of the wave-writer driver: float stereo at 44100 Hz in updates of MIX_FRAMES, written to
// `wave` (OpenAL Soft reads the file named by ALSOFT_CONF when it first opens a device).
inline void writeWaveConfig(const std::string& configPath, const std::string& wave) {
    std::ofstream out(configPath);
    out << "[general]\n"
           "drivers = wave\n"
           "frequency = 44100\n"
           "channels = stereo\n"
           "sample-type = float32\n"
           "period_size = "
        << MIX_FRAMES
        << "\n"
           "[wave]\n"
           "file = "
        << wave << "\n";
    if (!out) throw std::runtime_error("cannot write " + configPath);
}

// Frames the current OpenAL device has mixed so far (its device clock), -1 without one.
inline int64_t deviceClockFrames() {
    ALCcontext* context = alcGetCurrentContext();
    ALCdevice* device = context ? alcGetContextsDevice(context) : nullptr;
    if (!device) return -1;
    auto get = reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(device, "alcGetInteger64vSOFT"));
    ALCint frequency = 0;
    alcGetIntegerv(device, ALC_FREQUENCY, 1, &frequency);
    if (!get || frequency <= 0) return -1;
    ALCint64SOFT nanoseconds = 0;
    get(device, ALC_DEVICE_CLOCK_SOFT, 1, &nanoseconds);
    // To the nearest frame: the clock counts whole frames, and its nanoseconds are cut short.
    return (static_cast<int64_t>(nanoseconds) * frequency + 500000000) / 1000000000;
}

class WaveCapture {
  public:
    // Reads a RIFF wave file of 16-bit or 32-bit float samples; throws std::runtime_error otherwise.
    explicit WaveCapture(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
            std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
            throw std::runtime_error("not a wave file: " + path);
        int format = 0, bits = 0;
        size_t at = 12;
        while (at + 8 <= bytes.size()) {
            uint32_t size = le32(bytes, at + 4);
            size_t body = at + 8;
            if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
                format = le16(bytes, body);
                channels = le16(bytes, body + 2);
                rate = static_cast<int32_t>(le32(bytes, body + 4));
                bits = le16(bytes, body + 14);
                if (format == 0xFFFE && body + 26 <= bytes.size()) format = le16(bytes, body + 24);
            } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
                size_t end = size == 0 || body + size > bytes.size() ? bytes.size() : body + size;
                decode(bytes, body, end, format, bits);
                return;
            }
            at = body + size + (size & 1);
        }
        throw std::runtime_error("no sound data in " + path);
    }

    // Interleaved 16-bit samples as a synthesizer renders them.
    WaveCapture(const std::vector<int16_t>& rendered, int32_t channelCount, int32_t sampleRate)
        : channels(channelCount), rate(sampleRate) {
        for (int16_t v : rendered) samples.push_back(v / 32768.0f);
    }

    int32_t getRate() const { return rate; }
    int64_t frames() const { return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0; }
    double millis(int64_t frames) const { return 1000.0 * static_cast<double>(frames) / rate; }
    int64_t framesOf(double millis) const {
        return static_cast<int64_t>(std::llround(millis * rate / 1000.0));
    }
    // The largest magnitude at the frame of the channel, or of any channel (ALL).
    static constexpr int32_t ALL = -1;
    float level(int64_t frame, int32_t channel = ALL) const {
        if (channel != ALL) return std::fabs(samples[static_cast<size_t>(frame * channels + channel)]);
        float most = 0.0f;
        for (int32_t c = 0; c < channels; ++c)
            most = std::max(most, std::fabs(samples[static_cast<size_t>(frame * channels + c)]));
        return most;
    }
    float peak(int64_t from, int64_t to, int32_t channel = ALL) const {
        float most = 0.0f;
        for (int64_t f = std::max<int64_t>(0, from); f < std::min(to, frames()); ++f)
            most = std::max(most, level(f, channel));
        return most;
    }
    // The first frame from `from` on whose level reaches the threshold, or -1.
    int64_t firstAbove(float threshold, int64_t from, int64_t to, int32_t channel = ALL) const {
        for (int64_t f = std::max<int64_t>(0, from); f < std::min(to, frames()); ++f)
            if (level(f, channel) >= threshold) return f;
        return -1;
    }
    // The last frame before `to` whose level reaches the threshold, or -1.
    int64_t lastAbove(float threshold, int64_t from, int64_t to, int32_t channel = ALL) const {
        for (int64_t f = std::min(to, frames()) - 1; f >= std::max<int64_t>(0, from); --f)
            if (level(f, channel) >= threshold) return f;
        return -1;
    }
    // Onsets: frames whose level reaches the threshold after at least `quiet` frames below it.
    std::vector<int64_t> onsets(float threshold, int64_t quiet, int64_t from = 0, int64_t to = INT64_MAX,
                                int32_t channel = ALL) const {
        std::vector<int64_t> found;
        int64_t lastLoud = INT64_MIN / 2;
        for (int64_t f = std::max<int64_t>(0, from); f < std::min(to, frames()); ++f) {
            if (level(f, channel) < threshold) continue;
            if (f - lastLoud > quiet) found.push_back(f);
            lastLoud = f;
        }
        return found;
    }
    // Runs of at least `length` frames in which every channel is exactly 0: dropouts of a sound that goes on.
    int64_t gaps(int64_t length, int64_t from, int64_t to) const {
        int64_t count = 0, run = 0;
        for (int64_t f = std::max<int64_t>(0, from); f < std::min(to, frames()); ++f) {
            run = level(f) == 0.0f ? run + 1 : 0;
            if (run == length) ++count;
        }
        return count;
    }
    // The sound as the output played it: without those runs, where the device mixed while the output had
    // nothing queued (a synthesizer's sound is dithered, never exactly 0 for long). withoutGapsAt gives
    // where a frame lies in it.
    WaveCapture withoutGaps(int64_t length) const {
        WaveCapture out(*this);
        out.samples.clear();
        int64_t run = 0;
        for (int64_t f = 0; f < frames(); ++f) {
            run = level(f) == 0.0f ? run + 1 : 0;
            auto at = samples.begin() + f * channels;
            out.samples.insert(out.samples.end(), at, at + channels);
            // A run is taken out whole once it is as long as the length, and what follows it as it comes.
            int64_t cut = run == length ? length : run > length ? 1 : 0;
            out.samples.resize(out.samples.size() - static_cast<size_t>(cut * channels));
        }
        return out;
    }
    int64_t withoutGapsAt(int64_t length, int64_t frame) const { return frame - gapFrames(length, 0, frame); }
    // The frames in those runs.
    int64_t gapFrames(int64_t length, int64_t from, int64_t to) const {
        int64_t total = 0, run = 0;
        for (int64_t f = std::max<int64_t>(0, from); f < std::min(to, frames()); ++f) {
            run = level(f) == 0.0f ? run + 1 : 0;
            if (run == length) total += length;
            if (run > length) ++total;
        }
        return total;
    }

  private:
    static uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
    static uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
        return le16(b, at) | (le16(b, at + 2) << 16);
    }

    void decode(const std::vector<uint8_t>& bytes, size_t from, size_t to, int format, int bits) {
        if (channels <= 0 || rate <= 0) throw std::runtime_error("bad wave format");
        if (format == 3 && bits == 32) {
            samples.resize((to - from) / 4);
            std::memcpy(samples.data(), bytes.data() + from, samples.size() * 4);
        } else if (format == 1 && bits == 16) {
            samples.resize((to - from) / 2);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<int16_t>(le16(bytes, from + 2 * i)) / 32768.0f;
        } else {
            throw std::runtime_error("unsupported wave samples");
        }
        samples.resize(samples.size() - samples.size() % static_cast<size_t>(channels));
    }

    int32_t channels = 0;
    int32_t rate = 0;
    std::vector<float> samples;
};

// Deviations of measured onsets from a schedule whose start is unknown: the start is chosen so that the
// largest deviation is smallest. Frames; both lists in order and of one length.
struct Deviation {
    double mean = 0;
    double max = 0;
};
inline Deviation deviationFromSchedule(const std::vector<int64_t>& measured,
                                       const std::vector<double>& schedule) {
    Deviation d;
    if (measured.empty() || measured.size() != schedule.size()) return d;
    std::vector<double> offsets;
    for (size_t i = 0; i < measured.size(); ++i)
        offsets.push_back(static_cast<double>(measured[i]) - schedule[i]);
    auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    double start = (*low + *high) / 2;
    for (double o : offsets) {
        d.mean += std::fabs(o - start) / static_cast<double>(offsets.size());
        d.max = std::max(d.max, std::fabs(o - start));
    }
    return d;
}

}  // namespace sfxtest
