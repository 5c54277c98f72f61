// StreamSound: the eight-state machine that StreamedSound and OggVorbisSound share: each playing instance
// reads its file on a worker thread of its own and feeds a streaming line, taking its gain from the music
// volume; an idle worker gives up its line and ends 2000 ms after the sound stopped.
//
// Three threads touch a sound: the caller's (loop, play, stop, close, isPlaying), the worker (everything that
// opens, reads, decodes and writes) and the audio event thread (update). The state is one atomic value;
// SOUND_STARTED and SOUND_LOOPED are raised on the worker, SOUND_STOPPED and SOUND_ENDED on the audio event
// thread. The sound owns its worker: destroying it closes the sound and waits for the worker to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kavro/sfx/Sound.h"
#include "kavro/sfx/platform/InputStream.h"
#include "kavro/sfx/platform/LineListener.h"
#include "kavro/sfx/platform/SourceLine.h"

namespace kavro::sfx {

class StreamSound : public Sound, public platform::LineListener {
  public:
    static constexpr int32_t CLOSED = 0;
    static constexpr int32_t STOPPED = 1;
    static constexpr int32_t PLAY = 2;
    static constexpr int32_t PLAYING = 3;
    static constexpr int32_t ENDING = 4;
    static constexpr int32_t STOP = 5;
    static constexpr int32_t STOPPING = 6;
    static constexpr int32_t CLOSE = 7;
    // Milliseconds an idle worker waits in STOPPED before it closes the sound.
    static constexpr int64_t IDLE_TIME = 2000;

    ~StreamSound() override;

    void play() override { loop(1); }
    // From CLOSED starts a worker, from STOPPED asks for a restart; 0 or less plays without end.
    void loop(int32_t count) override;
    void stop() override;
    void close() override;
    // A worker exists (idle or not).
    bool isPlaying() const override { return soundState.load() != CLOSED; }
    int32_t getState() const { return soundState.load(); }

    void update(const platform::LineEvent& event) override;

  protected:
    StreamSound(std::string file, const char* kind);
    // Ends the worker; every subclass destructor calls it first, so the worker never runs on a sound that is
    // being destroyed.
    void shutdown();

    // Worker start after the first log line: opens input and line, sets the gain, PLAYING, SOUND_STARTED.
    virtual void startWorker() = 0;
    // The PLAY pass's reopening of the input (and the decoder); false closes the sound.
    virtual bool reopen() = 0;
    virtual void feed() = 0;
    // Releases decoder states and the input at the worker's end.
    virtual void release() = 0;

    // The input as the program is deployed: a packed resource when packed and not on disk, else the file.
    // A packed resource is read once per worker; every reopening and loop reads that copy.
    std::unique_ptr<platform::InputStream> openInput();
    void setGain();
    // Writes to the line; gives the rest up once the sound is no longer PLAYING (a stop or a close does
    // not wait for the line to take a whole read).
    void writeLine(const uint8_t* data, int64_t n);
    // PLAYING becomes ENDING, unless a stop came first.
    void endPlay();

    std::atomic<int32_t> soundState{CLOSED};
    std::atomic<int32_t> loops{0};
    std::unique_ptr<platform::SourceLine> line;

  private:
    void run();

    const char* kind;
    std::thread thread;
    // The packed resource as the worker read it.
    std::shared_ptr<const std::vector<uint8_t>> packed;
};

}  // namespace kavro::sfx
