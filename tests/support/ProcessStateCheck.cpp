#include "ProcessStateCheck.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kavro/net/Socket.h"
#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"

extern char** environ;

namespace teststate {

namespace {

using kavro::util::Debugger;

// The identity of an open descriptor: what it points at, or none when closed.
std::string descriptorIdentity(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return "closed";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

struct Snapshot {
    int32_t debugLevel = 0;
    const void* outputStream = nullptr;
    std::string basePath;
    bool packed = false;
    bool clockIsReal = true;
    int32_t blockSize = 0;
    std::vector<std::string> environment;
    std::string workingDirectory;
    mode_t fileModeMask = 0;
    rlim_t openFileLimit = 0;
    std::string standardOutput;
    std::string standardError;

    static Snapshot take() {
        Snapshot s;
        s.debugLevel = Debugger::getDebugLevel();
        s.outputStream = Debugger::getOutputStream();
        s.basePath = Debugger::getBasePath();
        s.packed = Debugger::isPacked();
        // A source set by a test stops or moves the clock; the real one is within a minute of the system's.
        const int64_t system = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
        s.clockIsReal = std::llabs(kavro::util::Clock::currentTimeMillis() - system) < 60'000;
        s.blockSize = kavro::net::Socket::getBlockSize();
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            s.environment.emplace_back(*entry);
        std::sort(s.environment.begin(), s.environment.end());
        std::error_code ignored;
        s.workingDirectory = std::filesystem::current_path(ignored).string();
        s.fileModeMask = ::umask(0);
        ::umask(s.fileModeMask);
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) s.openFileLimit = limit.rlim_cur;
        s.standardOutput = descriptorIdentity(STDOUT_FILENO);
        s.standardError = descriptorIdentity(STDERR_FILENO);
        return s;
    }
};

// The differences between two snapshots, one line each.
std::string differences(const Snapshot& before, const Snapshot& after) {
    std::string text;
    auto note = [&text](bool same, const std::string& what, const std::string& was, const std::string& is) {
        if (!same) text += "  " + what + ": " + is + " (was " + was + ")\n";
    };
    note(before.debugLevel == after.debugLevel, "diagnostic level", std::to_string(before.debugLevel),
         std::to_string(after.debugLevel));
    note(before.outputStream == after.outputStream, "diagnostic output stream",
         before.outputStream == nullptr ? "standard output" : "a file",
         after.outputStream == nullptr ? "standard output" : "another file");
    note(before.basePath == after.basePath, "base path", "\"" + before.basePath + "\"",
         "\"" + after.basePath + "\"");
    note(before.packed == after.packed, "packed flag", before.packed ? "on" : "off",
         after.packed ? "on" : "off");
    note(before.clockIsReal == after.clockIsReal, "library clock", before.clockIsReal ? "real" : "replaced",
         after.clockIsReal ? "real" : "replaced");
    note(before.blockSize == after.blockSize, "socket block size", std::to_string(before.blockSize),
         std::to_string(after.blockSize));
    if (before.environment != after.environment) {
        std::vector<std::string> gone;
        std::vector<std::string> added;
        std::set_difference(before.environment.begin(), before.environment.end(), after.environment.begin(),
                            after.environment.end(), std::back_inserter(gone));
        std::set_difference(after.environment.begin(), after.environment.end(), before.environment.begin(),
                            before.environment.end(), std::back_inserter(added));
        for (const auto& entry : gone) text += "  environment: lost " + entry + "\n";
        for (const auto& entry : added) text += "  environment: gained " + entry + "\n";
    }
    note(before.workingDirectory == after.workingDirectory, "working directory", before.workingDirectory,
         after.workingDirectory);
    note(before.fileModeMask == after.fileModeMask, "file mode mask", std::to_string(before.fileModeMask),
         std::to_string(after.fileModeMask));
    note(before.openFileLimit == after.openFileLimit, "open-file limit", std::to_string(before.openFileLimit),
         std::to_string(after.openFileLimit));
    note(before.standardOutput == after.standardOutput, "standard output", before.standardOutput,
         after.standardOutput);
    note(before.standardError == after.standardError, "standard error", before.standardError,
         after.standardError);
    return text;
}

class Check : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override { before = Snapshot::take(); }
    // Runs before the result printer (listeners end in reverse order), so the failure shows on the test.
    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::string changed = differences(before, Snapshot::take());
        if (!changed.empty()) ADD_FAILURE() << "the test left process-wide state changed:\n" << changed;
    }

  private:
    Snapshot before;
};

}  // namespace

void installProcessStateCheck() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Check);
}

}  // namespace teststate
