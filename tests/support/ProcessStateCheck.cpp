#include "ProcessStateCheck.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kavro/gfx/ImageManager.h"
#include "kavro/net/Socket.h"
#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/FileBatch.h"
#include "kavro/util/FileManager.h"
#include "kavro/util/Identifier.h"
#include "kavro/util/Random.h"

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

int64_t systemMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether the library clock is the system clock: a replaced source (stopped, moved by any amount) reads a
// time outside two readings of the system clock taken around it. Tried again when the system clock steps.
bool clockIsReal() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int64_t before = systemMillis();
        const int64_t library = kavro::util::Clock::currentTimeMillis();
        const int64_t after = systemMillis();
        if (before <= library && library <= after) return true;
    }
    return false;
}

// The file mode mask, read without setting it: umask() can only read it by changing it for a moment, and a
// file another thread creates meanwhile would get no mask.
std::string fileModeMask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        const size_t start = line.find_first_not_of(" \t", 6);
        return start == std::string::npos ? "" : line.substr(start);
    }
    return "unknown";
}

// The last identifier issued when it lies after the real clock's present second, as one issued while the
// clock was set ahead and not forgotten does (later identifiers would count on from it); else "none".
std::string identifierAhead() {
    const auto last = kavro::util::Identifier::getLastIssued();
    if (!last || last->size() < 3) return "none";
    const std::string prefix = last->substr(0, last->size() - 3);
    const std::time_t now = static_cast<std::time_t>(systemMillis() / 1000);
    std::tm fields{};
    localtime_r(&now, &fields);
    char text[64];
    const std::string present(text, std::strftime(text, sizeof text, "%Y%m%dT%H%M%SM", &fields));
    // Fixed-width digit fields: text order is time order, a longer year is later.
    const bool ahead = prefix.size() != present.size() ? prefix.size() > present.size() : prefix > present;
    return ahead ? *last : "none";
}

std::string renderSettings() {
    const auto settings = Debugger::getRenderSettings();
    return std::string("trace ") + (settings.trace ? "on" : "off") + " into \"" + settings.traceFile +
           "\", opengl " + (settings.opengl ? "on" : "off") + ", xrender " +
           (settings.xrender ? "on" : "off");
}

std::string replacedOrNot(bool replaced, const char* original) {
    return replaced ? "replaced" : original;
}

// Items of libraries that not every test program links, added by the programs that do.
std::vector<std::pair<std::string, std::function<std::string()>>>& addedItems() {
    static std::vector<std::pair<std::string, std::function<std::string()>>> items;
    return items;
}

struct Snapshot {
    // Every item but the environment: its name and its value as text.
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<std::string> environment;

    static Snapshot take() {
        Snapshot s;
        auto note = [&s](std::string name, std::string value) {
            s.items.emplace_back(std::move(name), std::move(value));
        };
        note("diagnostic level", std::to_string(Debugger::getDebugLevel()));
        note("diagnostic output stream",
             Debugger::getOutputStream() == nullptr
                 ? "standard output"
                 : "a file at " + std::to_string(reinterpret_cast<uintptr_t>(Debugger::getOutputStream())));
        note("base path", "\"" + Debugger::getBasePath() + "\"");
        note("packed flag", Debugger::isPacked() ? "on" : "off");
        note("rendering switches", renderSettings());
        note("library clock", clockIsReal() ? "real" : "replaced");
        note("random source", replacedOrNot(kavro::util::Random::getSource() != nullptr, "built-in"));
        note("identifier pause",
             replacedOrNot(kavro::util::Identifier::getPause() != nullptr, "the real sleep"));
        note("last identifier ahead of the clock", identifierAhead());
        note("cached images", std::to_string(kavro::gfx::ImageManager::getCacheSize()));
        note("image validator",
             replacedOrNot(kavro::gfx::ImageManager::getValidator() != nullptr, "accepts all"));
        note("file batch disk", replacedOrNot(kavro::util::FileBatch::hasDisk(), "the real calls"));
        note("file batch gate", kavro::util::FileBatch::hasGate() ? "set" : "none");
        note("file batch release gate", kavro::util::FileBatch::hasReleaseGate() ? "set" : "none");
        const auto [pagePrefix, hostPattern] = kavro::util::FileManager::getHostedService();
        note("hosted file service", "\"" + pagePrefix + "\" \"" + hostPattern + "\"");
        for (const auto& [name, read] : addedItems()) note(name, read());
        note("socket block size", std::to_string(kavro::net::Socket::getBlockSize()));
        std::error_code ignored;
        note("working directory", std::filesystem::current_path(ignored).string());
        note("file mode mask", fileModeMask());
        rlimit limit{};
        note("open-file limit",
             ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::to_string(limit.rlim_cur) : "unknown");
        note("standard output", descriptorIdentity(STDOUT_FILENO));
        note("standard error", descriptorIdentity(STDERR_FILENO));
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            s.environment.emplace_back(*entry);
        std::sort(s.environment.begin(), s.environment.end());
        return s;
    }
};

// The differences between two snapshots, one line each.
std::string differences(const Snapshot& before, const Snapshot& after) {
    std::string text;
    for (size_t i = 0; i < before.items.size() && i < after.items.size(); ++i) {
        const auto& [name, was] = before.items[i];
        const std::string& is = after.items[i].second;
        if (was != is) text += "  " + name + ": " + is + " (was " + was + ")\n";
    }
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
    return text;
}

class Check : public ::testing::EmptyTestEventListener {
  public:
    // Before SetUpTestSuite; compared after TearDownTestSuite.
    void OnTestSuiteStart(const ::testing::TestSuite&) override { beforeSuite = Snapshot::take(); }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
        const std::string changed = differences(beforeSuite, Snapshot::take());
        if (!changed.empty())
            ADD_FAILURE() << "the test suite " << suite.name() << " left process-wide state changed:\n"
                          << changed;
    }
    void OnTestStart(const ::testing::TestInfo&) override { beforeTest = Snapshot::take(); }
    // Runs before the result printer (listeners end in reverse order), so the failure shows on the test.
    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::string changed = differences(beforeTest, Snapshot::take());
        if (!changed.empty()) ADD_FAILURE() << "the test left process-wide state changed:\n" << changed;
    }

  private:
    Snapshot beforeSuite;
    Snapshot beforeTest;
};

}  // namespace

void addProcessStateItem(std::string name, std::function<std::string()> read) {
    addedItems().emplace_back(std::move(name), std::move(read));
}

void installProcessStateCheck() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Check);
}

}  // namespace teststate
