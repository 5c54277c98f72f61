// AudioSystem: the process-wide audio output: one OpenAL device and context, opened on first use, and the
// platform's audio event thread, a watcher of our own that finds lines that played to their end (or a pass of
// it) and delivers every line's stop and loop events to its listener.
//
// Shared ownership: every line holds the system, so it outlives the last line whatever the order of static
// destruction. Lines register and unregister from any thread; unregistering waits for a delivery to that
// line in flight on the event thread (a listener may close its own line from inside the delivery).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kavro/sfx/platform/LineListener.h"

struct ALCdevice_struct;
struct ALCcontext_struct;

namespace kavro::sfx::platform {

class Line;

class AudioSystem {
  public:
    // The system; throws std::runtime_error when no audio device can be opened.
    static std::shared_ptr<AudioSystem> instance();
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    void registerLine(Line* line);
    void unregisterLine(Line* line);
    // Queues the line's stop event for the event thread.
    void post(Line* line, uint64_t play);
    // Whether the calling thread is the audio event thread.
    bool onEventThread() const { return std::this_thread::get_id() == worker.get_id(); }

  private:
    AudioSystem();
    void run();
    bool registered(Line* line) const;
    void deliver(const LineEvent& event);

    ALCdevice_struct* device = nullptr;
    ALCcontext_struct* context = nullptr;
    mutable std::mutex lineMutex;
    std::vector<Line*> lines;
    std::deque<LineEvent> pending;
    std::recursive_mutex deliveryMutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread worker;
};

}  // namespace kavro::sfx::platform
