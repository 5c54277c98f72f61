/*
 * Runs a server as a child process and observes it through signals, waitpid, /proc and its output
 * file. start picks a port, launch forks and executes, and start then polls until the port accepts
 * a connection. The child's pid and the owned flag steer the rest: an owned child is killed and
 * reaped here, an attached one is only watched. isRunning does more than ask, since it reaps an
 * ended child, records how it ended and forgets the pid.
 */
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace systest {

ServerProcess::ServerProcess(std::string executable, std::string dataFolder, std::string outputFile)
    : executable(std::move(executable)),
      dataFolder(std::move(dataFolder)),
      outputFile(std::move(outputFile)) {}

ServerProcess::~ServerProcess() {
    kill();
}

void ServerProcess::setEnvironment(const std::string& name, const std::string& value) {
    // A name is kept once, so setting it again replaces the value that the next launch passes on.
    for (auto& [key, current] : environment) {
        if (key == name) {
            current = value;
            return;
        }
    }
    environment.emplace_back(name, value);
}

bool ServerProcess::launch(const std::vector<std::string>& arguments) {
    // Everything the child needs is built before fork: after it only async-signal-safe calls are made.
    std::vector<std::string> variables;
    // Inherited variables are copied except those set on this object, so the child never sees an
    // inherited value beside its replacement.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string key = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [name, value] : environment) replaced = replaced || name == key;
        if (!replaced) variables.push_back(text);
    }
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers refer to the strings' own storage, so variables must not grow or change after
    // this; the same holds for words and argv below.
    for (auto& text : variables) envp.push_back(text.data());
    envp.push_back(nullptr);

    // With a wrapper, its first word becomes argv[0] and the program executed. execve does not
    // search PATH, so that word has to be a path.
    std::vector<std::string> words = wrapper;
    words.push_back(executable);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Taken before the fork, so the child can compare it with its actual parent.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no death signal would ever
        // come; a changed parent id reveals that.
        if (::getppid() != parent) ::_exit(126);
        // Opened before chdir, so a relative path counts from the caller's folder. Appending keeps
        // the output of earlier starts.
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(out);
        }
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        // The codes 125, 126 and 127 show in exitDescription which step before the server's own
        // code failed: the folder, the parent check or the exec.
        if (::chdir(dataFolder.c_str()) != 0) ::_exit(125);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    child = pid;
    owned = true;
    // Drops the description of the previous child, so that exitDescription speaks of this one.
    ended.clear();
    return true;
}

bool ServerProcess::start(const std::vector<std::string>& arguments, int timeoutMs) {
    // Looks only at variables set on this object. A platform inherited from the caller's
    // environment is therefore replaced by offscreen, while one set through setEnvironment stays.
    if (std::find_if(environment.begin(), environment.end(),
                     [](const auto& e) { return e.first == "QT_QPA_PLATFORM"; }) == environment.end()) {
        setEnvironment("QT_QPA_PLATFORM", "offscreen");
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Ends the child of an earlier start or attempt before its pid is overwritten by launch.
        kill();
        listenPort = freePort();
        std::vector<std::string> all{"-port", std::to_string(listenPort)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        if (!launch(all)) return false;
        // The limit counts for each attempt, so three attempts that never accept take about 90
        // seconds with the default of 30000.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            // A child that has ended will not accept any more, so the rest of the time is not
            // waited out.
            if (!isRunning()) return false;
            // Each probe is a real TCP connection, opened and closed at once, which the server
            // sees as a client that sends nothing.
            if (accepts(listenPort)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    kill();
    return false;
}

void ServerProcess::attach(pid_t pid, int port) {
    // A child started earlier is ended first, as its pid would otherwise be lost. With owned
    // false, kill and the destructor leave the attached process alone.
    kill();
    child = pid;
    owned = false;
    listenPort = port;
}

void ServerProcess::kill() {
    // The blocking waitpid after SIGKILL leaves no zombie behind. For an attached process only the
    // pid is forgotten.
    if (child > 0 && owned) {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    child = -1;
    owned = false;
}

bool ServerProcess::signal(int number) {
    // isRunning may reap the child and reset the pid to -1, so it has to come before the pid is
    // used; a signal to -1 would reach every process the caller may signal.
    if (child <= 0 || !isRunning()) return false;
    return ::kill(child, number) == 0;
}

bool ServerProcess::waitForExit(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls through isRunning, which also does the reaping; the state is checked before the
    // deadline, so a limit of 0 still gives one look.
    while (isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ServerProcess::isRunning() {
    if (child <= 0) return false;
    // An attached process need not be our child, so waitpid cannot be relied on; signal 0 delivers
    // nothing and only tests whether the pid can be signalled.
    if (!owned) return ::kill(child, 0) == 0;
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    // With WNOHANG, 0 means that the child exists and has not ended.
    if (done == 0) return true;
    if (WIFEXITED(status))
        ended = "exit status " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        ended = std::string("signal ") + strsignal(WTERMSIG(status));
    // Once reaped, the pid may be given to another process, so it must not be signalled or read
    // from /proc again.
    child = -1;
    owned = false;
    return false;
}

namespace {

// The processor time in a /proc stat file, and the command name between its parentheses.
std::optional<double> readCpuSeconds(const std::string& path, std::string* name = nullptr) {
    std::ifstream stat(path);
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The command name may hold blanks; the fields after it start behind its closing parenthesis.
    const size_t open = line.find('(');
    // The last parenthesis is searched because the name may hold one itself: in "42 (a) b) S" the
    // name is "a) b".
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    if (name) *name = line.substr(open + 1, close - open - 1);
    // Skips the parenthesis and the blank after it, so the first field read is the third of the
    // line, the state.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Counting starts at 3 to match the numbering of proc(5), where 14 is user time and 15 system
    // time, both in clock ticks.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    // With 100 ticks per second, 250 user and 50 system ticks give 3.0 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

std::vector<ServerProcess::ThreadUsage> ServerProcess::threadUsage() const {
    std::vector<ThreadUsage> threads;
    if (child <= 0) return threads;
    std::error_code error;
    const std::string base = "/proc/" + std::to_string(child) + "/task";
    // With the error code, a process that is already gone gives an empty list instead of an
    // exception when the folder is opened.
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        ThreadUsage thread;
        thread.tid = std::atoi(entry.path().filename().c_str());
        // A thread may end between the listing and this read; it is then left out.
        if (auto seconds = readCpuSeconds(entry.path().string() + "/stat", &thread.name)) {
            thread.cpuSeconds = *seconds;
            threads.push_back(thread);
        }
    }
    return threads;
}

std::optional<ServerProcess::Usage> ServerProcess::usage() const {
    if (child <= 0) return std::nullopt;
    const auto seconds = readCpuSeconds("/proc/" + std::to_string(child) + "/stat");
    if (!seconds) return std::nullopt;
    std::string line;
    Usage result;
    result.cpuSeconds = *seconds;
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    while (std::getline(status, line)) {
        // Both labels are six characters long. stoll skips the blanks and stops before the unit,
        // so "VmRSS:   2048 kB" gives 2048; a missing line leaves the field at 0.
        if (line.rfind("VmRSS:", 0) == 0) result.rssKiB = std::stoll(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) result.peakRssKiB = std::stoll(line.substr(6));
    }
    return result;
}

std::string ServerProcess::output() const {
    std::ifstream in(outputFile);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int ServerProcess::freePort() {
    // The server binds all addresses, IPv6 and IPv4; a port free on the dual-stack wildcard is free for it.
    for (int family : {AF_INET6, AF_INET}) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // On a host without IPv6 the loop goes on to an IPv4 socket.
        if (fd < 0) continue;
        int port = 0;
        if (family == AF_INET6) {
            int off = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            // The port stays 0 in the address, which makes bind choose a free one; getsockname
            // then tells which.
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_any;
            socklen_t length = sizeof address;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                port = ntohs(address.sin6_port);
            }
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            socklen_t length = sizeof address;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                port = ntohs(address.sin_port);
            }
        }
        ::close(fd);
        // The socket is closed by now, so the port is free but not reserved, and another process
        // can take it before the server binds.
        if (port > 0) return port;
    }
    return 0;
}

bool ServerProcess::accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Only the IPv4 loopback is tried, so a server listening on IPv6 alone does not count as
    // accepting.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace systest
