#include "kavro/sfx/platform/FluidSynthesizer.h"

#include <fluidsynth.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace kavro::sfx::platform {

namespace {

// FluidSynth reports problems on standard error by default; the synthesizer's callers get them as results.
void silenceFluidLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, nullptr, nullptr);
    });
}

bool readable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

int64_t microsOf(int64_t frames) {
    return frames * 1000000 / FluidSynthesizer::SAMPLE_RATE;
}

// How long the renderer waits at the end of a sequence for its listeners (a restart) before it renders on:
// well within what the output pump has queued; a caller who renders waits for them.
constexpr auto PUMP_SETTLE = std::chrono::milliseconds(20);
constexpr auto CALLER_SETTLE = std::chrono::seconds(2);
// Ends handled within one block: a listener that restarts an empty sequence cannot hold the renderer.
constexpr int MAX_ENDS_PER_BLOCK = 4;

}  // namespace

FluidSynthesizer::FluidSynthesizer(std::vector<std::string> defaultBanks, Output output)
    : defaultBanks(std::move(defaultBanks)), destination(output) {}

FluidSynthesizer::~FluidSynthesizer() {
    close();
}

std::vector<std::string> FluidSynthesizer::platformBanks() {
    std::vector<std::string> banks;
    silenceFluidLog();
    if (fluid_settings_t* s = new_fluid_settings()) {
        char* configured = nullptr;
        if (fluid_settings_dupstr(s, "synth.default-soundfont", &configured) == FLUID_OK && configured) {
            banks.emplace_back(configured);
            fluid_free(configured);
        }
        delete_fluid_settings(s);
    }
    banks.emplace_back(KAVRO_SFX_DEFAULT_BANK);
    return banks;
}

void FluidSynthesizer::open() {
    {
        std::lock_guard lock(mutex);
        if (synth) return;
        openSynth();
    }
    if (destination == Output::AUDIO) startPump();
}

void FluidSynthesizer::startPump() {
    std::shared_ptr<SourceLine> line;
    try {
        line = std::make_shared<SourceLine>(PUMP_QUEUE, PUMP_FRAMES * 4);
        AudioFormat format;
        format.sampleRate = SAMPLE_RATE;
        format.channels = 2;
        format.sampleBits = 16;
        line->open(format);
        line->start();
        line->setGain(0.0f);
    } catch (const std::exception&) {
        return;  // no audio output here: the synthesizer stays silent
    }
    output = line;
    pumping = true;
    pump = std::thread([this, line] {
        std::vector<int16_t> frames(2 * PUMP_FRAMES * PUMP_PRIME);
        while (pumping.load()) {
            int32_t count = PUMP_FRAMES;
            {
                std::lock_guard lock(mutex);
                renderLocked(frames.data(), PUMP_FRAMES);
            }
            if (dropping.exchange(false)) {
                line->flush();
                // The sound after a drop goes in as one piece that outlasts a mix of the device, so it
                // starts without running dry.
                std::lock_guard lock(mutex);
                renderLocked(frames.data() + 2 * PUMP_FRAMES, (PUMP_PRIME - 1) * PUMP_FRAMES);
                count = PUMP_PRIME * PUMP_FRAMES;
            }
            // A drop asked for while the write waits leaves the rest of this older sound unwritten.
            int64_t bytes = line->write(reinterpret_cast<const uint8_t*>(frames.data()), int64_t{count} * 4,
                                        [this] { return pumping.load() && !dropping.load(); });
            framesWritten += bytes / 4;
        }
    });
}

void FluidSynthesizer::stopPump() {
    pumping = false;
    auto line = output.exchange(nullptr);
    if (line) line->close();  // a blocked write returns
    if (pump.joinable()) pump.join();
}

void FluidSynthesizer::openSynth() {
    silenceFluidLog();
    settings = new_fluid_settings();
    if (!settings) throw std::runtime_error("Unable to create synthesizer settings");
    fluid_settings_setnum(settings, "synth.sample-rate", SAMPLE_RATE);
    synth = new_fluid_synth(settings);
    if (!synth) {
        delete_fluid_settings(settings);
        settings = nullptr;
        throw std::runtime_error("Unable to create synthesizer");
    }
    defaultBank = -1;
    for (const auto& path : defaultBanks) {
        if (readable(path) && fluid_is_soundfont(path.c_str())) {
            defaultBank = fluid_synth_sfload(synth, path.c_str(), 1);
            if (defaultBank >= 0) break;
        }
    }
}

void FluidSynthesizer::close() {
    stopPump();
    std::lock_guard lock(mutex);
    if (synth) delete_fluid_synth(synth);
    if (settings) delete_fluid_settings(settings);
    synth = nullptr;
    settings = nullptr;
    defaultBank = -1;
    blockUsed = BLOCK_FRAMES;
}

bool FluidSynthesizer::isOpen() const {
    std::lock_guard lock(mutex);
    return synth != nullptr;
}

void FluidSynthesizer::receive(const MidiEvent& event) {
    std::lock_guard lock(mutex);
    applyLocked(event);
}

void FluidSynthesizer::applyLocked(const MidiEvent& event) {
    if (!synth || event.isMeta() || event.bytes.size() < 2) return;
    int command = event.bytes[0] & 0xF0;
    int ch = event.bytes[0] & 0x0F;
    int d1 = event.bytes[1];
    int d2 = event.bytes.size() > 2 ? event.bytes[2] : 0;
    switch (command) {
        case 0x80:
            fluid_synth_noteoff(synth, ch, d1);
            break;
        case 0x90:
            fluid_synth_noteon(synth, ch, d1, d2);
            break;
        case 0xB0:
            if (d1 == 120) {
                fluid_synth_all_sounds_off(synth, ch);
            } else {
                fluid_synth_cc(synth, ch, d1, d2);
            }
            break;
        case 0xC0:
            fluid_synth_program_change(synth, ch, d1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(synth, ch, d1 | (d2 << 7));
            break;
        default:
            break;
    }
}

bool FluidSynthesizer::hasDefaultSoundbank() const {
    std::lock_guard lock(mutex);
    return defaultBank >= 0;
}

void FluidSynthesizer::unloadDefaultInstruments() {
    std::lock_guard lock(mutex);
    if (synth && defaultBank >= 0) fluid_synth_sfunload(synth, defaultBank, 1);
    defaultBank = -1;
}

std::unique_ptr<Soundbank> FluidSynthesizer::getSoundbank(const std::string& path) {
    silenceFluidLog();
    if (!readable(path)) throw InvalidSoundbank("Soundbank file not readable: " + path);
    if (!fluid_is_soundfont(path.c_str())) throw InvalidSoundbank("Invalid soundbank file: " + path);
    return std::make_unique<Soundbank>(Soundbank{path});
}

bool FluidSynthesizer::isSoundbankSupported(const Soundbank& bank) const {
    return readable(bank.path) && fluid_is_soundfont(bank.path.c_str());
}

bool FluidSynthesizer::loadAllInstruments(const Soundbank& bank) {
    std::lock_guard lock(mutex);
    return synth && fluid_synth_sfload(synth, bank.path.c_str(), 1) >= 0;
}

bool FluidSynthesizer::connect(MessageSource* source) {
    std::lock_guard lock(mutex);
    bool renders = destination == Output::CALLER || (destination == Output::AUDIO && hasAudioOutput());
    if (!source || !renders) return false;
    if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
    return true;
}

void FluidSynthesizer::disconnect(MessageSource* source) {
    std::lock_guard lock(mutex);
    std::erase(sources, source);
}

int64_t FluidSynthesizer::getMicrosecondClock() const {
    return microsOf(pulledFrames.load());
}

int64_t FluidSynthesizer::getMicrosecondLatency() const {
    auto line = output.load();
    if (!line) return 0;
    return microsOf(pulledFrames.load() - framesWritten.load() + line->getQueuedBytes() / 4);
}

void FluidSynthesizer::dropQueuedSound() {
    if (hasAudioOutput()) dropping = true;
}

std::vector<int16_t> FluidSynthesizer::render(int32_t frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames > 0 ? frames : 0) * 2, 0);
    std::lock_guard lock(mutex);
    if (frames > 0) renderLocked(out.data(), frames);
    return out;
}

void FluidSynthesizer::renderLocked(int16_t* out, int32_t frames) {
    if (!synth) {
        std::fill_n(out, 2 * frames, int16_t{0});
        return;
    }
    for (int32_t done = 0; done < frames;) {
        if (blockUsed >= BLOCK_FRAMES) renderBlockLocked();
        int32_t n = std::min(frames - done, BLOCK_FRAMES - blockUsed);
        std::copy_n(block.data() + 2 * blockUsed, 2 * n, out + 2 * done);
        blockUsed += n;
        done += n;
    }
}

void FluidSynthesizer::renderBlockLocked() {
    int64_t start = pulledFrames.load();
    int64_t until = microsOf(start + BLOCK_FRAMES / 2);
    auto settle = destination == Output::CALLER ? std::chrono::microseconds(CALLER_SETTLE)
                                                : std::chrono::microseconds(PUMP_SETTLE);
    for (int ends = 0; ends <= MAX_ENDS_PER_BLOCK; ++ends) {
        bool ended = false;
        for (auto* source : sources) ended = source->pull(until, due) || ended;
        for (const auto& m : due) applyLocked(m.event);
        due.clear();
        if (!ended) break;
        // A listener's restart comes before this block, so the next pass begins where the last one ended.
        for (auto* source : sources) source->settle(settle);
    }
    // What is sent from now on takes effect at the next block.
    pulledFrames = start + BLOCK_FRAMES;
    fluid_synth_write_s16(synth, BLOCK_FRAMES, block.data(), 0, 2, block.data(), 1, 2);
    blockUsed = 0;
}

int32_t FluidSynthesizer::getProgram(int32_t channel) const {
    std::lock_guard lock(mutex);
    int sfont = 0, bank = 0, preset = -1;
    if (synth) fluid_synth_get_program(synth, channel, &sfont, &bank, &preset);
    return preset;
}

int32_t FluidSynthesizer::getController(int32_t channel, int32_t controller) const {
    std::lock_guard lock(mutex);
    int value = -1;
    if (synth) fluid_synth_get_cc(synth, channel, controller, &value);
    return value;
}

int32_t FluidSynthesizer::getPitchBend(int32_t channel) const {
    std::lock_guard lock(mutex);
    int value = -1;
    if (synth) fluid_synth_get_pitch_bend(synth, channel, &value);
    return value;
}

int32_t FluidSynthesizer::getActiveVoiceCount() const {
    std::lock_guard lock(mutex);
    return synth ? fluid_synth_get_active_voice_count(synth) : 0;
}

}  // namespace kavro::sfx::platform
