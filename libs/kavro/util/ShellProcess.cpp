#include "kavro/util/ShellProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "kavro/util/Debugger.h"
#include "kavro/util/Decimal.h"

extern char** environ;

namespace kavro::util {

namespace {

constexpr const char* STATUS_PREFIX = "SHELL_EXIT_CODE:";
constexpr size_t READ_BLOCK = 65536;

std::string osName() {
    utsname name{};
    if (uname(&name) != 0) return "Linux";
    return name.sysname;
}

// Writes to a shell that has gone must fail with EPIPE, not end the whole process.
void ignoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::system_error lastError(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

// How long the end of a shell that ended by itself waits for its exit status and its last standard error
// lines.
constexpr std::chrono::milliseconds END_WAIT{1000};

}  // namespace

// Reads one stream of the shell line by line (LF, CR LF or a lone CR end a line; a last line without an end
// counts too) and hands each line to the runner. Ends at the end of the stream, or when woken after the
// shell was reaped (reading what is left first), so a background command that keeps the stream open cannot
// hold it.
class ShellProcess::StreamReader {
  public:
    static void run(ShellProcess* owner, int fd, int wakeFd, bool fromStdout) {
        Debugger::println("StreamReader thread started.", Debugger::DEBUG);
        std::string line;
        bool afterCarriageReturn = false;
        std::vector<char> buffer(READ_BLOCK);
        uint64_t position = 0;  // bytes of the stream read before the current block
        bool woken = false;
        int drains = 0;  // reads after the wake-up, bounded against a writer that never stops
        while (true) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            const int ready = ::poll(fds, woken ? 1 : 2, woken ? 0 : -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                Debugger::printStackTrace(lastError("poll"));
                break;
            }
            if (!woken && (fds[1].revents & (POLLIN | POLLHUP)) != 0) woken = true;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                if (woken && ready == 0) break;  // nothing left to drain
                continue;
            }
            if (!fromStdout) owner->errorReadBegins();
            const ssize_t count = ::read(fd, buffer.data(), buffer.size());
            if (!fromStdout) owner->errorReadEnded(count > 0 ? static_cast<size_t>(count) : 0);
            if (count < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                Debugger::printStackTrace(lastError("read"));
                break;
            }
            if (count == 0 || (woken && ++drains > 64)) break;
            for (ssize_t i = 0; i < count; ++i) {
                const char c = buffer[static_cast<size_t>(i)];
                if (c == '\n' && afterCarriageReturn) {
                    afterCarriageReturn = false;
                    continue;
                }
                afterCarriageReturn = c == '\r';
                if (c == '\n' || c == '\r') {
                    owner->handleLine(std::move(line), fromStdout, afterCarriageReturn,
                                      position + static_cast<uint64_t>(i) + 1);
                    line.clear();
                } else {
                    line += c;
                }
            }
            position += static_cast<uint64_t>(count);
            if (!fromStdout) owner->errorTaken(position);
        }
        if (!line.empty()) owner->handleLine(std::move(line), fromStdout, false, position);
        owner->handleEnd(fromStdout);
        Debugger::println("StreamReader thread stopped.", Debugger::DEBUG);
    }
};

ShellProcess::ShellProcess(ProcessListener* listener) : ShellProcess(listener, getShell(osName())) {}

ShellProcess::ShellProcess(ProcessListener* listener, const std::string& shell)
    : listener(listener),
      statusEcho(getSentStatusEcho(osName())),
      echoStartsLine(statusEcho != getStatusEcho(osName())) {
    ignoreSigpipe();
    try {
        start(shell);
    } catch (const std::exception& failure) {
        Debugger::printStackTrace(failure);
        stopReaders();
        closeFd(stdinFd);
        closeFd(stdoutFd);
        closeFd(stderrFd);
        deliver(ProcessEvent::LINE_READ, "Unable to initialize shell process.");
    }
}

ShellProcess::~ShellProcess() {
    close();
    stopReaders();
    closeFd(stdoutFd);
    closeFd(stderrFd);
    closeFd(wakeRead);
    closeFd(wakeWrite);
}

void ShellProcess::start(const std::string& shell) {
    int input[2] = {-1, -1}, output[2] = {-1, -1}, errors[2] = {-1, -1}, wake[2] = {-1, -1};
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0 ||
        pipe2(wake, O_CLOEXEC) != 0) {
        const auto failure = lastError("pipe2");
        for (int fd : {input[0], input[1], output[0], output[1], errors[0], errors[1], wake[0], wake[1]}) {
            if (fd >= 0) ::close(fd);
        }
        throw failure;
    }
    stdinFd = input[1];
    stdoutFd = output[0];
    stderrFd = errors[0];
    wakeRead = wake[0];
    wakeWrite = wake[1];

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    // No descriptor of this process (sockets, logs) leaks into the shell and the commands it runs.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The shell leads its own process group, so that ending it also ends the commands it runs; it starts
    // with the default SIGPIPE action although this process ignores the signal.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char> program(shell.begin(), shell.end());
    program.push_back('\0');
    char* argv[] = {program.data(), nullptr};
    const int result = posix_spawn(&pid, program.data(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    if (result != 0) {
        pid = -1;
        throw std::system_error(result, std::generic_category(), "posix_spawn " + shell);
    }
    reaped = false;
    shellAlive = true;
    stdoutReader = std::thread(&StreamReader::run, this, stdoutFd, wakeRead, true);
    stderrReader = std::thread(&StreamReader::run, this, stderrFd, wakeRead, false);
}

void ShellProcess::execute(const std::optional<std::string>& command,
                           const std::optional<std::string>& directory) {
    if (!command) return;
    std::vector<std::string> list;
    if (directory) list.push_back("cd " + quoteDirectory(*directory));
    list.push_back(*command);
    execute(list, nullptr);
}

void ShellProcess::execute(const std::vector<std::string>& list) {
    execute(list, nullptr);
}

void ShellProcess::execute(const std::vector<std::string>& list, std::shared_ptr<kavro::xml::XMLNode> data) {
    {
        std::lock_guard guard(lock);
        if (running.load()) return;
        running = true;
        // Lines read before the batch's first echo is written belong to no batch.
        echoSent = false;
        heldEmptyLine = false;
        userData = std::move(data);
        queue(ProcessEvent::STARTED, "");
    }
    deliverPending();
    {
        std::lock_guard guard(lock);
        if (!running.load()) return;  // the listener closed the runner
        if (shellAlive && !closed) {
            for (const auto& command : list) {
                commands.push_back(command);
                commands.push_back(statusEcho);
            }
            echoSent = true;
            writeLine("echo SHELL_EXIT_CODE:0");
            return;
        }
        // No shell to run the batch: it ends at once instead of waiting for an answer that never comes.
        running = false;
        queue(ProcessEvent::STOPPED, "-1");
    }
    deliverPending();
}

void ShellProcess::handleLine(std::string line, bool fromStdout, bool endedByCarriageReturn, uint64_t taken) {
    {
        std::unique_lock guard(lock);
        if (!fromStdout) {
            errorHandled = taken;
            if (statusWaiting) changed.notify_all();
        }
        if (!running.load() || !echoSent) return;
        // The status is a decimal integer; anything else after the marker is output.
        const std::optional<int32_t> status =
            fromStdout && line.starts_with(STATUS_PREFIX)
                ? kavro::util::Decimal::parseInt(std::string_view(line).substr(std::strlen(STATUS_PREFIX)))
                : std::nullopt;
        const bool isStatus = status.has_value();
        if (isStatus) {
            // What the command wrote to standard error goes before what its status starts.
            waitForErrorLines(guard);
            if (!running.load() || closed) return;
        }
        bool hold = false;
        if (fromStdout && echoStartsLine) {
            // The status echo starts with a line feed of its own, so the empty line just before a status line
            // is the echo's when a line feed ended it (after a lone carriage return the echo's line feed only
            // completes a CR LF); any other empty line is output, known as such once the next line arrives.
            if (heldEmptyLine && !isStatus) queue(ProcessEvent::LINE_READ, std::string());
            hold = !isStatus && line.empty() && !endedByCarriageReturn;
            heldEmptyLine = hold;
        }
        if (!isStatus) {
            if (!hold) queue(ProcessEvent::LINE_READ, std::move(line));
        } else if (commands.empty() || *status != 0) {
            endBatch(*status);
        } else {
            std::string command = std::move(commands.front());
            commands.pop_front();
            std::string echo;
            if (!commands.empty()) {
                echo = std::move(commands.front());
                commands.pop_front();
            }
            writeLine(command);
            writeLine(echo);
            queue(ProcessEvent::LINE_READ, std::move(command) + "\n");
        }
    }
    deliverPending(true);
}

void ShellProcess::errorReadBegins() {
    std::lock_guard guard(lock);
    errorReading = true;
}

void ShellProcess::errorReadEnded(size_t count) {
    std::lock_guard guard(lock);
    errorReading = false;
    errorRead += count;
    if (statusWaiting) changed.notify_all();
}

void ShellProcess::errorTaken(uint64_t taken) {
    std::lock_guard guard(lock);
    errorHandled = taken;
    if (statusWaiting) changed.notify_all();
}

void ShellProcess::waitForErrorLines(std::unique_lock<std::mutex>& guard,
                                     std::optional<std::chrono::steady_clock::time_point> streamEnd) {
    if (stderrFd < 0) return;
    // A shell that has ended has written all it will: its last line may lack a line end, so the reader's end
    // of stream is waited for, unless a command left in the background holds the stream open.
    if (streamEnd && changed.wait_until(guard, *streamEnd, [&] { return closed || errorEnded; })) return;
    statusWaiting = true;
    // Bytes in the pipe are counted once no read is under way, so none is between the pipe and the count.
    changed.wait(guard, [&] { return closed || errorEnded || !errorReading; });
    int unread = 0;
    if (!closed && !errorEnded && ::ioctl(stderrFd, FIONREAD, &unread) != 0) unread = 0;
    const uint64_t written = errorRead + static_cast<uint64_t>(std::max(unread, 0));
    changed.wait(guard, [&] { return closed || errorEnded || errorHandled >= written; });
    statusWaiting = false;
}

void ShellProcess::handleEnd(bool fromStdout) {
    if (!fromStdout) {
        std::lock_guard guard(lock);
        errorEnded = true;
        changed.notify_all();
        return;
    }
    {
        std::lock_guard guard(lock);
        shellAlive = false;
        if (!running.load()) return;
    }
    // The shell ended in the middle of a batch: no status line will come. The batch stays running while its
    // exit status and its last standard error lines are awaited, so that those lines still count.
    const auto deadline = std::chrono::steady_clock::now() + END_WAIT;
    reap(END_WAIT.count());
    int status = -1;
    {
        std::lock_guard reapGuard(reapLock);
        if (reaped) status = exitStatus;
    }
    {
        std::unique_lock guard(lock);
        waitForErrorLines(guard, deadline);
        if (!running.load() || closed) return;
        endBatch(status);
    }
    deliverPending();
}

void ShellProcess::endBatch(int status) {
    commands.clear();
    running = false;
    if (heldEmptyLine) queue(ProcessEvent::LINE_READ, std::string());
    heldEmptyLine = false;
    queue(ProcessEvent::STOPPED, std::to_string(status));
}

bool ShellProcess::writeLine(const std::string& line) {
    if (stdinFd < 0) return false;
    const std::string text = line + "\n";
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(stdinFd, text.data() + written, text.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            // The shell is gone; the end of its output stream ends the batch.
            Debugger::printStackTrace(lastError("write"));
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

void ShellProcess::deliver(int32_t id, const std::string& data) {
    if (listener != nullptr) listener->handleProcessEvent(ProcessEvent(id, data, this));
}

void ShellProcess::queue(int32_t id, std::string data) {
    pendingBytes += data.size();
    pending.emplace_back(id, std::move(data));
}

bool ShellProcess::pendingFull() const {
    // Two readers may each add one event once the other waits.
    return pending.size() + 1 >= MAX_PENDING || pendingBytes >= MAX_PENDING_BYTES;
}

void ShellProcess::deliverPending(bool fromReader) {
    std::unique_lock guard(lock);
    const auto self = std::this_thread::get_id();
    if (deliverer != std::thread::id() && deliverer != self) {
        // Another thread is delivering: it takes these events too, in their order. A reader reads on only
        // while they are below their bound, so that the shell, not this process, holds what the listener
        // has not taken yet.
        if (fromReader && pendingFull()) {
            ++waitingReaders;
            changed.wait(guard, [&] {
                return closed || deliverer == std::thread::id() ||
                       (pending.size() <= MAX_PENDING / 2 && pendingBytes <= MAX_PENDING_BYTES / 2);
            });
            --waitingReaders;
        }
        return;
    }
    deliverer = self;
    ++deliveryDepth;
    auto done = [&] {
        if (--deliveryDepth == 0) {
            deliverer = std::thread::id();
            if (waitingReaders > 0) changed.notify_all();
        }
    };
    while (!pending.empty()) {
        const auto [id, data] = std::move(pending.front());
        pending.pop_front();
        pendingBytes -= data.size();
        if (waitingReaders > 0 && pending.size() <= MAX_PENDING / 2 && pendingBytes <= MAX_PENDING_BYTES / 2)
            changed.notify_all();
        guard.unlock();
        try {
            deliver(id, data);
        } catch (...) {
            guard.lock();
            done();
            throw;
        }
        guard.lock();
    }
    done();
}

// Collects the shell's exit status, waiting up to waitMs for it to end.
void ShellProcess::reap(int64_t waitMs) {
    std::lock_guard guard(reapLock);
    if (reaped || pid < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (true) {
        int status = 0;
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        if (result == pid) {
            reaped = true;
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return;
        }
        if (result < 0 && errno != EINTR) {
            reaped = true;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ShellProcess::isReaped() {
    std::lock_guard guard(reapLock);
    return reaped || pid < 0;
}

void ShellProcess::signalShell(int signal) {
    std::lock_guard guard(reapLock);
    // Never signal once reaped: the number may belong to another process by now.
    if (!reaped && pid > 0) ::kill(-pid, signal);
}

void ShellProcess::close() {
    running = false;
    {
        std::lock_guard guard(lock);
        if (closed) return;
        closed = true;
        // What the listener has not taken yet is dropped; readers waiting for room or progress go on.
        pending.clear();
        pendingBytes = 0;
        changed.notify_all();
        if (stdinFd >= 0) {
            writeLine("exit");
            closeFd(stdinFd);
        }
    }
    // A command that is still running (or waits for input) keeps the shell from reading "exit": after a
    // short wait the shell's process group is asked to end, then made to.
    reap(2000);
    if (!isReaped()) {
        signalShell(SIGTERM);
        reap(1000);
    }
    if (!isReaped()) {
        signalShell(SIGKILL);
        reap(5000);
    }
    // Wake the readers: they read what is left and stop even if a background command holds a stream open.
    if (wakeWrite >= 0) {
        const char byte = 1;
        while (::write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    // A reader that closes the runner from inside a delivery cannot join itself; the destructor joins it.
    const auto self = std::this_thread::get_id();
    if (stdoutReader.get_id() == self || stderrReader.get_id() == self) return;
    if (stdoutReader.joinable()) stdoutReader.join();
    if (stderrReader.joinable()) stderrReader.join();
}

void ShellProcess::stopReaders() {
    if (wakeWrite >= 0) {
        const char byte = 1;
        while (::write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    // A reader that closed the runner from inside its listener is left to end on its own; the destructor
    // is never called on a reader thread.
    if (stdoutReader.joinable()) stdoutReader.join();
    if (stderrReader.joinable()) stderrReader.join();
}

std::shared_ptr<kavro::xml::XMLNode> ShellProcess::getUserData() const {
    std::lock_guard guard(lock);
    return userData;
}

size_t ShellProcess::getPendingEvents() const {
    std::lock_guard guard(lock);
    return pending.size();
}

int ShellProcess::getWaitingReaders() const {
    std::lock_guard guard(lock);
    return waitingReaders;
}

std::string ShellProcess::toString() const {
    return "ShellProcess[pid=" + std::to_string(pid) + "]";
}

std::string ShellProcess::getShell(std::string_view name) {
    return name.find("Windows") != std::string_view::npos ? "cmd.exe" : "/bin/bash";
}

std::string ShellProcess::getStatusEcho(std::string_view name) {
    return name.find("Windows") != std::string_view::npos ? "echo SHELL_EXIT_CODE:%errorlevel%"
                                                          : "echo SHELL_EXIT_CODE:$?";
}

std::string ShellProcess::getSentStatusEcho(std::string_view name) {
    // The same status line, on a line of its own even after output without a final line end.
    if (name.find("Windows") != std::string_view::npos) return getStatusEcho(name);
    return "printf '\\nSHELL_EXIT_CODE:%s\\n' \"$?\"";
}

std::string ShellProcess::quoteDirectory(const std::string& directory) {
    bool plain = !directory.empty();
    for (char c : directory) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '.' || c == '/' || c == '+' || c == '-';
        if (!safe) plain = false;
    }
    // A leading "-" would be read as an option of cd.
    const std::string guard = !directory.empty() && directory.front() == '-' ? "-- " : "";
    if (plain) return guard + directory;
    std::string quoted = guard + "'";
    for (char c : directory) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace kavro::util
