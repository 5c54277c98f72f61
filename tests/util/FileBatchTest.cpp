// FileBatch: staged files reach the disk only at commit, whole, once each with their last content; a file
// whose write fails keeps its old content and costs the others nothing; no temporary file stays behind.
#include "kavro/util/FileBatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "kavro/util/Debugger.h"

namespace {

using kavro::util::Debugger;
using kavro::util::FileBatch;
using kavro::util::FileManager;

class FileBatchTest : public ::testing::Test {
  public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavro-batch-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        Debugger::setBasePath(dir + "/");
    }
    void TearDown() override {
        FileBatch::setDisk(nullptr);
        FileBatch::setReleaseGate(nullptr);
        Debugger::setBasePath(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    unsigned mode(const std::string& name) const {
        struct stat info {};
        return ::stat((dir + "/" + name).c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
    }
    // Every file below the folder whose name has the temporary form.
    int temporaries() const {
        int count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            if (FileManager::isTemporaryName(entry.path().filename().string())) ++count;
        }
        return count;
    }

    // Descriptors of this process that name a file below the folder whose name is gone.
    int heldWithoutName() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && target.rfind(dir + "/", 0) == 0 && target.find(" (deleted)") != std::string::npos)
                ++count;
        }
        return count;
    }

    std::string dir;
};

// The real disk calls, each one written into a log (shared by the commit's threads) and made to fail when
// the test says so.
class RecordingDisk : public FileBatch::Disk {
  public:
    struct Call {
        std::string kind;  // "file", "rename", "folder", or the test's own "released"
        std::string path;  // the temporary file, the target, the folder
        std::string from;  // a rename's temporary file
    };

    int syncFile(int fd, const std::string& temporary) override {
        return note({"file", temporary, ""}, Disk::syncFile(fd, temporary));
    }
    int rename(const std::string& temporary, const std::string& target) override {
        return note({"rename", target, temporary}, Disk::rename(temporary, target));
    }
    int syncFolder(const std::string& folder) override {
        return note({"folder", folder, ""}, Disk::syncFolder(folder));
    }
    void released() { note({"released", "", ""}, 0); }

    std::vector<Call> calls() {
        std::lock_guard lock(guard);
        return log;
    }
    // Calls of this kind whose path contains part fail with EIO (after they ran).
    void failing(std::string kind, std::string part) {
        std::lock_guard lock(guard);
        failKind = std::move(kind);
        failPart = std::move(part);
    }

  private:
    int note(Call call, int result) {
        std::lock_guard lock(guard);
        const bool fail = call.kind == failKind && call.path.find(failPart) != std::string::npos;
        log.push_back(std::move(call));
        if (!fail) return result;
        errno = EIO;
        return -1;
    }

    std::mutex guard;
    std::vector<Call> log;
    std::string failKind;
    std::string failPart;
};

TEST_F(FileBatchTest, EachFileIsSyncedThenRenamedThenItsFolderSyncedBeforeTheOutcomes) {
    // Rows: how many files, spread over how many folders.
    const std::vector<std::pair<int, int>> rows = {{1, 1}, {4, 2}, {5, 2}, {40, 3}, {40, 40}};
    for (const auto& [files, folders] : rows) {
        SCOPED_TRACE(std::to_string(files) + " files in " + std::to_string(folders) + " folders");
        RecordingDisk disk;
        FileBatch::setDisk(&disk);
        FileBatch batch;
        std::vector<std::string> names;
        for (int i = 0; i < files; ++i) {
            names.push_back("r" + std::to_string(files) + "-" + std::to_string(folders) + "/f" +
                            std::to_string(i % folders) + "/n" + std::to_string(i) + ".xml");
            write(names.back(), "old");
            batch.stage(names.back(), "new " + std::to_string(i), FileManager::Access::OWNER_ONLY);
        }
        for (const FileBatch::Outcome& outcome : batch.commit()) EXPECT_TRUE(outcome.written) << outcome.path;
        disk.released();
        FileBatch::setDisk(nullptr);

        const std::vector<RecordingDisk::Call> calls = disk.calls();
        auto first = [&](const std::function<bool(const RecordingDisk::Call&)>& match, size_t from) {
            for (size_t i = from; i < calls.size(); ++i) {
                if (match(calls[i])) return i;
            }
            return calls.size();
        };
        const size_t released = calls.size() - 1;
        std::map<std::string, int> folderSyncs;
        for (const RecordingDisk::Call& call : calls) {
            if (call.kind == "folder") ++folderSyncs[call.path];
        }
        for (size_t n = 0; n < names.size(); ++n) {
            const std::string& name = names[n];
            const std::string target = dir + "/" + name;
            const std::string folder = target.substr(0, target.find_last_of('/') + 1);
            const size_t renamed =
                first([&](const auto& c) { return c.kind == "rename" && c.path == target; }, 0);
            ASSERT_LT(renamed, calls.size()) << name << " was not renamed";
            const std::string temporary = calls[renamed].from;
            // The data is durable before the rename: the temporary file's own sync.
            const size_t synced =
                first([&](const auto& c) { return c.kind == "file" && c.path == temporary; }, 0);
            // The rename is durable before the outcomes: its folder's sync.
            const size_t folderSynced =
                first([&](const auto& c) { return c.kind == "folder" && c.path == folder; }, renamed);
            EXPECT_LT(synced, renamed) << name << ": renamed before its data was synced";
            EXPECT_LT(folderSynced, released) << name << ": the outcome came before the rename was synced";
            EXPECT_EQ(folderSyncs[folder], 1) << folder << ": each folder is synced once";
            EXPECT_EQ(read(name), "new " + std::to_string(n));
        }
        EXPECT_EQ(folderSyncs.size(), static_cast<size_t>(folders));
    }
}

TEST_F(FileBatchTest, AFailedSyncAnswersItsFilesAsNotWritten) {
    // Rows: the files (two folders), the disk call that fails and a part of its path, the files that must
    // then be answered as written. A failed sync before the rename also keeps the old content. A rename's
    // path is its target.
    struct Row {
        std::string name;
        int files;
        std::string kind;
        std::string part;
        std::set<int> written;
        bool oldKept;
    };
    const std::vector<Row> rows = {
        {"the sync of each of a few files", 3, "file", "", {}, true},
        {"the sync of one folder of a few files", 4, "folder", "/a/", {1, 3}, false},
        {"the data sync of one file of many", 6, "file", "/.n2.xml.", {0, 1, 3, 4, 5}, true},
        {"the sync of one folder of many files", 6, "folder", "/b/", {0, 2, 4}, false},
        // The recording disk fails a call after it ran: the renamed file has its new content, unconfirmed.
        {"the rename of one file of a few", 3, "rename", "/n1.xml", {0, 2}, false},
        {"the rename of one file of many", 6, "rename", "/n4.xml", {0, 1, 2, 3, 5}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir + "/s");
        RecordingDisk disk;
        disk.failing(row.kind, row.part);
        FileBatch batch;
        std::vector<std::string> names;
        for (int i = 0; i < row.files; ++i) {
            names.push_back(std::string("s/") + (i % 2 == 0 ? "a" : "b") + "/n" + std::to_string(i) + ".xml");
            write(names.back(), "old");
            batch.stage(names.back(), "new", FileManager::Access::OWNER_ONLY);
        }
        FileBatch::setDisk(&disk);
        std::vector<FileBatch::Outcome> outcomes = batch.commit();
        FileBatch::setDisk(nullptr);
        ASSERT_EQ(outcomes.size(), names.size());
        for (int i = 0; i < row.files; ++i) {
            const bool expected = row.written.count(i) > 0;
            EXPECT_EQ(outcomes[static_cast<size_t>(i)].written, expected) << names[static_cast<size_t>(i)];
            EXPECT_EQ(read(names[static_cast<size_t>(i)]), expected || !row.oldKept ? "new" : "old");
        }
        EXPECT_EQ(temporaries(), 0);
    }
}

// A slow disk: each sync of a kind waits until `together` of that kind have started (at most ten seconds).
// Syncs issued one after the other would never get there; syncs issued together all do. It notes the
// threads that made them.
class SlowDisk : public FileBatch::Disk {
  public:
    explicit SlowDisk(int together) : together(together) {}

    int syncFile(int fd, const std::string& temporary) override {
        hold(files);
        return Disk::syncFile(fd, temporary);
    }
    int syncFolder(const std::string& folder) override {
        hold(folders);
        return Disk::syncFolder(folder);
    }

    struct Kind {
        int started = 0;
        int running = 0;
        int mostAtOnce = 0;
        bool timedOut = false;
    };
    Kind result(bool file) {
        std::lock_guard lock(guard);
        return file ? files : folders;
    }
    // The threads that made the syncs.
    std::set<std::thread::id> threads() {
        std::lock_guard lock(guard);
        return seen;
    }

  private:
    void hold(Kind& kind) {
        std::unique_lock lock(guard);
        seen.insert(std::this_thread::get_id());
        ++kind.started;
        kind.mostAtOnce = std::max(kind.mostAtOnce, ++kind.running);
        changed.notify_all();
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return kind.started >= together; })) {
            kind.timedOut = true;
            together = 0;  // the others go on at once: the test has failed already
        }
        --kind.running;
    }

    int together;
    std::mutex guard;
    std::condition_variable changed;
    Kind files;
    Kind folders;
    std::set<std::thread::id> seen;
};

TEST_F(FileBatchTest, TheSyncsOfABatchOfManyFilesRunTogether) {
    constexpr int TOGETHER = 8;
    // A thread makes a few syncs one after the other: 32 files in 32 folders are synced by 8 threads.
    constexpr int FILES = 4 * TOGETHER;
    SlowDisk disk(TOGETHER);
    FileBatch batch;
    for (int i = 0; i < FILES; ++i) {
        const std::string name = "p/f" + std::to_string(i) + "/hero.xml";
        write(name, "old");
        batch.stage(name, "new", FileManager::Access::OWNER_ONLY);
    }
    FileBatch::setDisk(&disk);
    std::vector<FileBatch::Outcome> outcomes = batch.commit();
    FileBatch::setDisk(nullptr);
    for (const FileBatch::Outcome& outcome : outcomes) EXPECT_TRUE(outcome.written) << outcome.path;
    for (bool file : {true, false}) {
        SCOPED_TRACE(file ? "data syncs" : "folder syncs");
        const SlowDisk::Kind kind = disk.result(file);
        EXPECT_EQ(kind.started, FILES);
        EXPECT_FALSE(kind.timedOut) << "fewer than " << TOGETHER << " syncs were issued together";
        EXPECT_GE(kind.mostAtOnce, TOGETHER);
    }
}

// Each woken thread takes the cores from the server's own threads: a commit of a few files wakes none.
TEST_F(FileBatchTest, TheSyncsOfAFewFilesAreMadeByTheCommittingThreadAlone) {
    SlowDisk disk(1);  // no sync waits for another
    FileBatch batch;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "q/f" + std::to_string(i) + "/hero.xml";
        write(name, "old");
        batch.stage(name, "new", FileManager::Access::OWNER_ONLY);
    }
    FileBatch::setDisk(&disk);
    std::vector<FileBatch::Outcome> outcomes = batch.commit();
    FileBatch::setDisk(nullptr);
    ASSERT_EQ(outcomes.size(), 4u);
    for (const FileBatch::Outcome& outcome : outcomes) EXPECT_TRUE(outcome.written) << outcome.path;
    EXPECT_EQ(disk.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(FileBatchTest, StagedFilesAreWrittenAtTheCommitOnceWithTheirLastContent) {
    write("a.xml", "old a");
    FileBatch batch;
    EXPECT_TRUE(batch.commit().empty());
    batch.stage("a.xml", "first", FileManager::Access::OWNER_ONLY);
    batch.stage("sub/b.xml", "bee", FileManager::Access::OWNER_ONLY);
    std::filesystem::create_directory(dir + "/sub");
    batch.stage("a.xml", "second and last", FileManager::Access::OWNER_ONLY);
    EXPECT_TRUE(batch.isStaged("a.xml"));
    EXPECT_FALSE(batch.isStaged("b.xml"));
    EXPECT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch.bytes(), std::string("second and last").size() + 3);
    EXPECT_EQ(read("a.xml"), "old a");
    EXPECT_FALSE(std::filesystem::exists(dir + "/sub/b.xml"));

    std::vector<FileBatch::Outcome> outcomes = batch.commit();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].path, "a.xml");
    EXPECT_EQ(outcomes[1].path, "sub/b.xml");
    EXPECT_TRUE(outcomes[0].written && outcomes[1].written);
    EXPECT_EQ(read("a.xml"), "second and last");
    EXPECT_EQ(read("sub/b.xml"), "bee");
    EXPECT_EQ(mode("a.xml"), 0600u);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.bytes(), 0u);
    EXPECT_FALSE(batch.isStaged("a.xml"));
    EXPECT_EQ(temporaries(), 0);
}

TEST_F(FileBatchTest, AFailedFileKeepsItsOldContentAndTheOthersAreWritten) {
    // Rows: the file, what stands in its way at the commit, whether it is written.
    struct Row {
        std::string path;
        std::function<void(FileBatchTest&)> arrange;
        bool written;
    };
    const std::vector<Row> rows = {
        {"ok1.xml", [](FileBatchTest&) {}, true},
        {"gone/x.xml", [](FileBatchTest& t) { std::filesystem::remove_all(t.dir + "/gone"); }, false},
        {"folder.xml",
         [](FileBatchTest& t) { std::filesystem::create_directories(t.dir + "/folder.xml/in"); }, false},
        {"ok2.xml", [](FileBatchTest& t) { t.write("ok2.xml", "old"); }, true},
    };
    FileBatch batch;
    std::filesystem::create_directory(dir + "/gone");
    for (int n = 0; n < 40; ++n) {
        for (const Row& row : rows)
            batch.stage(row.path, "new " + std::to_string(n), FileManager::Access::DEFAULT);
    }
    for (const Row& row : rows) row.arrange(*this);
    std::vector<FileBatch::Outcome> outcomes = batch.commit();
    ASSERT_EQ(outcomes.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(outcomes[i].path, rows[i].path);
        EXPECT_EQ(outcomes[i].written, rows[i].written) << rows[i].path;
        if (rows[i].written) {
            EXPECT_EQ(read(rows[i].path), "new 39");
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/folder.xml/in"));
    EXPECT_EQ(temporaries(), 0);
}

TEST_F(FileBatchTest, ManyFilesInManyFoldersAndTheirModes) {
    FileBatch batch;
    write("keep.xml", "mode kept");
    std::filesystem::permissions(dir + "/keep.xml", std::filesystem::perms(0640));
    for (int i = 0; i < 200; ++i) {
        std::filesystem::create_directories(dir + "/d" + std::to_string(i % 17));
        batch.stage("d" + std::to_string(i % 17) + "/f" + std::to_string(i), std::string(i * 13, 'x'),
                    FileManager::Access::OWNER_ONLY);
    }
    batch.stage("keep.xml", "new", FileManager::Access::DEFAULT);
    std::vector<FileBatch::Outcome> outcomes = batch.commit();
    ASSERT_EQ(outcomes.size(), 201u);
    for (int i = 0; i < 200; ++i) {
        const std::string name = "d" + std::to_string(i % 17) + "/f" + std::to_string(i);
        EXPECT_TRUE(outcomes[static_cast<size_t>(i)].written);
        EXPECT_EQ(read(name), std::string(i * 13, 'x'));
        EXPECT_EQ(mode(name), 0600u);
    }
    EXPECT_EQ(read("keep.xml"), "new");
    EXPECT_EQ(mode("keep.xml"), 0640u);
    EXPECT_EQ(temporaries(), 0);
}

TEST_F(FileBatchTest, ReplacedFilesAreFreedAfterTheCommitNotByIt) {
    std::mutex guard;
    std::condition_variable opened;
    bool open = false;
    FileBatch::setReleaseGate([&] {
        std::unique_lock lock(guard);
        opened.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    });
    write("a.xml", "old a");
    write("d/b.xml", "old b");
    FileBatch batch;
    batch.stage("a.xml", "new a", FileManager::Access::OWNER_ONLY);
    batch.stage("d/b.xml", "new b", FileManager::Access::OWNER_ONLY);
    batch.stage("d/c.xml", "new c", FileManager::Access::OWNER_ONLY);  // replaces nothing
    for (const FileBatch::Outcome& outcome : batch.commit()) EXPECT_TRUE(outcome.written) << outcome.path;

    // The new contents are in place while the old files are still held, nameless.
    EXPECT_EQ(read("a.xml"), "new a");
    EXPECT_EQ(read("d/b.xml"), "new b");
    EXPECT_EQ(read("d/c.xml"), "new c");
    EXPECT_EQ(heldWithoutName(), 2);
    EXPECT_GE(FileBatch::heldFiles(), 2u);

    {
        std::lock_guard lock(guard);
        open = true;
    }
    opened.notify_all();
    for (int waited = 0; waited < 5000 && (heldWithoutName() > 0 || FileBatch::heldFiles() > 0); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(heldWithoutName(), 0);
    EXPECT_EQ(FileBatch::heldFiles(), 0u);
    EXPECT_EQ(temporaries(), 0);
}

}  // namespace
