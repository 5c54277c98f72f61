// SignalStop: SIGTERM and SIGINT stop the server as the window's "Exit" does. The signal handler does no
// work: it writes one byte into a pipe of its own (async-signal-safe) and returns. The pipe's read end is
// watched by the Qt main thread's event loop, which reads the bytes and calls the stop function there.
//
// Threads and ownership: one per process, made first thing in Server::main on the Qt main thread (before any
// other thread starts), and kept until main returns. The handler runs on whatever thread the signal hits and
// touches only the pipe's write end (saving and restoring errno). The notifier, owned by the object given to
// listen, and the stop function live on the Qt main thread. A signal that comes before listen waits in the
// pipe.
#pragma once

#include <functional>

class QObject;

class SignalStop {
  public:
    // Installs the handlers of SIGTERM and SIGINT. If the pipe cannot be made, the signals keep their
    // default action (a line on standard error says so).
    SignalStop();
    // Puts the default actions back and closes the pipe.
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    // From now on each signal calls stop on the Qt main thread (once per signal; signals that come close
    // together may be taken as one). The notifier that does it is a child of owner.
    void listen(QObject* owner, std::function<void()> stop);

  private:
    int readEnd = -1;
};
