// GfxTimer: a timer serviced by the engine's frame loop rather than by an event dispatcher. Periodic timers
// tick once per interval (catching up whole intervals that passed unseen); one-shot timers (remove-on-tick)
// are removed from the engine when due and report only TIMER_STOPPED. A timer without a listener never fires.
//
// Ownership: shared (std::shared_ptr<GfxTimer>) by the application and the engine's timer list; the
// listener is not owned. Threads: plain data, read and written under the engine's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavro::gfx {

class GfxTimerListener;

class GfxTimer {
  public:
    explicit GfxTimer(GfxTimerListener* listener) : GfxTimer(listener, 1000, false) {}
    GfxTimer(GfxTimerListener* listener, int32_t interval) : GfxTimer(listener, interval, false) {}
    GfxTimer(GfxTimerListener* listener, int32_t interval, bool removeOnTick)
        : listener(listener), oneShot(removeOnTick), interval(interval) {}

    GfxTimerListener* getListener() const { return listener; }
    const std::optional<std::string>& getActionCommand() const { return actionCommand; }
    bool removeOnTick() const { return oneShot; }
    int64_t getStartTime() const { return startTime; }
    int32_t getInterval() const { return interval; }

    void setActionCommand(std::optional<std::string> command) { actionCommand = std::move(command); }
    void setRemoveOnTick(bool flag) { oneShot = flag; }
    void setStartTime(int64_t time) { startTime = time; }
    // Any value is accepted; 0 or less ticks once in every frame.
    void setInterval(int32_t ms) { interval = ms; }

  private:
    GfxTimerListener* const listener;
    std::optional<std::string> actionCommand;
    bool oneShot;
    int64_t startTime = 0;
    int32_t interval;
};

}  // namespace kavro::gfx
