/*
 * Keeps one adapter per engine and carries a command through a timer and back: addGfxTimer stores
 * the text in the timer, and handleGfxTimerEvent reads it out when the engine reports the event.
 */
#include "kavro/sfx/SequencerTimers.h"

#include <mutex>
#include <vector>

#include "kavro/gfx/GfxTimer.h"
#include "kavro/gfx/GfxTimerEvent.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/sfx/SoundManager.h"

namespace kavro::sfx {

std::shared_ptr<SequencerTimers> SequencerTimers::of(kavro::gfx::Sequencer* sequencer) {
    if (sequencer == nullptr) return nullptr;
    // Engines are few and their pending timers point at the adapter, so adapters are never freed.
    static std::mutex mutex;
    static std::vector<std::shared_ptr<SequencerTimers>> adapters;
    // Held over both search and insertion, so two threads asking for the same new engine get one
    // adapter.
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& adapter : adapters) {
        if (adapter->sequencer == sequencer) return adapter;
    }
    adapters.push_back(std::make_shared<SequencerTimers>(sequencer));
    return adapters.back();
}

void SequencerTimers::addGfxTimer(int32_t intervalMs, const std::string& actionCommand) {
    auto timer = std::make_shared<kavro::gfx::GfxTimer>(this, intervalMs, true);
    timer->setActionCommand(actionCommand);
    sequencer->addGfxTimer(timer);
}

void SequencerTimers::handleGfxTimerEvent(const kavro::gfx::GfxTimerEvent& event) {
    const kavro::gfx::GfxTimer* timer = event.getTimer();
    // An event without a timer is still passed on, with its id and no command.
    SoundManager::handleGfxTimerEvent(event.getID(),
                                      timer != nullptr ? timer->getActionCommand() : std::nullopt);
}

}  // namespace kavro::sfx
