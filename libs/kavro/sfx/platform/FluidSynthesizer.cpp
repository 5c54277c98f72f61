/*
 * Turns MIDI messages into interleaved stereo sound with FluidSynth, one block at a time. open
 * loads a bank and, for audio output, starts a pump that calls renderInto; render takes callers
 * down the same path. renderInto hands out the current block and has renderBlock make the next,
 * which first applies the messages pulled from the connected sources through applyLocked, as
 * receive does for direct ones. pulledFrames, read without a lock, is the time base shared by the
 * clocks, the sources and the pump.
 */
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
    // The log functions are global to the process, so setting them once serves all synthesizers
    // and the static bank methods.
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, nullptr, nullptr);
    });
}

bool readable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

int64_t microsOf(int64_t frames) {
    // Multiplying first leaves one truncating division: 64 frames give 64000000 / 44100 = 1451
    // microseconds.
    return frames * 1000000 / FluidSynthesizer::SAMPLE_RATE;
}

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
        // The call hands over a copy that the caller must release, hence fluid_free; the pointer
        // stays null when the setting holds no value.
        if (fluid_settings_dupstr(s, "synth.default-soundfont", &configured) == FLUID_OK && configured) {
            banks.emplace_back(configured);
            fluid_free(configured);
        }
        delete_fluid_settings(s);
    }
    // Last, because openSynth stops at the first bank that loads.
    banks.emplace_back(KAVRO_SFX_DEFAULT_BANK);
    return banks;
}

void FluidSynthesizer::open() {
    {
        std::lock_guard lock(mutex);
        // This leaves the whole method, so opening twice starts no second pump.
        if (synth) return;
        openSynth();
    }
    if (destination == Output::AUDIO) startPump();
}

void FluidSynthesizer::startPump() {
    // Shared, because a clock call may still hold the pump when stopPump takes it away. It starts
    // at pulledFrames, which close does not reset, so time runs on over a reopening. It is
    // published only once started: a null pump means no audio output.
    auto started = std::make_shared<OutputPump>(
        SAMPLE_RATE, [this](int16_t* out, int32_t frames) { return renderInto(out, frames); });
    // No audio output here: the synthesizer stays silent.
    if (started->start(pulledFrames.load())) pump = started;
}

void FluidSynthesizer::stopPump() {
    // The exchange gives the pump to one caller; a repeated close finds null and does nothing.
    if (auto stopping = pump.exchange(nullptr)) stopping->stop();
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
    // A candidate that is unreadable, no soundfont or fails to load passes the turn to the next.
    // If none loads, defaultBank stays -1 and the synthesizer is open all the same.
    for (const auto& path : defaultBanks) {
        if (readable(path) && fluid_is_soundfont(path.c_str())) {
            defaultBank = fluid_synth_sfload(synth, path.c_str(), 1);
            if (defaultBank >= 0) break;
        }
    }
}

void FluidSynthesizer::close() {
    // Before the locks are taken: the pump's renders need both, so a stop that waits for one could
    // not return with them held here.
    stopPump();
    std::lock_guard rendering(renderMutex);
    std::lock_guard lock(mutex);
    if (synth) delete_fluid_synth(synth);
    if (settings) delete_fluid_settings(settings);
    synth = nullptr;
    settings = nullptr;
    defaultBank = -1;
    // Marks the block as used up, so a reopened synthesizer renders afresh instead of handing out
    // the rest of an old block.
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

// The caller holds the state lock. Meta events, messages under two bytes and all messages while
// closed are dropped.
void FluidSynthesizer::applyLocked(const MidiEvent& event) {
    if (!synth || event.isMeta() || event.bytes.size() < 2) return;
    // The status byte carries both parts: 0x93 is command 0x90 on channel 3.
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
            // All Sound Off cuts the channel's voices at once, without their release.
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
            // The low seven bits come first: data bytes 0 and 64 give 64 << 7 = 8192, the centre.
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
    // Banks added by loadAllInstruments stay loaded.
    if (synth && defaultBank >= 0) fluid_synth_sfunload(synth, defaultBank, 1);
    defaultBank = -1;
}

// Checks the file without loading it: the result carries just the path, which loadAllInstruments
// reads later.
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
    std::lock_guard rendering(renderMutex);
    std::lock_guard lock(mutex);
    bool renders = destination == Output::CALLER || (destination == Output::AUDIO && hasAudioOutput());
    if (!source || !renders) return false;
    // A source is kept once, so that it is pulled once per block; connecting it again still gives
    // true.
    if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
    return true;
}

// Once this returns, no render uses the source, so its owner may then destroy it.
void FluidSynthesizer::disconnect(MessageSource* source) {
    std::lock_guard rendering(renderMutex);
    std::lock_guard lock(mutex);
    std::erase(sources, source);
}

int64_t FluidSynthesizer::getMicrosecondClock() const {
    return microsOf(pulledFrames.load());
}

int64_t FluidSynthesizer::getMicrosecondHeard() const {
    if (auto out = pump.load()) return microsOf(out->heardFrame());
    return getMicrosecondClock();
}

int64_t FluidSynthesizer::getMicrosecondLatency() const {
    auto out = pump.load();
    if (!out) return 0;
    // Read before the clock, so a block rendered in between adds to the latency instead of making
    // it negative.
    int64_t heard = out->heardFrame();
    return microsOf(std::max<int64_t>(0, pulledFrames.load() - heard));
}

uint64_t FluidSynthesizer::dropQueuedSound() {
    // What is rendered from the next block on follows the drop.
    if (auto out = pump.load()) return out->drop(pulledFrames.load());
    return 0;
}

std::optional<int64_t> FluidSynthesizer::getMicrosecondHeardAtDrop(uint64_t drop) const {
    auto out = pump.load();
    auto frame = out ? out->cutFrame(drop) : std::nullopt;
    if (!frame) return std::nullopt;
    return microsOf(*frame);
}

int64_t FluidSynthesizer::getFramesWritten() const {
    auto out = pump.load();
    return out ? out->getFramesWritten() : 0;
}

std::vector<int16_t> FluidSynthesizer::render(int32_t frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames > 0 ? frames : 0) * 2, 0);
    if (frames > 0) renderInto(out.data(), frames);
    return out;
}

int64_t FluidSynthesizer::renderInto(int16_t* out, int32_t frames) {
    std::lock_guard rendering(renderMutex);
    std::lock_guard lock(mutex);
    // pulledFrames is the end of the current block, so the part not handed out is taken off: at
    // 128 with 16 frames used, the first frame is 128 - 48 = 80.
    int64_t first = pulledFrames.load() - (BLOCK_FRAMES - blockUsed);
    if (!synth) {
        // The clock stands still while closed.
        std::fill_n(out, 2 * frames, int16_t{0});
        return first;
    }
    // With 16 frames of the block used, a request for 100 copies the 48 left, then 52 of a new
    // block; the other 12 wait for the next call.
    for (int32_t done = 0; done < frames;) {
        if (blockUsed >= BLOCK_FRAMES) renderBlock();
        int32_t n = std::min(frames - done, BLOCK_FRAMES - blockUsed);
        std::copy_n(block.data() + 2 * blockUsed, 2 * n, out + 2 * done);
        blockUsed += n;
        done += n;
    }
    return first;
}

void FluidSynthesizer::renderBlock() {
    int64_t start = pulledFrames.load();
    // For the first block this is frame 32, or 725 microseconds.
    int64_t until = microsOf(start + BLOCK_FRAMES / 2);
    // The clock passes this block before its messages are pulled: a source that takes a call right after
    // its pull (a start that waited for the pull's lock) times it from the next block, which pulls it, and
    // drops the sound from there, this block's included.
    pulledFrames = start + BLOCK_FRAMES;
    for (auto* source : sources) source->pull(until, due);
    for (const auto& m : due) applyLocked(m.event);
    due.clear();
    // Both channels write to the one array, left from index 0 and right from 1, in steps of 2.
    fluid_synth_write_s16(synth, BLOCK_FRAMES, block.data(), 0, 2, block.data(), 1, 2);
    blockUsed = 0;
}

int32_t FluidSynthesizer::getProgram(int32_t channel) const {
    std::lock_guard lock(mutex);
    // The -1 remains when the synthesizer is closed.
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
