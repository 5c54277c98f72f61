// CommitWriter: the store's writer thread. It runs the disk work of one commit at a time, handed over by the
// store, while the store's thread goes on staging the next batch, and says when that work has ended.
//
// Threads and ownership: owned by the store (Database). start, wait and the destructor are called on the
// store's thread (the dispatcher) only; the job runs on the writer thread. The job and the busy and stopping
// flags are under the mutex; whatever the job writes is seen by the store's thread once wait has returned
// true. The writer thread is started at the first job and lives until the destructor, which waits for a job
// still running and then ends the thread. When no thread can be started, start runs the job on the calling
// thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class CommitWriter {
  public:
    CommitWriter() = default;
    ~CommitWriter();
    CommitWriter(const CommitWriter&) = delete;
    CommitWriter& operator=(const CommitWriter&) = delete;

    // Runs job on the writer thread. REQUIRES: the last job has ended (wait returned true).
    void start(std::function<void()> job);
    // Waits up to waitMillis for the job to end; true when it has ended (or none was started).
    bool wait(int64_t waitMillis);

  private:
    void serve();

    std::mutex guard;
    std::condition_variable changed;
    std::function<void()> job;  // under guard: the job handed over, empty once taken
    bool busy = false;          // under guard: a job handed over and not yet ended
    bool stopping = false;      // under guard
    std::thread thread;         // the store's thread only
};
