// MainThreadCalls: runs functions on the thread that made it (the Qt main thread), posted from any thread,
// each once and in the order posted. The functions wait in a queue of its own under a lock, and an eventfd
// watched by that thread's event loop wakes it, so whatever a poster wrote before post() is seen by the call.
//
// Why not a queued QMetaObject::invokeMethod: that hands a block made on the posting thread (the call with
// its captures, Qt's event) to the main thread through Qt's own queue, whose locks ThreadSanitizer cannot
// see. The sanitizer then reports each hand-off as a race, and a suppression broad enough to pass them would
// also hide a real race in the call. Here the hand-off is a lock the sanitizer sees.
//
// Threads and ownership: made and destroyed on the main thread; post() from any thread, also during a call.
// Calls still queued at destruction are dropped, so destroy it after every thread that posts has stopped and
// before what the calls use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QObject>

class QSocketNotifier;

class MainThreadCalls {
  public:
    // REQUIRES: the thread whose event loop runs the calls.
    MainThreadCalls();
    ~MainThreadCalls();
    MainThreadCalls(const MainThreadCalls&) = delete;
    MainThreadCalls& operator=(const MainThreadCalls&) = delete;

    void post(std::function<void()> call);

  private:
    void runPending();

    int wake = -1;    // the eventfd; -1 when none could be made (then a queued call wakes the thread)
    QObject context;  // lives on the main thread: the notifier's parent, or the fallback's target
    QSocketNotifier* notifier = nullptr;  // owned by context
    std::mutex guard;
    std::vector<std::function<void()>> pending;  // under guard
};
