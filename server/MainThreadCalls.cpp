#include "MainThreadCalls.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>
#include <utility>

MainThreadCalls::MainThreadCalls() : wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake < 0) return;
    notifier = new QSocketNotifier(wake, QSocketNotifier::Read, &context);
    QObject::connect(notifier, &QSocketNotifier::activated, &context, [this] { runPending(); });
}

MainThreadCalls::~MainThreadCalls() {
    delete notifier;  // before the descriptor it watches
    notifier = nullptr;
    if (wake >= 0) ::close(wake);
}

void MainThreadCalls::post(std::function<void()> call) {
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(guard);
        first = pending.empty();
        pending.push_back(std::move(call));
    }
    // One wake-up per batch: the queue was empty, so the main thread has taken (or will take) every call
    // before this one and needs telling of this one.
    if (!first) return;
    if (wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    } else {
        QMetaObject::invokeMethod(
            &context, [this] { runPending(); }, Qt::QueuedConnection);
    }
}

void MainThreadCalls::runPending() {
    // The counter is read before the queue is taken: a post after the take writes it again and is run at the
    // next wake-up; one between the read and the take is taken now.
    if (wake >= 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wake, &count, sizeof count);
    }
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> hold(guard);
        calls.swap(pending);
    }
    for (auto& call : calls) call();
}
