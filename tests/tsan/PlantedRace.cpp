// Deliberate data races, for the ThreadSanitizer build only, each between two functions of this program with
// nothing ordering them. The sanitizer must report each under tests/tsan.supp (the program fails).
// - Without an argument: a thread of its own writes a plain int that a function run from Qt's event loop
//   reads. A suppression that matches any Qt frame in a stack would hide it.
// - "grow": two threads of its own append to one QByteArray. Qt's own code grows it, so the racing accesses
//   are Qt's malloc and realloc; a suppression naming Qt's container functions would hide it.
#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

int shared = 0;
QByteArray bytes;
// Relaxed: it tells the other side when to go on, and orders nothing for the sanitizer.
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

__attribute__((noinline)) void appendFirst() {
    bytes.append(QByteArray(100, 'a'));
    written.store(true, std::memory_order_relaxed);
}

// Appends after the first append in time, so the two never run at once, but unordered for the sanitizer.
__attribute__((noinline)) void appendSecond() {
    while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
    bytes.append(QByteArray(5000, 'b'));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "grow") == 0) {
        std::thread first(&appendFirst);
        std::thread second(&appendSecond);
        first.join();
        second.join();
        std::printf("appended %lld\n", static_cast<long long>(bytes.size()));
        return 0;
    }
    QCoreApplication app(argc, argv);
    std::thread writer(&writeFromThread);
    QTimer::singleShot(0, &poll);
    const int status = QCoreApplication::exec();
    writer.join();
    return status;
}
