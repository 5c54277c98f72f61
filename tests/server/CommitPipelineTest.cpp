// The store's commit pipeline through the store's own operations: a folder's saves wait for its commit in
// flight and are answered in the order they were made, while another folder's saves are committed and
// answered meanwhile; a failure in one commit leaves the others' outcomes alone; a continuation cannot wait
// for a commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DatabaseFixture.h"
#include "kavro/util/FileBatch.h"

namespace storetest {
namespace {

using kavro::util::FileBatch;

class Listener : public Database::CommitListener {
  public:
    void batchOpened() override {}
};

// The disk of the commits: the data syncs of files in folders whose path holds a held text wait until
// release (10 s at most), and counts every data sync of such a file; renames into folders holding the failing
// text fail.
class HoldingDisk : public FileBatch::Disk {
  public:
    int syncFile(int fd, const std::string& temporary) override {
        std::unique_lock lock(guard);
        if (!heldText.empty() && temporary.find(heldText) != std::string::npos) {
            ++heldSyncs;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [this] { return heldText.empty(); });
        }
        lock.unlock();
        return Disk::syncFile(fd, temporary);
    }
    int rename(const std::string& temporary, const std::string& target) override {
        if (!failing.empty() && target.find(failing) != std::string::npos) {
            errno = EIO;
            return -1;
        }
        return Disk::rename(temporary, target);
    }
    void hold(const std::string& text) {
        std::lock_guard lock(guard);
        heldText = text;
    }
    void release() {
        {
            std::lock_guard lock(guard);
            heldText.clear();
        }
        changed.notify_all();
    }
    int syncsHeld() {
        std::lock_guard lock(guard);
        return heldSyncs;
    }
    bool waitHeld(int count) {
        std::unique_lock lock(guard);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return heldSyncs >= count; });
    }
    std::string failing;  // set before the commits that use it start

  private:
    std::mutex guard;
    std::condition_variable changed;
    std::string heldText;
    int heldSyncs = 0;
};

class CommitPipelineTest : public DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        alice = createUser("alice");
        bob = createUser("bob");
        carol = createUser("carol");
        store->setCommitListener(&listener);
        FileBatch::setDisk(&disk);
    }
    void TearDown() override {
        disk.release();
        if (store) store->setCommitListener(nullptr);
        FileBatch::setDisk(nullptr);
        DatabaseTest::TearDown();
    }

    std::string folderOf(const Node& record) const { return accountDir(*record->getAttribute("userid")); }

    // A configuration save whose answer is appended to answered under its name.
    void save(const Node& record, const std::string& name, const std::string& text = "<conf/>") {
        XMLTree document{std::string_view(text)};
        store->ConfDataSave(record, &document, [this, name](Database::Result result) {
            answered.push_back(name + (result ? ": " + *result : std::string()));
        });
    }

    // Passes outcomes until condition holds (each wait for a commit to end is bounded).
    bool finishUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            store->finishCommit(10);
            store->startCommit();
        }
        return true;
    }

    bool wasAnswered(const std::string& name) const {
        return std::find(answered.begin(), answered.end(), name) != answered.end();
    }

    Listener listener;
    HoldingDisk disk;
    Node alice;
    Node bob;
    Node carol;
    std::vector<std::string> answered;
};

TEST_F(CommitPipelineTest, AFoldersSavesWaitForItsCommitWhileAnotherFoldersAreCommittedAndAnswered) {
    disk.hold(folderOf(alice));
    save(alice, "alice 1", "<conf v=\"1\"/>");
    store->startCommit();
    ASSERT_TRUE(disk.waitHeld(1));
    // Staged while alice's first commit is held in its data sync: her second save, and bob's.
    save(alice, "alice 2", "<conf v=\"2\"/>");
    save(bob, "bob");
    store->startCommit();
    EXPECT_TRUE(store->hasPendingWrites());  // alice's second save waits for her folder's commit
    EXPECT_EQ(store->getPendingFileCount(), 1u);
    ASSERT_TRUE(finishUntil([&] { return wasAnswered("bob"); }));
    EXPECT_EQ(answered, (std::vector<std::string>{"bob"}));
    EXPECT_EQ(read(folderOf(bob) + "/confdata.xml"), "<conf/>\n");
    // Nothing of alice's second save reached the disk while her first commit was under way.
    EXPECT_EQ(disk.syncsHeld(), 1);
    EXPECT_FALSE(exists(folderOf(alice) + "/confdata.xml"));

    disk.release();
    ASSERT_TRUE(finishUntil([&] { return answered.size() == 3; }));
    EXPECT_EQ(answered, (std::vector<std::string>{"bob", "alice 1", "alice 2"}));
    EXPECT_EQ(read(folderOf(alice) + "/confdata.xml"), "<conf v=\"2\"/>\n");
    EXPECT_EQ(disk.syncsHeld(), 1);  // held once: released, the second commit was not held
    EXPECT_FALSE(store->isCommitRunning() || store->hasPendingWrites());
}

// A failing folder leaves the others' outcomes alone, whether each folder is in a commit of its own (three in
// flight at once, held together at their data syncs) or, with one place, all are in one commit.
TEST_F(CommitPipelineTest, AFailureInOneCommitLeavesTheOthersOutcomesAlone) {
    struct Case {
        const char* name;
        size_t places;
        int held;  // data syncs held at once
    };
    const Case cases[] = {{"a commit for each folder", 64, 3}, {"one commit of every folder", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->setCommitLimits({1024, 16 * 1024 * 1024, 5, c.places});
        answered.clear();
        ASSERT_FALSE(store->ConfDataSave(alice, doc("<conf v=\"old\"/>").get()));
        disk.failing = folderOf(alice);
        const int before = disk.syncsHeld();
        disk.hold("/T");
        save(alice, "alice", "<conf v=\"new\"/>");
        save(bob, "bob", "<conf v=\"new\"/>");
        save(carol, "carol", "<conf v=\"new\"/>");
        store->startCommit();
        ASSERT_TRUE(disk.waitHeld(before + c.held));
        EXPECT_FALSE(store->hasPendingWrites());
        disk.release();
        ASSERT_TRUE(finishUntil([&] { return answered.size() == 3; }));
        disk.failing.clear();
        EXPECT_TRUE(wasAnswered("alice: User data save failed due to an invalid file handle."));
        EXPECT_TRUE(wasAnswered("bob"));
        EXPECT_TRUE(wasAnswered("carol"));
        EXPECT_EQ(read(folderOf(alice) + "/confdata.xml"), "<conf v=\"old\"/>\n");
        EXPECT_EQ(read(folderOf(bob) + "/confdata.xml"), "<conf v=\"new\"/>\n");
        EXPECT_EQ(read(folderOf(carol) + "/confdata.xml"), "<conf v=\"new\"/>\n");
    }
}

// A continuation that waits for a commit (here: it stages a temporary-data save, then loads a hero, which
// reads the temporary data: of its own folder or of another's) is refused and reported; no commit of the
// folder starts before every continuation of its last commit has run, and the save it staged is committed
// afterwards.
TEST_F(CommitPipelineTest, AContinuationCannotWaitForACommit) {
    const std::string refused = "std::logic_error: A save's continuation waited for a commit.";
    auto refusals = [&] {
        const std::string log = allLogText();
        size_t count = 0;
        for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++count;
        return count;
    };
    struct Case {
        const char* name;
        const Node* account;  // whose temporary data and hero the continuation saves and loads
        const char* hero;
    };
    for (const Case& c : {Case{"another folder", &bob, "Bobby"}, Case{"its own folder", &alice, "Alicia"}}) {
        SCOPED_TRACE(c.name);
        const Node& account = *c.account;
        Node hero = createHero(account, c.hero);
        auto temp = doc("<temp checksum=\"3\"/>");
        std::optional<Database::Result> tempSaved;
        bool loaded = false;
        bool laterRan = false;
        const size_t before = refusals();
        XMLTree document(std::string_view("<conf/>"));
        store->ConfDataSave(alice, &document, [&](Database::Result) {
            store->TempDataSave(account, temp.get(), [&](Database::Result result) { tempSaved = result; });
            store->HeroLoad(account, hero);
            loaded = true;
        });
        store->ConfDataSave(alice, &document, [&](Database::Result) { laterRan = true; });
        store->commit();
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(laterRan);
        EXPECT_EQ(refusals(), before + 1) << allLogText();
        EXPECT_TRUE(tempSaved && !*tempSaved);
        EXPECT_EQ(read(folderOf(account) + "/tempdata.xml"), "<temp checksum=\"3\"/>\n");
    }
}

}  // namespace
}  // namespace storetest
