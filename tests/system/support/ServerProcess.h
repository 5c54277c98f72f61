// ServerProcess: the real game server started as a child process in a data folder of the caller's, on a
// loopback port picked free, headless (QT_QPA_PLATFORM=offscreen) and with the administrator password set.
// Its standard output and error go to a file beside the data folder. The child is killed when this object
// ends, and also when the starting thread dies (parent-death signal), so no server outlives a test.
//
// Also reads the child's processor time and memory from /proc for the load figures.
//
// Owns the child process. Used by one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace systest {

class ServerProcess {
  public:
    struct Usage {
        double cpuSeconds = 0;   // user + system time of the whole process
        int64_t rssKiB = 0;      // resident memory now
        int64_t peakRssKiB = 0;  // highest resident memory so far
    };

    ServerProcess(std::string executable, std::string dataFolder, std::string outputFile);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // An environment variable for the child (applied at the next start).
    void setEnvironment(const std::string& name, const std::string& value);
    // A command the server is started under (its words, the server's path and arguments follow), such as a
    // tracer; empty: none. pid() is then the command's.
    void setWrapper(std::vector<std::string> words) { wrapper = std::move(words); }

    // Starts the server with "-port" on a free port plus the given arguments and waits until it accepts TCP
    // connections. Tries a few ports (another process may take the free one first). False when the server
    // does not come up; the reason is in the output file.
    bool start(const std::vector<std::string>& arguments = {}, int timeoutMs = 30000);

    // Connects to an already running server instead of starting one (usage reads then work by pid).
    void attach(pid_t pid, int port);

    // SIGKILL and reap. Nothing when not running.
    void kill();
    // Sends the signal to the child; false when it is not running.
    bool signal(int number);
    // Waits up to timeoutMs for the child to end (reaped, its exitDescription set); true when it ended.
    bool waitForExit(int timeoutMs);
    bool isRunning();
    // The exit status or signal description once the child has ended.
    std::string exitDescription() const { return ended; }

    int port() const { return listenPort; }
    pid_t pid() const { return child; }
    std::optional<Usage> usage() const;
    struct ThreadUsage {
        int tid = 0;
        std::string name;
        double cpuSeconds = 0;
    };
    // User + system time of each thread of the child, from /proc/<pid>/task.
    std::vector<ThreadUsage> threadUsage() const;
    std::string output() const;  // what the server wrote to its standard output and error

    // A loopback TCP port that nothing listens on at this moment.
    static int freePort();
    // True when a TCP connection to 127.0.0.1:port succeeds now.
    static bool accepts(int port);

  private:
    bool launch(const std::vector<std::string>& arguments);

    std::string executable;
    std::string dataFolder;
    std::string outputFile;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> wrapper;
    pid_t child = -1;
    bool owned = false;
    int listenPort = 0;
    std::string ended;
};

}  // namespace systest
