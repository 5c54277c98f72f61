// Sound layer benchmarks: building a song's sequence, encoding it as a MIDI file, rendering it timed block by
// block, and decoding a clip. Timing as heard (latency, jitter, gaps) is the sfx-timing load program's.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdlib>
#include <vector>

#include "SfxTestSupport.h"
#include "kavro/sfx/MidiPlayer.h"
#include "kavro/sfx/platform/AudioStream.h"
#include "kavro/sfx/platform/FluidSynthesizer.h"
#include "kavro/sfx/platform/MidiDeviceRegistry.h"
#include "kavro/sfx/platform/MidiSequencer.h"
#include "kavro/sfx/platform/SmfWriter.h"

using namespace kavro::sfx;
using namespace kavro::sfx::platform;

namespace {

// Devices that do nothing, so the player's own work is measured.
using NullSynth = sfxtest::StubSynth;

class NullSequencer : public SequencerDevice {
  public:
    std::string getName() const override { return "Real Time Sequencer"; }
    void open() override {}
    void close() override {}
    bool isOpen() const override { return true; }
    void setReceiver(std::shared_ptr<Synthesizer>) override {}
    void addMetaEventListener(MetaEventListener*) override {}
    void removeMetaEventListener(MetaEventListener*) override {}
    void setSequence(std::shared_ptr<const Sequence>) override {}
    void start() override {}
    void stop() override {}
    bool isRunning() const override { return false; }
    void setMicrosecondPosition(int64_t) override {}
    int64_t getMicrosecondPosition() const override { return 0; }
    void setLoopCount(int32_t) override {}
    int32_t getLoopCount() const override { return 0; }
};

// 16 channels, each a 256-step pattern with a note on every other step, keys walking up.
std::unique_ptr<MidiPlayer> song() {
    MidiDeviceRegistry::setProvider([] {
        return MidiDeviceRegistry::Devices{std::make_shared<NullSynth>(), std::make_shared<NullSequencer>()};
    });
    auto player = std::make_unique<MidiPlayer>(16);
    for (int c = 0; c < 16; ++c) {
        player->setInstrument(c, c * 8);
        MidiTrack* t = player->getMidiTrack(c);
        t->setLength(256);
        for (int step = 0; step < 256; step += 2)
            t->addNote(std::make_shared<MidiNote>((step / 2) % 72, step, 2));
    }
    return player;
}

void BM_SongSequence(benchmark::State& state) {
    auto player = song();
    for (auto _ : state) benchmark::DoNotOptimize(player->getPlaySequence(0, 0));
    state.SetItemsProcessed(state.iterations() * 16 * 128);  // notes
}
BENCHMARK(BM_SongSequence);

void BM_MidiFileEncode(benchmark::State& state) {
    auto player = song();
    auto sequence = player->getPlaySequence(0, 0);
    size_t bytes = 0;
    for (auto _ : state) {
        auto out = SmfWriter::encode(*sequence, 1);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MidiFileEncode);

// One second of the 16-channel song rendered by FluidSynth with the sequencer timed block by block, as the
// output pump renders it (the song loops, so every second is as dense).
void BM_RenderTimedSong(benchmark::State& state) {
    auto synth = std::make_shared<FluidSynthesizer>(FluidSynthesizer::platformBanks(),
                                                    FluidSynthesizer::Output::CALLER);
    MidiDeviceRegistry::setProvider([synth] {
        return MidiDeviceRegistry::Devices{synth, std::make_shared<MidiSequencer>()};
    });
    MidiPlayer player(16);
    for (int c = 0; c < 16; ++c) {
        player.setInstrument(c, c * 8);
        MidiTrack* t = player.getMidiTrack(c);
        t->setLength(32);
        for (int step = c % 2; step < 32; step += 2)
            t->addNote(std::make_shared<MidiNote>((c * 5 + step) % 48, step, 2, 80));
    }
    player.play(0, 0, 1000000);
    for (auto _ : state) benchmark::DoNotOptimize(synth->render(FluidSynthesizer::SAMPLE_RATE));
    state.SetItemsProcessed(state.iterations() * FluidSynthesizer::SAMPLE_RATE);  // frames
    player.close();
    MidiDeviceRegistry::setProvider({});
}
BENCHMARK(BM_RenderTimedSong)->Unit(benchmark::kMillisecond);

void BM_SongXml(benchmark::State& state) {
    auto player = song();
    for (auto _ : state) benchmark::DoNotOptimize(player->toString());
}
BENCHMARK(BM_SongXml);

// One second of stereo 16-bit PCM at 44100 Hz, decoded from memory as a clip is.
void BM_ClipDecode(benchmark::State& state) {
    std::vector<short> samples(44100 * 2, 1000);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    char path[] = "/tmp/kavro-sfx-bench-XXXXXX";
    int fd = mkstemp(path);
    SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, 1);
    sf_writef_short(f, samples.data(), 44100);
    sf_close(f);
    auto in = InputStream::openFile(path);
    std::vector<uint8_t> raw(static_cast<size_t>(in->size()));
    in->read(raw.data(), in->size());
    std::remove(path);
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(raw));
    for (auto _ : state) {
        AudioStream stream(InputStream::openBytes(bytes));
        benchmark::DoNotOptimize(stream.readAll());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes->size()));
}
BENCHMARK(BM_ClipDecode);

}  // namespace

BENCHMARK_MAIN();
