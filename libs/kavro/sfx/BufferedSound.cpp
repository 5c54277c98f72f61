#include "kavro/sfx/BufferedSound.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "kavro/sfx/SoundManager.h"
#include "kavro/sfx/platform/AudioStream.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/FileManager.h"

namespace kavro::sfx {

using util::Debugger;

BufferedSound::BufferedSound(const std::string& file) : Sound(file) {
    auto bytes = util::FileManager::readBinaryFile(file);
    if (!bytes) throw std::runtime_error("Can't read " + file);
    data = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
    platform::AudioStream stream(platform::InputStream::openBytes(data));
    auto samples = stream.readAll();
    clip.open(stream.getFormat(), samples);
    clip.setLineListener(this);
}

BufferedSound::~BufferedSound() {
    clip.close();
}

void BufferedSound::setGain() {
    double decibels = 20.0 * std::log10(SoundManager::getSoundVolume());
    clip.setGain(static_cast<float>(decibels));
}

void BufferedSound::loop(int32_t count) {
    try {
        {
            std::lock_guard lock(playMutex);
            setGain();
            clip.setFramePosition(0);
            // Every pass is queued on the line ahead of its time, so the passes follow each other at once.
            clip.start(count > 0 ? count : 1);
            loops = count > 0 ? count : 1;
        }
        raise(SoundEvent::SOUND_STARTED);
    } catch (const std::exception& e) {
        Debugger::printStackTrace(e, Debugger::DEBUG);
    }
}

void BufferedSound::stop() {
    std::lock_guard lock(playMutex);
    // Cleared even while the clip is between two plays of a loop, so the stop is not lost.
    loops = 0;
    try {
        if (clip.isActive()) clip.stop();
    } catch (const std::exception& e) {
        Debugger::printStackTrace(e, Debugger::DEBUG);
    }
}

void BufferedSound::close() {
    try {
        clip.close();
    } catch (const std::exception& e) {
        Debugger::printStackTrace(e, Debugger::DEBUG);
    }
}

bool BufferedSound::isPlaying() const {
    return clip.isActive();
}

int64_t BufferedSound::getLength() const {
    return clip.getMicrosecondLength() / 1000;
}

int64_t BufferedSound::getPosition() const {
    return clip.getMicrosecondPosition() / 1000;
}

void BufferedSound::setPosition(int64_t milliseconds) {
    try {
        // Far beyond any clip either way; saturated rather than overflowing.
        constexpr int64_t LIMIT = std::numeric_limits<int64_t>::max() / 1000;
        clip.setMicrosecondPosition(std::clamp(milliseconds, -LIMIT, LIMIT) * 1000);
    } catch (const std::exception& e) {
        Debugger::printStackTrace(e, Debugger::DEBUG);
    }
}

void BufferedSound::update(const platform::LineEvent& event) {
    int32_t id = 0;
    {
        std::lock_guard lock(playMutex);
        // The end of an earlier play (a stop followed by a new loop before the event came) is not counted.
        if (event.play != clip.getPlay()) return;
        if (loops.load() <= 0) return;
        if (event.type == platform::LineEvent::Type::LOOP) {
            // The line has gone on into the next pass, queued ahead; it is heard at the gain of now, or not
            // at all when that gain is refused.
            --loops;
            try {
                setGain();
            } catch (const std::exception& e) {
                clip.halt();
                Debugger::printStackTrace(e, Debugger::DEBUG);
                return;
            }
            id = SoundEvent::SOUND_LOOPED;
        } else if (--loops == 0) {
            id = clip.getMicrosecondPosition() == 0 ? SoundEvent::SOUND_ENDED : SoundEvent::SOUND_STOPPED;
        } else {
            // The line ran dry before its next pass was queued (an event thread held off that long): it
            // starts again with the passes left.
            try {
                setGain();
                clip.setFramePosition(0);
                clip.start(loops.load());
                id = SoundEvent::SOUND_LOOPED;
            } catch (const std::exception& e) {
                Debugger::printStackTrace(e, Debugger::DEBUG);
                return;
            }
        }
    }
    raise(id);
}

}  // namespace kavro::sfx
