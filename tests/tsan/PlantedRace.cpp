// A deliberate data race, for the ThreadSanitizer build only: a thread of its own writes a plain int that a
// function run from Qt's event loop reads, with nothing ordering the two. The sanitizer must report it under
// tests/tsan.supp (the program fails); a suppression that matches any Qt frame in a stack would hide it.
#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <thread>

namespace {

int shared = 0;
// Relaxed: it tells the reader when to look, and orders nothing for the sanitizer.
std::atomic<bool> written{false};

__attribute__((noinline)) void writeFromThread() {
    shared = 42;
    written.store(true, std::memory_order_relaxed);
}

__attribute__((noinline)) int readFromEventLoop() {
    return shared;
}

// Run from the event loop until the writer has written, then reads and quits.
void poll() {
    if (!written.load(std::memory_order_relaxed)) {
        QTimer::singleShot(1, &poll);
        return;
    }
    std::printf("read %d\n", readFromEventLoop());
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::thread writer(&writeFromThread);
    QTimer::singleShot(0, &poll);
    const int status = QCoreApplication::exec();
    writer.join();
    return status;
}
