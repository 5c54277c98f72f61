// SequencerTimers: hands the graphics engine's frame loop to the sound manager for its delayed commands.
//
// Each delayed command becomes a one-shot GfxTimer whose listener is this adapter and whose action command is
// the command text; the engine reports the timer's events to the adapter, which passes them on to
// SoundManager::handleGfxTimerEvent. The engine holds the adapter only as a raw listener pointer, so an
// adapter lives for the rest of the process once made (SoundManager::setSequencer keeps it); the engine is
// not owned and must outlive its pending timers, as the engine requires of every timer. Any thread may add a
// timer: the engine takes its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kavro/gfx/GfxTimerListener.h"
#include "kavro/sfx/FrameLoopTimers.h"

namespace kavro::gfx {
class Sequencer;
}

namespace kavro::sfx {

class SequencerTimers : public FrameLoopTimers, public kavro::gfx::GfxTimerListener {
  public:
    // The adapter of the engine, made on first use and kept for the rest of the process.
    static std::shared_ptr<SequencerTimers> of(kavro::gfx::Sequencer* sequencer);

    kavro::gfx::Sequencer* getSequencer() const { return sequencer; }

    void addGfxTimer(int32_t intervalMs, const std::string& actionCommand) override;
    void handleGfxTimerEvent(const kavro::gfx::GfxTimerEvent& event) override;

    explicit SequencerTimers(kavro::gfx::Sequencer* sequencer) : sequencer(sequencer) {}

  private:
    kavro::gfx::Sequencer* const sequencer;
};

}  // namespace kavro::sfx
