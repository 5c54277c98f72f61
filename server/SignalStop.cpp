#include "SignalStop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT};

// The write end of the pipe, set before the handlers are installed and cleared after they are removed. A
// handler may run on any thread: a lock-free atomic is safe to read there.
std::atomic<int> writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only use a lock-free atomic");

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    const int end = writeEnd.load();
    if (end >= 0) {
        // A full pipe already holds a request to stop: dropping this byte loses nothing.
        [[maybe_unused]] ssize_t written = ::write(end, &byte, 1);
    }
    errno = saved;
}

}  // namespace

SignalStop::SignalStop() {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "SIGTERM and SIGINT keep their default action: no pipe for them (%s).\n",
                     std::strerror(errno));
        return;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : SIGNALS) ::sigaction(signal, &action, nullptr);
}

SignalStop::~SignalStop() {
    if (readEnd < 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : SIGNALS) ::sigaction(signal, &action, nullptr);
    const int end = writeEnd.exchange(-1);
    ::close(end);
    ::close(readEnd);
}

void SignalStop::listen(QObject* owner, std::function<void()> stop) {
    if (readEnd < 0) return;
    auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, owner);
    const int end = readEnd;
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [end, stop = std::move(stop)] {
        char bytes[64];
        bool signalled = false;
        while (::read(end, bytes, sizeof bytes) > 0) signalled = true;
        if (signalled) stop();
    });
}
