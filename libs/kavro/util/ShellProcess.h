// ShellProcess: keeps one command shell running as a child process and feeds it batches of command lines,
// one at a time. After each command it sends an echo of the shell's exit status and sends the next command
// only when that status is 0. Start and end of a batch and every line the shell writes (standard output or
// standard error) go to one ProcessListener.
//
// Ownership: the runner owns the shell, its three pipes and its two reader threads; close() (or the
// destructor) ends the shell and reaps it. It does not own the listener, which must outlive the runner.
// The user data of a batch is shared and only handed back.
//
// Threads: execute, close and the accessors may be called from any thread. Events come from the caller of
// execute (STARTED) and from the two reader threads (lines, STOPPED), one delivery at a time and in the
// order they happened, so STOPPED is the last event of its batch. No lock is held while the listener runs:
// a thread that finds another one delivering leaves its events to it, and a listener may call execute or
// close from inside any event (a batch started from STOPPED runs; one started while a batch runs is
// ignored). STARTED therefore comes from another thread when one is delivering at that moment. A reader
// that leaves its line to another thread goes on reading only while fewer than MAX_PENDING events (and
// MAX_PENDING_BYTES of text) wait for delivery; else it waits until the listener has taken half of them, so
// a shell that writes faster than its listener takes lines waits on its full pipe. Every standard error line
// a command writes comes before the events of its status (the next command, or STOPPED), however far the
// listener is behind.
// When the shell ends in the middle of a batch (exit, exec, a signal), the batch ends with STOPPED and the
// shell's exit status (-1 when unknown), after every standard error line the shell wrote (awaited up to a
// second, for its exit and for the end of that stream, which a background command may hold open). Later
// batches end at once with STOPPED "-1", as do batches after close(). close() drops the events not yet
// delivered.
//
// Commands that read standard input consume the status echo that follows them, and the batch then waits
// for them. A standard output line that begins with the status marker and a decimal number ends the
// command, as the shell's own status line does. The status echo starts a line of its own, so output without
// a final line end still ends as a line; an empty standard output line ended by a line feed is therefore
// delivered only once the next line shows that it is not the echo's.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kavro/util/ProcessEvent.h"
#include "kavro/util/ProcessListener.h"

namespace kavro::xml {
class XMLNode;
}

namespace kavro::util {

class ShellProcess {
  public:
    // Starts the shell of this operating system; on failure the listener gets LINE_READ with
    // "Unable to initialize shell process.".
    explicit ShellProcess(ProcessListener* listener);
    // Starts the given shell program instead (tests).
    ShellProcess(ProcessListener* listener, const std::string& shell);
    ~ShellProcess();
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    bool isRunning() const { return running.load(); }

    // A batch of "cd " + directory (when given; quoted for the shell when it holds other characters than
    // letters, digits and "_./+-") followed by the command; nothing when the command is absent.
    void execute(const std::optional<std::string>& command, const std::optional<std::string>& directory);
    void execute(const std::vector<std::string>& list);
    // Starts a batch; ignored while one runs.
    void execute(const std::vector<std::string>& list, std::shared_ptr<kavro::xml::XMLNode> userData);
    // Ends the shell for good: sends "exit", waits a short while, then terminates the shell's process group.
    void close();

    std::shared_ptr<kavro::xml::XMLNode> getUserData() const;
    // "ShellProcess[pid=N]".
    std::string toString() const;

    // The shell program and status echo for an operating system name.
    static std::string getShell(std::string_view osName);
    static std::string getStatusEcho(std::string_view osName);
    // The status echo the runner sends after each command: for the shells other than cmd.exe, one that
    // starts its status line on a line of its own.
    static std::string getSentStatusEcho(std::string_view osName);
    // The directory as one word of the shell's command language.
    static std::string quoteDirectory(const std::string& directory);

    // The most events, and bytes of their texts, that wait for delivery before a reader stops reading (a
    // batch's STARTED, and the STOPPED of a shell that died, may come on top; a line longer than the bytes
    // is kept whole).
    static constexpr size_t MAX_PENDING = 1024;
    static constexpr size_t MAX_PENDING_BYTES = size_t{1} << 20;
    // For tests: the events read but not yet delivered, and the reader threads waiting for the listener to
    // take some of them.
    size_t getPendingEvents() const;
    int getWaitingReaders() const;

  private:
    class StreamReader;

    void start(const std::string& shell);
    // A line of one stream, ended by a line feed or a carriage return, taken up to byte position taken of
    // the stream.
    void handleLine(std::string line, bool fromStdout, bool endedByCarriageReturn, uint64_t taken);
    // The standard error reader's progress: a read begins, a read gave count bytes, the bytes up to taken
    // are handled (lines or the start of one).
    void errorReadBegins();
    void errorReadEnded(size_t count);
    void errorTaken(uint64_t taken);
    // Waits (lock held on entry and return) until the standard error reader has handled every byte the
    // shell had written to it so far; for a shell that has ended (streamEnd given), until the reader's end
    // of stream, or until streamEnd and then for the bytes written so far. close() ends the wait at once.
    void waitForErrorLines(std::unique_lock<std::mutex>& guard,
                           std::optional<std::chrono::steady_clock::time_point> streamEnd = std::nullopt);
    void handleEnd(bool fromStdout);
    // The one end of every batch that ran (lock held, the standard error lines before it awaited): the
    // rest of the batch is dropped, a held empty line delivered, and STOPPED with the status queued.
    void endBatch(int status);
    bool writeLine(const std::string& line);
    void deliver(int32_t id, const std::string& data);
    void queue(int32_t id, std::string data);
    // Delivers the pending events in order, unless another thread is delivering them; a reader then waits
    // while the pending events are at their bound.
    void deliverPending(bool fromReader = false);
    bool pendingFull() const;
    void reap(int64_t waitMs);
    bool isReaped();
    void signalShell(int signal);
    void stopReaders();

    ProcessListener* listener;
    std::string statusEcho;
    const bool echoStartsLine;
    // Guards commands, userData, the writer, the shell's state, the pending events and the standard error
    // reader's progress; never held while the listener runs.
    mutable std::mutex lock;
    // Signals room in the pending events, the end of a delivery, the standard error reader's progress and
    // close() (with lock).
    std::condition_variable changed;
    std::deque<std::string> commands;
    bool echoSent = false;       // the batch's first echo is written: its lines count
    bool heldEmptyLine = false;  // an empty standard output line waits for the next one
    std::deque<std::pair<int32_t, std::string>> pending;  // events not yet delivered, in order
    size_t pendingBytes = 0;                              // the bytes of their texts
    std::thread::id deliverer;                            // the thread delivering them, if any
    int deliveryDepth = 0;                                // its nested deliveries (a listener's execute)
    int waitingReaders = 0;                               // readers waiting for room
    bool errorReading = false;                            // the standard error reader is in a read
    bool errorEnded = false;                              // ... has ended
    uint64_t errorRead = 0;                               // ... bytes it has read
    uint64_t errorHandled = 0;                            // ... bytes it has handled
    bool statusWaiting = false;                           // the status line waits for those
    std::shared_ptr<kavro::xml::XMLNode> userData;
    std::atomic<bool> running{false};
    bool shellAlive = false;
    bool closed = false;
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    pid_t pid = -1;
    // Guards reaped and exitStatus; never held while waiting for lock.
    std::mutex reapLock;
    bool reaped = true;
    int exitStatus = -1;
    std::thread stdoutReader;
    std::thread stderrReader;
};

}  // namespace kavro::util
