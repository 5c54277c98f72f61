// CommitWriter: the store's writer threads. Each runs the disk work of one commit at a time, handed over by
// the store's commit pipeline, while the store's thread goes on; the store takes back the numbers of the
// jobs that have ended, in the order in which they ended.
//
// Threads and ownership: owned by the commit pipeline (CommitPipeline). start, takeEnded and the destructor
// are called on the store's thread (the dispatcher) only; jobs run on the writer threads. The queue of jobs
// and the list of ended ones are under the mutex; whatever a job writes is seen by the store's thread once
// takeEnded has given back its number. Up to the given number of threads are started as jobs need them
// (a job handed over while every thread is busy starts one more) and live until the destructor, which waits
// for every job handed over and then ends them. When no thread can be started and none runs, start runs the
// job on the calling thread (it has ended when start returns).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CommitWriter {
  public:
    // REQUIRES: threads > 0.
    explicit CommitWriter(size_t threads);
    ~CommitWriter();
    CommitWriter(const CommitWriter&) = delete;
    CommitWriter& operator=(const CommitWriter&) = delete;

    // Runs job on a writer thread; its number comes back from takeEnded once it has ended. A job handed
    // over while every thread is busy waits for one.
    void start(uint64_t number, std::function<void()> job);
    // The numbers of the jobs that have ended since the last call, waiting up to waitMillis for one when
    // none has (none: no job ended within the wait, or none runs).
    std::vector<uint64_t> takeEnded(int64_t waitMillis);
    // The most threads from now on (threads already started stay).
    void setThreads(size_t threads);
    // The jobs handed over whose number has not been taken back.
    size_t running() const { return handedOver; }

  private:
    void serve();

    size_t threadLimit;  // the store's thread only
    std::mutex guard;
    std::condition_variable work;  // a job queued, or stopping
    std::condition_variable ended;
    std::deque<std::pair<uint64_t, std::function<void()>>> jobs;  // under guard
    std::vector<uint64_t> endedJobs;                              // under guard
    size_t idle = 0;                                              // under guard: threads waiting for a job
    bool draining = false;                                        // under guard: the destructor waits
    bool stopping = false;                                        // under guard
    std::vector<std::thread> threads;                             // the store's thread only
    size_t handedOver = 0;                                        // the store's thread only
};
