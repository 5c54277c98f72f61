// Store costs: start-up on generated data trees (time to "Database opened", heap and resident memory per
// account), login checks and look-ups against the account count, a highscore update on a full list,
// sustained hero saves with the sync on as the server makes them (one dispatcher, group commit), and what
// each sync call of a commit costs.
//
// Every data tree is generated once per account count in a temporary folder (removed at exit): per account
// userdata.xml, herodata.xml and confdata.xml in the four-level account folder, 500 accounts per day.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Database.h"
#include "GroupCommit.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/EventDispatcher.h"
#include "kavro/util/SecureHash.h"
#include "kavro/util/TimerEvent.h"
#include "kavro/util/TimerListener.h"
#include "kavro/xml/XMLNode.h"
#include "kavro/xml/XMLTree.h"

using kavro::util::Debugger;
using kavro::util::SecureHash;

namespace {

constexpr const char* VERSION = "Version 1.06 (140112)";
constexpr const char* SESSION = "20240305T090102M007";
const std::string DIGEST = *SecureHash::createHash(std::string("pw"));

std::string two(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

// The identifier of account i: 500 a day from 2020-01-01 on (28 days a month), one a second.
std::string accountID(int i) {
    int day = i / 500;
    int year = 2020 + day / (12 * 28);
    int month = 1 + day / 28 % 12;
    int dayOfMonth = 1 + day % 28;
    int second = i % 500;
    return std::to_string(year) + two(month) + two(dayOfMonth) + "T" + two(second / 3600) +
           two(second / 60 % 60) + two(second % 60) + "M000";
}

std::string userName(int i) {
    return i == 0 ? "admin" : "player" + std::to_string(i);
}
std::string heroName(int i) {
    return "Hero" + std::to_string(i);
}

void writeFile(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    if (::write(fd, text.data(), text.size()) < 0) std::perror(path.c_str());
    ::close(fd);
}

class DataTree {
  public:
    explicit DataTree(int accounts) : accounts(accounts) {
        folder = (std::filesystem::temp_directory_path() /
                  ("store-bench-" + std::to_string(::getpid()) + "-" + std::to_string(accounts)))
                     .string();
        std::filesystem::create_directories(folder + "/logs");
        std::filesystem::create_directories(folder + "/maps");
        for (int i = 0; i < accounts; ++i) {
            std::string id = accountID(i);
            std::string dir = folder + "/" + id.substr(0, 4) + "/" + id.substr(4, 2) + "/" + id.substr(6, 2) +
                              "/" + id.substr(8);
            std::filesystem::create_directories(dir);
            writeFile(dir + "/userdata.xml", "<user userid=\"" + id + "\" username=\"" + userName(i) +
                                                 "\" password=\"" + DIGEST +
                                                 "\" serial=\"ABCDEFGH\" lastlogin=\"1709629262000\"/>\n");
            writeFile(dir + "/herodata.xml",
                      "<hero name=\"" + heroName(i) +
                          "\" level=\"12\" gold=\"3400\">\n  <item id=\"sword\"/>\n  <item "
                          "id=\"shield\"/>\n</hero>\n");
            writeFile(dir + "/confdata.xml", "<conf sound=\"true\">\n  <score name=\"" + heroName(i) +
                                                 "\" value=\"" + std::to_string(i) +
                                                 "\" female=\"false\"/>\n</conf>\n");
        }
        // Written back before anything is measured, so saves do not wait for the generated tree's writeback.
        ::sync();
    }
    ~DataTree() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::unique_ptr<Database> open() const {
        Debugger::setBasePath(folder + "/");
        Database::Options options;
        options.adminPassword = std::string("bench");
        return std::make_unique<Database>(nullptr, std::vector<std::string>{}, options);
    }
    void clearLogs() const {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder + "/logs", ignored)) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
    const int accounts;
    std::string folder;
};

const DataTree& tree(int accounts) {
    static std::map<int, std::unique_ptr<DataTree>> trees;
    auto& slot = trees[accounts];
    if (!slot) slot = std::make_unique<DataTree>(accounts);
    return *slot;
}

long residentBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

void BM_StartUp(benchmark::State& state) {
    const DataTree& data = tree(static_cast<int>(state.range(0)));
    Debugger::setDebugLevel(Debugger::ERROR);
    // Warm the file cache and measure memory on a first, untimed start.
    malloc_trim(0);
    size_t heapBefore = mallinfo2().uordblks;
    long residentBefore = residentBytes();
    auto first = data.open();
    size_t heapAfter = mallinfo2().uordblks;
    long residentAfter = residentBytes();
    size_t records = first->getUserRecords().size();
    first.reset();
    for (auto _ : state) {
        auto store = data.open();  // the constructor returns right after "Database opened" and the ruler
        benchmark::DoNotOptimize(store.get());
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    data.clearLogs();
    state.counters["accounts"] = static_cast<double>(records);
    state.counters["heap_B_per_account"] =
        static_cast<double>(heapAfter - heapBefore) / static_cast<double>(records);
    state.counters["rss_B_per_account"] =
        static_cast<double>(residentAfter - residentBefore) / static_cast<double>(records);
}
BENCHMARK(BM_StartUp)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One store per account count, kept for the look-up benchmarks.
Database& store(int accounts) {
    static std::map<int, std::unique_ptr<Database>> stores;
    auto& slot = stores[accounts];
    if (!slot) {
        Debugger::setDebugLevel(Debugger::ERROR);
        slot = tree(accounts).open();
    }
    Debugger::setBasePath(tree(accounts).folder + "/");
    return *slot;
}

void BM_UserVerify(benchmark::State& state) {
    int accounts = static_cast<int>(state.range(0));
    Database& db = store(accounts);
    std::string proof = *SecureHash::createHash(DIGEST, std::string(SESSION));
    int i = 1;
    for (auto _ : state) {
        Database::Node record = db.UserVerify(userName(i), proof, std::string(SESSION), std::string(VERSION));
        benchmark::DoNotOptimize(record.get());
        i = i * 7919 % accounts;
        if (i == 0) i = 1;
    }
    tree(accounts).clearLogs();
}
BENCHMARK(BM_UserVerify)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_LookUps(benchmark::State& state) {
    int accounts = static_cast<int>(state.range(0));
    Database& db = store(accounts);
    std::vector<std::string> names, heroes, ids;
    for (int k = 0; k < 4096; ++k) {
        int i = 1 + (k * 7919) % (accounts - 1);
        names.push_back(userName(i));
        heroes.push_back(heroName(i));
        ids.push_back(accountID(i));
    }
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.findUserNodeByUsername(names[k]));
        benchmark::DoNotOptimize(db.findUserNodeByUserID(ids[k]));
        benchmark::DoNotOptimize(db.findUserNodeByHeroname(heroes[k]));
        benchmark::DoNotOptimize(db.findHeronameByUserID(ids[k]));
        k = (k + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_LookUps)->Arg(1000)->Arg(100000)->Unit(benchmark::kNanosecond);

// One look-up alone: 0 by user name, 1 by account id, 2 user by hero name; over 4096 keys spread across all
// accounts (bound by memory latency once the store outgrows the caches) or over 64 keys (the working set
// stays in the caches at every size, which shows the cost of the look-up itself).
void BM_LookUp(benchmark::State& state) {
    int accounts = static_cast<int>(state.range(1));
    Database& db = store(accounts);
    std::vector<std::optional<std::string>> keys;
    size_t spread = state.range(2) ? 4096 : 64;
    for (size_t k = 0; k < 4096; ++k) {
        int i = 1 + static_cast<int>((k % spread) * 7919 % static_cast<size_t>(accounts - 1));
        keys.push_back(state.range(0) == 0 ? userName(i) : state.range(0) == 1 ? accountID(i) : heroName(i));
    }
    size_t k = 0;
    for (auto _ : state) {
        const std::optional<std::string>& key = keys[k];
        Database::Node found = state.range(0) == 0   ? db.findUserNodeByUsername(key)
                               : state.range(0) == 1 ? db.findUserNodeByUserID(key)
                                                     : db.findUserNodeByHeroname(key);
        benchmark::DoNotOptimize(found.get());
        k = (k + 1) & 4095;
    }
}
BENCHMARK(BM_LookUp)
    ->ArgNames({"kind", "accounts", "spread"})
    ->ArgsProduct({{0, 1, 2}, {1000, 100000}, {0, 1}})
    ->Unit(benchmark::kNanosecond);

void BM_HighscoreAddFullList(benchmark::State& state) {
    Database& db = store(1000);
    Database::Node record = db.findUserNodeByUsername(std::string("player1"));
    for (int v = 0; v < Database::HIGHSCORES; ++v)
        db.HighscoreAdd(record, std::string("filler"), 1000 + v, false, false);
    // Above every value so far (also across repetitions, which share the store).
    static int value = 2000;
    size_t before = db.getScores().size();
    for (auto _ : state) {
        // Always inside the list: one insertion, the lowest entry drops out, "scores.xml" is rewritten.
        auto result = db.HighscoreAdd(record, std::string("new"), value, false, false);
        benchmark::DoNotOptimize(result);
        value += 1;
    }
    state.counters["entries"] = static_cast<double>(db.getScores().size());
    state.counters["entries_before"] = static_cast<double>(before);
}
BENCHMARK(BM_HighscoreAddFullList)->Unit(benchmark::kMicrosecond);

// A stream of hero saves through one dispatcher, as the sessions make them: each event saves one player's
// hero, and a player's next save is posted only when its previous one is answered, so `players` saves are in
// flight at any time. The store commits with the server's GroupCommit; each answered save is durable.
class SaveStream : public kavro::util::TimerListener {
  public:
    SaveStream(Database& db, int players) : db(db) {
        for (int i = 1; i <= players; ++i) {
            Database::Node record = db.findUserNodeByUsername(userName(i));
            records.push_back(record);
            heroes.push_back(db.findHeroNodeByUsername(userName(i)));
        }
    }

    // Runs count saves and waits for the last answer.
    void run(int64_t count) {
        dispatcher = std::make_unique<kavro::util::EventDispatcher>();
        pacer = std::make_unique<GroupCommit>(*dispatcher, db);
        target = count;
        posted = 0;
        answered = 0;
        for (size_t i = 0; i < records.size() && posted < target; ++i) post(static_cast<int32_t>(i));
        {
            std::unique_lock lock(guard);
            finished.wait(lock, [this] { return answered.load() >= target; });
        }
        dispatcher.reset();  // stopped and joined first: no commit event is left for the pacer
        pacer.reset();
    }

    void handleTimerEvent(const std::shared_ptr<const kavro::util::TimerEvent>& event) override {
        const int32_t i = event->getTicks();
        const std::string text = "<hero name=\"" + heroName(i + 1) + "\" level=\"12\" save=\"" +
                                 std::to_string(posted.load()) +
                                 "\" gold=\"3400\">\n  <item id=\"sword\"/>\n</hero>";
        kavro::xml::XMLTree document(text);
        db.HeroSave(records[static_cast<size_t>(i)], heroes[static_cast<size_t>(i)], &document,
                    [this, i](const Database::Result& e) {
                        if (e) failures.fetch_add(1);
                        if (posted < target) post(i);
                        if (answered.fetch_add(1) + 1 >= target) {
                            std::lock_guard lock(guard);
                            finished.notify_all();
                        }
                    });
    }

    std::atomic<int64_t> failures{0};

  private:
    void post(int32_t i) {
        ++posted;
        dispatcher->addEvent(std::make_shared<kavro::util::TimerEvent>(kavro::util::TimerEvent::TIMER_TICKED,
                                                                       this, this, 0, i));
    }

    Database& db;
    std::vector<Database::Node> records;
    std::vector<Database::Node> heroes;
    std::unique_ptr<kavro::util::EventDispatcher> dispatcher;
    std::unique_ptr<GroupCommit> pacer;
    int64_t target = 0;
    std::atomic<int64_t> posted{0};
    std::atomic<int64_t> answered{0};
    std::mutex guard;
    std::condition_variable finished;
};

void BM_SustainedHeroSaves(benchmark::State& state) {
    Database& db = store(1000);
    SaveStream stream(db, static_cast<int>(state.range(0)));
    constexpr int64_t SAVES = 4000;
    for (auto _ : state) stream.run(SAVES);
    state.counters["saves_per_s"] = benchmark::Counter(
        static_cast<double>(SAVES) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["failures"] = static_cast<double>(stream.failures.load());
    tree(1000).clearLogs();
}
BENCHMARK(BM_SustainedHeroSaves)
    ->ArgName("in_flight")
    ->Arg(1)
    ->Arg(64)
    ->Arg(512)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// What one call of a commit costs on the data's file system, after 400 bytes were written to a file (a small
// save): 0 fdatasync of the file, 1 syncfs (every dirty page of the file system, other programs' too), 2 the
// write-back start (sync_file_range), 3 fsync of the file's folder after a rename into it. Run beside a
// writer of large files (bench/server-load/disk-writer.sh) to see what each one waits for.
void BM_SyncCall(benchmark::State& state) {
    const std::string folder = tree(1000).folder + "/logs";
    const std::string temporary = folder + "/.sync-bench.tmp";
    const std::string target = folder + "/sync-bench.xml";
    const std::string text(400, 'x');
    const int kind = static_cast<int>(state.range(0));
    std::vector<double> seconds;
    for (auto _ : state) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            state.SkipWithError("cannot write the file");
            break;
        }
        int folderFd = -1;
        if (kind == 3) {
            ::fdatasync(fd);
            ::rename(temporary.c_str(), target.c_str());
            folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        const auto start = std::chrono::steady_clock::now();
        switch (kind) {
            case 0:
                ::fdatasync(fd);
                break;
            case 1:
                ::syncfs(fd);
                break;
            case 2:
                ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                break;
            default:
                ::fsync(folderFd);
                break;
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took);
        seconds.push_back(took);
        if (folderFd >= 0) ::close(folderFd);
        ::close(fd);
    }
    std::sort(seconds.begin(), seconds.end());
    if (!seconds.empty()) {
        state.counters["median_ms"] = seconds[seconds.size() / 2] * 1e3;
        state.counters["max_ms"] = seconds.back() * 1e3;
    }
    ::unlink(temporary.c_str());
    ::unlink(target.c_str());
}
BENCHMARK(BM_SyncCall)
    ->ArgName("call")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
