// WorkerPool: a fixed set of threads that share out the indices of one job at a time with the thread that
// hands it in.
//
// run(count, job) calls job(i) once for every i below count, on the pool's threads and on the calling thread
// (which takes its share too), and returns when every call has returned. Nothing is kept between jobs. When
// calls throw, every other call is still made; run waits for them all, then rethrows the first exception
// caught (on whichever thread it was thrown).
//
// Threads: one run at a time (callers that may overlap take turns themselves). The threads start in the
// constructor and are joined by the destructor, which must not run while a job does. Each job is a Run of its
// own: `guard` protects `current`, `generation`, `stopping` and every Run's `finished` and `failure`; a Run's
// job and count never change, and its indices are claimed from its own counter. A pool thread copies the
// current Run under the lock and claims indices of that Run only, so a thread that wakes late for one job, or
// is still finishing its claims when the job has ended, takes no part in the next one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kavro::util {

class WorkerPool {
  public:
    // Starts count threads (fewer when the system refuses more).
    explicit WorkerPool(size_t count);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The number of threads besides the caller.
    size_t size() const { return threads.size(); }
    void run(size_t count, const std::function<void(size_t)>& job);
    // Test seam: the pool's threads call pause after each index they claim, before they look at it. Set it
    // before the first job.
    void setClaimPause(std::function<void()> pause);

  private:
    struct Run {
        Run(const std::function<void(size_t)>& job, size_t count) : job(job), count(count) {}
        const std::function<void(size_t)>& job;
        const size_t count;
        uint64_t generation = 0;
        std::atomic<size_t> next{0};
        size_t finished = 0;
        std::exception_ptr failure;  // the first exception of this job
    };

    // Claims and makes calls of run until its indices are used up.
    void take(Run& run, bool helper);
    // Makes one call; keeps its exception when it is the first of the job.
    void call(Run& run, size_t index);
    void serve();

    std::mutex guard;
    std::condition_variable wake;
    std::condition_variable done;
    std::shared_ptr<Run> current;  // the job the pool's threads may join; empty between jobs
    uint64_t generation = 0;
    bool stopping = false;
    std::function<void()> claimPause;
    std::vector<std::thread> threads;
};

}  // namespace kavro::util
