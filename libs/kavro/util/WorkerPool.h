// WorkerPool: a fixed set of threads that share out the indices of one job at a time with the thread that
// hands it in.
//
// run(count, job) calls job(i) once for every i below count, on the pool's threads and on the calling thread
// (which takes its share too), and returns when every call has returned. Nothing is kept between jobs. When
// calls throw, every other call is still made; run waits for them all, then rethrows the first exception
// caught (on whichever thread it was thrown).
//
// Threads: one run at a time (callers that may overlap take turns themselves). The threads start in the
// constructor and are joined by the destructor, which must not run while a job does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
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

  private:
    void take();
    // Makes one call; keeps its exception when it is the first of the job.
    void call(size_t index);
    void serve();

    std::mutex guard;
    std::condition_variable wake;
    std::condition_variable done;
    const std::function<void(size_t)>* job = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    size_t finished = 0;
    size_t active = 0;
    std::exception_ptr failure;  // the first exception of the current job
    uint64_t generation = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
};

}  // namespace kavro::util
