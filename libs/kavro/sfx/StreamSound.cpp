/*
 * Drives a streamed sound through its states on a worker thread, leaving the reading and decoding
 * to the subclass hooks. The public calls merely request a change by altering the atomic state;
 * the loop in run sees it on its next pass and acts on the line. STOPPED is reached again through
 * update, when the line reports its stop. An exception in the worker's start or in a pass sets
 * CLOSE, which ends the loop and leads to the common clean-up.
 */
#include "kavro/sfx/StreamSound.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "kavro/sfx/SoundManager.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/FileManager.h"

namespace kavro::sfx {

using util::Debugger;

namespace {

// Steady clock, so a change of the system time neither shortens nor stretches the idle wait.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleepMs() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

StreamSound::StreamSound(std::string file, const char* kind) : Sound(std::move(file)), kind(kind) {}

StreamSound::~StreamSound() {
    shutdown();
}

// May run twice, from the subclass destructor and then from the base one; the second call finds no
// joinable thread. The join is also needed when the worker has already ended by itself, since
// destroying a joinable std::thread terminates the program.
void StreamSound::shutdown() {
    if (soundState.load() != CLOSED) soundState = CLOSE;
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

// Requests in states other than CLOSED and STOPPED are ignored, so a sound that is playing is not
// restarted. A count of 0 or less is stored as 0, which feed takes as endless.
void StreamSound::loop(int32_t count) {
    int32_t state = soundState.load();
    if (state == CLOSED) {
        // The previous worker has set CLOSED as its very last step.
        if (thread.joinable()) thread.join();
        soundState = STOPPED;
        loops = count > 0 ? count : 0;
        // Assigning to a std::thread that is still joinable would terminate the program; the join
        // above prevents that.
        thread = std::thread([this] { run(); });
    } else if (state == STOPPED) {
        soundState = PLAY;
        loops = count > 0 ? count : 0;
    }
}

// Acts on PLAYING alone; the exchange fails and nothing changes if the sound has meanwhile reached
// its end or is closing.
void StreamSound::stop() {
    int32_t expected = PLAYING;
    soundState.compare_exchange_strong(expected, STOP);
}

// Only requests the end and does not wait for it. A failed exchange reloads state, so the loop
// tries again from the newest value and leaves CLOSED alone, where no worker is left to answer a
// CLOSE.
void StreamSound::close() {
    int32_t state = soundState.load();
    while (state != CLOSED && !soundState.compare_exchange_weak(state, CLOSE)) {
    }
}

void StreamSound::update(const platform::LineEvent& event) {
    if (event.type != platform::LineEvent::Type::STOP) return;
    // A late event after the worker began to close must not bring back a STOPPED sound without a worker.
    int32_t state = soundState.load();
    while (state == ENDING || state == STOPPING || state == STOP || state == PLAYING) {
        if (soundState.compare_exchange_weak(state, STOPPED)) {
            // Here state still holds the value before the exchange, which tells the two cases
            // apart: ENDING means the input ran out, the others mean a stop.
            raise(state == ENDING ? SoundEvent::SOUND_ENDED : SoundEvent::SOUND_STOPPED);
            return;
        }
    }
}

// A file on disk wins over the packed resource. Failure throws, which the worker turns into CLOSE.
std::unique_ptr<platform::InputStream> StreamSound::openInput() {
    std::unique_ptr<platform::InputStream> in;
    if (packed) {
        in = platform::InputStream::openBytes(packed);
    } else if (Debugger::isPacked() && !util::FileManager::fileExists(file)) {
        if (auto bytes = util::FileManager::readBinaryFile(file)) {
            packed = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
            in = platform::InputStream::openBytes(packed);
        }
    } else {
        in = platform::InputStream::openFile(Debugger::getFullPath(file));
    }
    if (!in) throw std::runtime_error("Can't open " + file);
    return in;
}

void StreamSound::setGain() {
    if (!line) throw std::runtime_error("No line");
    // Converts the linear volume to decibels: 1.0 gives 0 dB, 0.5 about -6.02 dB, and 0 or muted
    // gives minus infinity.
    double decibels = 20.0 * std::log10(SoundManager::getMusicVolume());
    line->setGain(static_cast<float>(decibels));
}

void StreamSound::writeLine(const uint8_t* data, int64_t n) {
    line->write(data, n, [this] { return soundState.load() == PLAYING; });
}

void StreamSound::endPlay() {
    int32_t expected = PLAYING;
    soundState.compare_exchange_strong(expected, ENDING);
}

void StreamSound::run() {
    Debugger::println(std::string(kind) + " thread started (" + file + ").", Debugger::DEBUG);
    try {
        startWorker();
    } catch (const std::exception& e) {
        Debugger::printStackTrace(e, Debugger::DEBUG);
        soundState = CLOSE;
    }
    int64_t idleDeadline = 0;
    while (soundState.load() != CLOSE) {
        try {
            switch (soundState.load()) {
                case STOPPED:
                    // Zero means that no wait has begun. The first idle pass sets the deadline, so
                    // a stop seen at 10000 ms closes the sound once the clock is past 12000; a
                    // PLAY pass resets it.
                    if (idleDeadline == 0) {
                        idleDeadline = nowMs() + IDLE_TIME;
                    } else if (idleDeadline < nowMs()) {
                        soundState = CLOSE;
                    }
                    sleepMs();
                    break;
                case PLAY:
                    if (!line) throw std::runtime_error("Line never opened");
                    line->start();
                    idleDeadline = 0;
                    if (!reopen()) {
                        soundState = CLOSE;
                        break;
                    }
                    setGain();
                    // PLAYING is set before the event is raised, so a listener that calls stop
                    // from its handler finds a state that stop accepts.
                    soundState = PLAYING;
                    raise(SoundEvent::SOUND_STARTED);
                    break;
                case PLAYING:
                    feed();
                    sleepMs();
                    break;
                case ENDING:
                    // This pass repeats until update moves the state to STOPPED or a close comes.
                    line->drain();
                    line->stop();
                    std::this_thread::yield();
                    break;
                case STOP:
                    // Set before the line is stopped: set afterwards, it could overwrite the
                    // STOPPED that update had already stored and leave the worker waiting in
                    // STOPPING.
                    soundState = STOPPING;
                    line->stop();
                    line->flush();
                    break;
                case STOPPING:
                default:
                    sleepMs();
                    break;
            }
        } catch (const std::exception& e) {
            Debugger::printStackTrace(e, Debugger::DEBUG);
            soundState = CLOSE;
        }
    }
    // Caught separately so that a failing release does not keep the line from being closed.
    try {
        release();
    } catch (const std::exception& e) {
        Debugger::printStackTrace(e, Debugger::DEBUG);
    }
    if (line) {
        // The listener is removed first, so that closing the line does not report back to this
        // sound.
        line->setLineListener(nullptr);
        line->close();
        line.reset();
    }
    packed.reset();
    Debugger::println(std::string(kind) + " thread stopped (" + file + ").", Debugger::DEBUG);
    // Must stay last: once CLOSED is visible, loop may start a new worker that uses the same
    // fields.
    soundState = CLOSED;
}

}  // namespace kavro::sfx
