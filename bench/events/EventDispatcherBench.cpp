// Throughput of the dispatcher: events posted by several threads and delivered, and the cost of a pass over
// a queue of events that are not yet due.
//
// The plain rows give the dispatcher a back-off that returns at once, so they measure the queue and its
// passes rather than the idle sleeps (10 ms and more) that each iteration's pause between batches provokes.
// The RealBackOff rows keep the dispatcher's own sleeps: their real time is mostly those sleeps, but the CPU
// column of the PostAndDeliver rows (the whole process; every wait there blocks) is the work the events cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "kavro/util/Event.h"
#include "kavro/util/EventDispatcher.h"
#include "kavro/util/EventListener.h"

using kavro::util::Event;
using kavro::util::EventDispatcher;
using kavro::util::EventListener;

namespace {

// Counts deliveries; await(n) blocks until n were delivered in all, spinUntil(n) yields until then (a thread
// woken from a block waits for a processor on a busy machine, which would swamp a single event's time).
class CountingListener : public EventListener {
  public:
    void count() {
        if (delivered.fetch_add(1) + 1 == awaited.load()) {
            reached = true;
            reached.notify_one();
        }
    }
    void await(int64_t n) {
        reached = false;
        awaited = n;
        while (delivered.load() < n) reached.wait(false);
    }
    void spinUntil(int64_t n) {
        while (delivered.load() < n) std::this_thread::yield();
    }

  private:
    std::atomic<int64_t> delivered{0};
    std::atomic<int64_t> awaited{-1};
    std::atomic<bool> reached{false};
};

class CountedEvent : public Event {
  public:
    CountedEvent(CountingListener* target, int32_t delay)
        : Event(1, nullptr, target, delay), counter(target) {}

  protected:
    void deliver() const override { counter->count(); }

  private:
    CountingListener* const counter;
};

std::unique_ptr<EventDispatcher> makeDispatcher(bool realBackOff) {
    if (realBackOff) return std::make_unique<EventDispatcher>();
    return std::make_unique<EventDispatcher>([](int32_t) {});
}

// Threads that post for the whole run of a row: each iteration hands each of them its batch and waits until
// all have posted, so no thread is started or ended while the clock runs.
class Posters {
  public:
    Posters(EventDispatcher& dispatcher, int count) : batches(static_cast<size_t>(count)) {
        for (size_t i = 0; i < batches.size(); ++i) {
            threads.emplace_back([this, i, &dispatcher] { serve(batches[i], dispatcher); });
        }
    }
    ~Posters() {
        stopping = true;
        generation.fetch_add(1);
        generation.notify_all();
        for (auto& thread : threads) thread.join();
    }
    // Every thread posts its batch; returns when all have.
    void post() {
        remaining = static_cast<int>(threads.size());
        generation.fetch_add(1);
        generation.notify_all();
        for (int left = remaining.load(); left != 0; left = remaining.load()) remaining.wait(left);
    }

    std::vector<std::vector<std::shared_ptr<const Event>>> batches;  // filled between the calls of post

  private:
    void serve(const std::vector<std::shared_ptr<const Event>>& batch, EventDispatcher& dispatcher) {
        uint64_t seen = 0;
        for (;;) {
            generation.wait(seen);
            seen = generation.load();
            if (stopping) return;
            for (const auto& event : batch) dispatcher.addEvent(event);
            if (remaining.fetch_sub(1) == 1) remaining.notify_one();
        }
    }

    std::atomic<uint64_t> generation{0};
    std::atomic<int> remaining{0};
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

// Posts state.range(1) events from each of state.range(0) threads and waits until all are delivered. The
// events are made before the clock runs (and freed after it stops), and the posting threads live for the
// whole row, so the figure is the queue's: adding, passing and delivering.
void postAndDeliver(benchmark::State& state, bool realBackOff) {
    const int threads = static_cast<int>(state.range(0));
    const int perThread = static_cast<int>(state.range(1));
    const std::unique_ptr<EventDispatcher> owner = makeDispatcher(realBackOff);
    EventDispatcher& dispatcher = *owner;
    CountingListener listener;
    Posters posters(dispatcher, threads);
    int64_t expected = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& batch : posters.batches) {
            batch.clear();
            batch.reserve(static_cast<size_t>(perThread));
            for (int i = 0; i < perThread; ++i) batch.push_back(std::make_shared<CountedEvent>(&listener, 0));
        }
        state.ResumeTiming();
        posters.post();
        expected += int64_t{threads} * perThread;
        listener.await(expected);
    }
    for (auto& batch : posters.batches) batch.clear();
    state.SetItemsProcessed(state.iterations() * threads * perThread);
}
void BM_PostAndDeliver(benchmark::State& state) {
    postAndDeliver(state, false);
}
void BM_PostAndDeliverRealBackOff(benchmark::State& state) {
    postAndDeliver(state, true);
}
BENCHMARK(BM_PostAndDeliver)
    ->Args({1, 10000})
    ->Args({4, 2500})
    ->Args({8, 1250})
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_PostAndDeliverRealBackOff)
    ->Args({1, 10000})
    ->Args({4, 2500})
    ->Args({8, 1250})
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// One delivered event behind n events that are not due: each pass looks at all of them.
void passOverFutureEvents(benchmark::State& state, bool realBackOff) {
    const int waiting = static_cast<int>(state.range(0));
    const std::unique_ptr<EventDispatcher> owner = makeDispatcher(realBackOff);
    EventDispatcher& dispatcher = *owner;
    CountingListener idle;
    for (int i = 0; i < waiting; ++i) dispatcher.addEvent(std::make_shared<CountedEvent>(&idle, 3'600'000));
    CountingListener listener;
    int64_t expected = 0;
    for (auto _ : state) {
        dispatcher.addEvent(std::make_shared<CountedEvent>(&listener, 0));
        listener.spinUntil(++expected);
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_PassOverFutureEvents(benchmark::State& state) {
    passOverFutureEvents(state, false);
}
void BM_PassOverFutureEventsRealBackOff(benchmark::State& state) {
    passOverFutureEvents(state, true);
}
BENCHMARK(BM_PassOverFutureEvents)->Arg(1000)->Arg(10000)->UseRealTime();
BENCHMARK(BM_PassOverFutureEventsRealBackOff)->Arg(1000)->Arg(10000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
