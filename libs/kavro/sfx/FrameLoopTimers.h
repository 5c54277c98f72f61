// FrameLoopTimers: the part of the graphics engine's frame loop (its Sequencer and one-shot GfxTimers) that
// the sound manager uses for delayed commands.
//
// An implementation adds a one-shot timer whose listener is the sound manager: it reports TIMER_STARTED at
// once on the adding thread and, once the interval has passed on the frame loop, removes the timer and
// reports TIMER_STOPPED on the frame-loop thread, both through SoundManager::handleGfxTimerEvent with the
// timer's action command. The engine's Sequencer is wrapped in such an adapter when it is handed to the
// sound manager; the manager shares ownership of it.
#pragma once

#include <cstdint>
#include <string>

namespace kavro::sfx {

class FrameLoopTimers {
  public:
    // The ids of the engine's timer events.
    static constexpr int32_t TIMER_STARTED = 1;
    static constexpr int32_t TIMER_STOPPED = 2;
    static constexpr int32_t TIMER_TICKED = 3;

    virtual ~FrameLoopTimers() = default;
    // Adds a one-shot timer with the interval in milliseconds and the action command.
    virtual void addGfxTimer(int32_t intervalMs, const std::string& actionCommand) = 0;
};

}  // namespace kavro::sfx
