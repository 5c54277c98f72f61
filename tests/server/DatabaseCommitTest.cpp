// The store with group commit on: writes wait for commit(), each save is answered with its real outcome
// only then, a write that fails at the commit gives the failure sentence and the failure's state, and what
// other operations see stays exact (they commit first where a staged write or pending creation concerns
// them).
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kavro/util/FileBatch.h"

#include "DatabaseFixture.h"

namespace storetest {
namespace {

class Listener : public Database::CommitListener {
  public:
    void batchOpened() override { ++opened; }
    int opened = 0;
};

class DatabaseCommitTest : public DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        alice = createUser("alice");
        bob = createUser("bob");
        store->setCommitListener(&listener);
    }
    void TearDown() override {
        kavro::util::FileBatch::setDisk(nullptr);
        if (store) store->setCommitListener(nullptr);
        DatabaseTest::TearDown();
    }

    // A continuation that keeps the result.
    template <class Value>
    std::function<void(Value)> keep(std::optional<Value>& into) {
        return [&into](Value value) { into = std::move(value); };
    }

    std::string heroFile(const Node& record) const {
        return accountDir(*record->getAttribute("userid")) + "/herodata.xml";
    }

    // Makes every write of the account fail at the commit: its folder goes.
    void breakAccount(const Node& record) {
        std::filesystem::remove_all(path(accountDir(*record->getAttribute("userid"))));
    }

    Listener listener;
    Node alice;
    Node bob;
};

TEST_F(DatabaseCommitTest, SavesWaitForTheCommitAndAreAnsweredWithTheirOutcome) {
    Node hero = createHero(alice, "Alicia");
    auto document = doc("<hero name=\"Alicia\" level=\"2\"/>");
    std::optional<Database::Result> first, second;
    store->HeroSave(alice, hero, document.get(), keep(first));
    auto later = doc("<hero name=\"Alicia\" level=\"3\"/>");
    store->HeroSave(alice, hero, later.get(), keep(second));
    EXPECT_FALSE(first.has_value());
    EXPECT_EQ(read(heroFile(alice)), "<hero name=\"Alicia\"/>\n");  // nothing written yet
    EXPECT_EQ(store->getPendingFileCount(), 1u);                    // one file, the last content
    EXPECT_EQ(listener.opened, 2);                                  // the hero's creation, this batch
    // The disk work runs on its own thread; the outcomes come with finishCommit, on this one.
    store->startCommit();
    EXPECT_TRUE(store->isCommitRunning());
    EXPECT_FALSE(store->hasPendingWrites());
    auto third = doc("<hero name=\"Alicia\" level=\"4\"/>");
    std::optional<Database::Result> next;
    store->HeroSave(alice, hero, third.get(), keep(next));  // staged for the next commit meanwhile
    EXPECT_TRUE(store->hasPendingWrites());
    EXPECT_FALSE(first.has_value());
    while (!store->finishCommit(1000)) {
    }
    EXPECT_FALSE(store->isCommitRunning());
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*first, std::nullopt);
    EXPECT_EQ(*second, std::nullopt);
    EXPECT_EQ(read(heroFile(alice)), "<hero name=\"Alicia\" level=\"3\"/>\n");
    EXPECT_EQ(mode(heroFile(alice)), 0600u);
    EXPECT_FALSE(next.has_value());
    store->commit();
    EXPECT_TRUE(next && !*next);
    EXPECT_EQ(read(heroFile(alice)), "<hero name=\"Alicia\" level=\"4\"/>\n");
    EXPECT_FALSE(store->hasPendingWrites());
    // A refusal is answered at once and stages nothing.
    std::optional<Database::Result> refused;
    store->HeroSave(alice, nullptr, document.get(), keep(refused));
    EXPECT_EQ(refused, Database::Result("Hero saving failed due to missing hero data."));
    EXPECT_FALSE(store->hasPendingWrites());
}

TEST_F(DatabaseCommitTest, ABurstOfScoresWritesTheListOnce) {
    for (int value = 1; value <= 50; ++value) {
        store->HighscoreAdd(alice, std::string("Alicia"), value, false, false, [](Database::Result) {});
    }
    EXPECT_EQ(store->getPendingFileCount(), 1u);
    EXPECT_FALSE(exists("scores.xml"));
    store->commit();
    EXPECT_EQ(read("scores.xml"), store->HighscoreList());
    EXPECT_EQ(store->getScores().size(), 50u);
}

// Each row: a save whose write fails at the commit; the answer must be the failure sentence and the state
// what a failed save leaves.
TEST_F(DatabaseCommitTest, AWriteThatFailsAtTheCommitGivesTheFailureAndItsState) {
    {
        SCOPED_TRACE("herocreate: no entry, the name stays free");
        auto document = doc("<hero name=\"Alicia\"/>");
        std::optional<Node> made;
        store->HeroCreate(alice, document.get(), keep(made));
        breakAccount(alice);
        store->commit();
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ((*made)->getAttribute("desc"), "Hero creation failed due to an invalid file handle.");
        EXPECT_EQ(store->findHeroNodeByHeroname(std::string("Alicia")), nullptr);
        EXPECT_TRUE(store->getHeroEntries().empty());
        EXPECT_TRUE(createHero(bob, "Alicia"));
    }
    {
        SCOPED_TRACE("herosave: the temporary data stays");
        Node hero = store->findHeroNodeByUsername(std::string("bob"));
        auto temp = doc("<temp checksum=\"9\"/>");
        ASSERT_FALSE(store->TempDataSave(bob, temp.get()));
        std::string tempFile = accountDir(*bob->getAttribute("userid")) + "/tempdata.xml";
        auto document = doc("<hero name=\"Alicia\" level=\"4\"/>");
        std::optional<Database::Result> saved;
        store->HeroSave(bob, hero, document.get(), keep(saved));
        // A folder where the file should go: the write fails, the folder stays.
        std::filesystem::remove(path(heroFile(bob)));
        std::filesystem::create_directory(path(heroFile(bob)));
        store->commit();
        EXPECT_EQ(saved, Database::Result("Hero saving failed due to an invalid file handle."));
        EXPECT_EQ(read(tempFile), "<temp checksum=\"9\"/>\n");
        std::filesystem::remove(path(heroFile(bob)));
    }
    {
        SCOPED_TRACE("userregister: the serial is restored, the e-mail kept");
        std::string serial = *bob->getAttribute("serial");
        std::optional<Database::Result> registered;
        store->UserRegister(bob, std::string("bob@example.org"), serial, keep(registered));
        EXPECT_NE(bob->getAttribute("serial"), serial);
        breakAccount(bob);
        store->commit();
        EXPECT_EQ(registered, Database::Result("Account registration failed due to invalid user data."));
        EXPECT_EQ(bob->getAttribute("serial"), serial);
        EXPECT_EQ(bob->getAttribute("email"), "bob@example.org");
    }
    {
        SCOPED_TRACE("seslogin: refused, the new lastlogin kept");
        std::string proof =
            *SecureHash::createHash(std::string(PW_DIGEST), std::string("20240305T090102M007"));
        std::optional<Node> verified;
        store->UserVerify(std::string("bob"), proof, std::string("20240305T090102M007"), std::string(VERSION),
                          keep(verified));
        store->commit();
        ASSERT_TRUE(verified.has_value());
        EXPECT_EQ((*verified)->getAttribute("desc"), "User verification failed due to invalid user data.");
        EXPECT_EQ(bob->getAttribute("lastlogin"), std::to_string(START_TIME));
    }
    {
        SCOPED_TRACE("usercreate: no record, the name stays free");
        std::optional<Node> created;
        store->UserCreate(std::string("carol"), std::string(PW_DIGEST), std::string(VERSION), keep(created));
        // The new account's folder (the only one without an account file) goes.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path(""))) {
            if (entry.is_directory() && entry.path().filename().string().rfind("T", 0) == 0 &&
                !std::filesystem::exists(entry.path() / "userdata.xml")) {
                std::filesystem::remove_all(entry.path());
                break;
            }
        }
        // The same name while the first waits: the batch is committed first, then the name is free.
        std::optional<Node> again;
        store->UserCreate(std::string("carol"), std::string(PW_DIGEST), std::string(VERSION), keep(again));
        ASSERT_TRUE(created.has_value());
        EXPECT_EQ((*created)->getAttribute("desc"), "User creation failed due to invalid user data.");
        EXPECT_FALSE(again.has_value());
        store->commit();
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE((*again)->equals("user"));
        EXPECT_EQ(store->findUserNodeByUsername(std::string("carol")), *again);
    }
    {
        SCOPED_TRACE("mapdatasave: no name in the list");
        auto map = doc("<map/>");
        std::optional<Database::Result> saved;
        store->MapDataSave(alice, map.get(), keep(saved));
        std::filesystem::remove_all(path("maps"));
        store->commit();
        EXPECT_EQ(saved, Database::Result("Map data saving failed due to an invalid file handle."));
        EXPECT_TRUE(store->getMapList().empty());
    }
    {
        SCOPED_TRACE("highscore: the entry stays");
        std::optional<Database::Result> added;
        store->HighscoreAdd(alice, std::string("Alicia"), 70, false, false, keep(added));
        std::filesystem::create_directory(path("scores.xml"));
        store->commit();
        EXPECT_EQ(added, Database::Result("Highscore adding failed due to an invalid file handle."));
        ASSERT_EQ(store->getScores().size(), 1u);
        EXPECT_EQ(store->getScores()[0].getValue(), 70);
    }
}

TEST_F(DatabaseCommitTest, ReadsDeletionsAndCreationsSeeTheRealOutcome) {
    Node hero = createHero(alice, "Alicia");
    // A load of a staged file commits first and reads the new content.
    auto conf = doc("<conf v=\"1\"/>");
    std::optional<Database::Result> saved;
    store->ConfDataSave(alice, conf.get(), keep(saved));
    EXPECT_EQ(store->ConfDataLoad(alice), "<conf v=\"1\"/>\n");
    EXPECT_TRUE(saved && !*saved);
    // A load of a file whose staged write fails gives the old state.
    auto temp = doc("<temp checksum=\"5\"/>");
    store->TempDataSave(alice, temp.get(), keep(saved));
    std::string tempFile = accountDir(*alice->getAttribute("userid")) + "/tempdata.xml";
    std::filesystem::create_directory(path(tempFile));
    EXPECT_EQ(store->HeroLoad(alice, hero), "<hero name=\"Alicia\" king=\"Quendo\"/>\n");
    EXPECT_EQ(saved, Database::Result("Temp data save failed due to an invalid file handle."));
    std::filesystem::remove(path(tempFile));
    // A deletion of a file being written waits for it, then deletes it.
    store->TempDataSave(alice, temp.get(), keep(saved));
    store->startCommit();
    EXPECT_EQ(store->TempDataDelete(alice), std::nullopt);
    EXPECT_FALSE(store->isCommitRunning());
    EXPECT_FALSE(exists(tempFile));
    // A hero name taken by a pending creation: committed first, so the second one is refused.
    Node carol = createUser("carol");
    auto named = doc("<hero name=\"Bobo\"/>");
    std::optional<Node> first, second;
    store->HeroCreate(bob, named.get(), keep(first));
    EXPECT_FALSE(first.has_value());
    store->HeroCreate(carol, named.get(), keep(second));
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_TRUE((*first)->equals("hero"));
    EXPECT_EQ((*second)->getAttribute("desc"), "Hero creation failed due to an an existing hero.");
    // The plain forms answer at once: they commit what they staged.
    EXPECT_EQ(store->UserMute(std::string("bob")), std::nullopt);
    EXPECT_FALSE(store->hasPendingWrites());
    EXPECT_NE(read(userFile(bob)).find("muted=\"true\""), std::string::npos);
}

TEST_F(DatabaseCommitTest, CloseAndDetachingCommitWhatIsPending) {
    auto conf = doc("<conf v=\"2\"/>");
    std::optional<Database::Result> saved;
    store->ConfDataSave(alice, conf.get(), keep(saved));
    store->setCommitListener(nullptr);
    EXPECT_TRUE(saved && !*saved);
    store->setCommitListener(&listener);
    store->ConfDataSave(bob, conf.get(), keep(saved));
    saved.reset();
    store->close();
    EXPECT_TRUE(saved && !*saved);
    EXPECT_EQ(read(accountDir(*bob->getAttribute("userid")) + "/confdata.xml"), "<conf v=\"2\"/>\n");
}

TEST_F(DatabaseCommitTest, AContinuationThatFailsKeepsNoOtherOfItsBatchFromItsAnswer) {
    auto conf = doc("<conf/>");
    std::optional<Database::Result> before, after;
    store->ConfDataSave(alice, conf.get(), keep(before));
    store->ConfDataSave(bob, conf.get(),
                        [](Database::Result) { throw std::runtime_error("the answer failed"); });
    store->TempDataSave(alice, conf.get(), keep(after));
    store->commit();
    EXPECT_TRUE(before && !*before);
    EXPECT_TRUE(after && !*after);
    EXPECT_FALSE(store->isCommitRunning());
    EXPECT_NE(allLogText().find("std::runtime_error: the answer failed"), std::string::npos);
}

constexpr const char* HERO_SAVE_FAILED = "Hero saving failed due to an invalid file handle.";
constexpr const char* TEMP_SAVE_FAILED = "Temp data save failed due to an invalid file handle.";

// The disk fails the first rename onto a file of that name, then works again. A batch's renames run on
// several threads at once.
class FailOnceDisk : public kavro::util::FileBatch::Disk {
  public:
    explicit FailOnceDisk(std::string name) : name(std::move(name)) {}
    int rename(const std::string& temporary, const std::string& target) override {
        if (target.size() >= name.size() &&
            target.compare(target.size() - name.size(), name.size(), name) == 0 && !failed.exchange(true)) {
            errno = EIO;
            return -1;
        }
        return Disk::rename(temporary, target);
    }

  private:
    const std::string name;
    std::atomic<bool> failed{false};
};

TEST_F(DatabaseCommitTest, AnOperationThatNeedsAPendingSavesOutcomeCommitsFirst) {
    {
        SCOPED_TRACE("a registration while an earlier one of the account is pending and fails");
        FailOnceDisk disk("/userdata.xml");
        kavro::util::FileBatch::setDisk(&disk);
        const std::string serial = *bob->getAttribute("serial");
        std::optional<Database::Result> first, second;
        store->UserRegister(bob, std::string("bob@example.org"), serial, keep(first));
        // The first one's failure puts the serial back, so the second one, with the same serial, is taken.
        store->UserRegister(bob, std::string("bob@example.org"), serial, keep(second));
        EXPECT_EQ(first, Database::Result("Account registration failed due to invalid user data."));
        store->commit();
        EXPECT_TRUE(second && !*second);
        EXPECT_NE(bob->getAttribute("serial"), serial);
        EXPECT_NE(read(userFile(bob)).find("bob@example.org"), std::string::npos);
    }
}

// Rows: a hero save, whose success deletes the temporary data saved before it, and a temporary-data save
// close to it; neither waits for the other (nothing commits before commit()), and the temporary data ends as
// if the deletion came right after the hero file: the newer data stays, the older goes.
TEST_F(DatabaseCommitTest, ATempDataSaveRightBehindAHeroSaveDoesNotWaitAndOutlivesItsDeletion) {
    Node hero = createHero(alice, "Alicia");
    const std::string tempFile = accountDir(*alice->getAttribute("userid")) + "/tempdata.xml";
    auto old = doc("<temp checksum=\"1\"/>");
    auto newer = doc("<temp checksum=\"2\"/>");
    auto document = doc("<hero name=\"Alicia\" level=\"2\"/>");
    std::optional<Database::Result> saved, tempSaved;
    auto heroSave = [&] { store->HeroSave(alice, hero, document.get(), keep(saved)); };
    auto tempSave = [&] { store->TempDataSave(alice, newer.get(), keep(tempSaved)); };
    struct Row {
        std::string name;
        std::string failing;  // a file name whose first rename fails, or none
        std::function<void()> stage;
        std::optional<std::string> temp;  // the temporary data afterwards; none: no file
        bool heroSaved;
        bool tempWritten;
    };
    const std::vector<Row> rows = {
        {"right behind it, one batch", "", [&] { heroSave(), tempSave(); }, "<temp checksum=\"2\"/>\n", true,
         true},
        {"right behind it, its write fails", "/tempdata.xml", [&] { heroSave(), tempSave(); }, std::nullopt,
         true, false},
        {"while the hero save is written", "",
         [&] {
             heroSave();
             store->startCommit();
             tempSave();
         },
         "<temp checksum=\"2\"/>\n", true, true},
        {"before it, one batch", "", [&] { tempSave(), heroSave(); }, std::nullopt, true, true},
        {"behind a hero save that fails", "/herodata.xml", [&] { heroSave(), tempSave(); },
         "<temp checksum=\"2\"/>\n", false, true},
        {"while the hero save is written, its write fails", "/tempdata.xml",
         [&] {
             heroSave();
             store->startCommit();
             tempSave();
         },
         std::nullopt, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(store->TempDataSave(alice, old.get()));
        FailOnceDisk disk(row.failing.empty() ? "/none" : row.failing);
        kavro::util::FileBatch::setDisk(&disk);
        saved.reset();
        tempSaved.reset();
        row.stage();
        EXPECT_FALSE(saved.has_value());
        EXPECT_FALSE(tempSaved.has_value());
        EXPECT_TRUE(store->hasPendingWrites());
        store->commit();
        kavro::util::FileBatch::setDisk(nullptr);
        using Answer = std::optional<Database::Result>;
        EXPECT_EQ(saved, Answer(row.heroSaved ? Database::Result() : Database::Result(HERO_SAVE_FAILED)));
        EXPECT_EQ(tempSaved,
                  Answer(row.tempWritten ? Database::Result() : Database::Result(TEMP_SAVE_FAILED)));
        if (row.temp) {
            EXPECT_EQ(read(tempFile), *row.temp);
        } else {
            EXPECT_FALSE(exists(tempFile));
        }
    }
}

// Rows: a save of the account record staged while a registration of it is being written, whose write fails
// (by the account's own session, or another's). The disk must hold the serial the failure put back, the one
// memory keeps and the client may still use, with the row's own change.
TEST_F(DatabaseCommitTest, ARecordSavedBehindAFailingRegistrationWritesTheSerialPutBack) {
    Node hero = createHero(bob, "Bobo");
    struct Row {
        std::string name;
        std::function<void()> change;
        std::string written;
    };
    std::optional<Database::Result> changed;
    const std::vector<Row> rows = {
        {"userchangepass", [&] { store->UserChangePass(bob, std::string(ADMIN_DIGEST), keep(changed)); },
         std::string("password=\"") + ADMIN_DIGEST + "\""},
        {"herocrown", [&] { store->HeroCrown(bob, hero, false, keep(changed)); }, "king=\"Bobo\""},
        {"another session's mute", [&] { changed = store->UserMute(std::string("bob")); }, "muted=\"true\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FailOnceDisk disk("/userdata.xml");
        kavro::util::FileBatch::setDisk(&disk);
        const std::string serial = *bob->getAttribute("serial");
        std::optional<Database::Result> registered;
        changed.reset();
        store->UserRegister(bob, std::string("bob@example.org"), serial, keep(registered));
        store->startCommit();  // the registration's write is on its way; the change is staged meanwhile
        row.change();
        store->commit();
        kavro::util::FileBatch::setDisk(nullptr);
        EXPECT_EQ(registered, Database::Result("Account registration failed due to invalid user data."));
        EXPECT_TRUE(changed && !*changed);
        EXPECT_EQ(bob->getAttribute("serial"), serial);
        const std::string text = read(userFile(bob));
        EXPECT_NE(text.find("serial=\"" + serial + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(row.written), std::string::npos) << text;
    }
}

// The folder syncs of the commits (resolved paths, as written without a trailing slash); those of one folder
// fail.
class FolderSyncDisk : public kavro::util::FileBatch::Disk {
  public:
    int syncFolder(const std::string& folder) override {
        const std::string name = normal(folder);
        {
            std::lock_guard lock(guard);
            synced.push_back(name);
            if (name == failing) {
                errno = EIO;
                return -1;
            }
        }
        return Disk::syncFolder(folder);
    }
    static std::string normal(const std::string& folder) {
        std::string name = std::filesystem::path(folder).lexically_normal().string();
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        return name;
    }
    std::vector<std::string> take() {
        std::lock_guard lock(guard);
        return std::exchange(synced, {});
    }
    void fail(const std::string& folder) {
        std::lock_guard lock(guard);
        failing = folder;
    }

  private:
    std::mutex guard;
    std::vector<std::string> synced;
    std::string failing;
};

// Rows: an account made on a day that has accounts, on a new day, in a new month and in a new year. Every
// folder the creation makes is synced into its parent before the creation is answered; when one of those
// syncs fails, the creation is answered as failed and its account folder goes, and the retry syncs again
// what is not known to be durable (also a day folder the failed creation made).
TEST_F(DatabaseCommitTest, EveryFolderAnAccountCreationMakesIsSyncedIntoItsParentBeforeItIsAnswered) {
    struct Row {
        std::string name;
        int64_t later;                     // how far the clock moves first
        std::vector<std::string> parents;  // below the data folder ("" the data folder), outermost first
    };
    const std::vector<Row> rows = {
        {"a day with accounts", 0, {"2024/03/05"}},
        {"a new day", 86400000, {"2024/03", "2024/03/06"}},
        {"a new month", 31LL * 86400000, {"2024", "2024/04", "2024/04/06"}},
        {"a new year", 366LL * 86400000, {"", "2025", "2025/04", "2025/04/07"}},
    };
    FolderSyncDisk disk;
    kavro::util::FileBatch::setDisk(&disk);
    int user = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        now += row.later;
        std::vector<std::string> expected;
        for (const std::string& parent : row.parents)
            expected.push_back(FolderSyncDisk::normal(parent.empty() ? dir : path(parent)));
        const std::string name = "user" + std::to_string(++user);
        // The outermost sync fails: answered as failed, nothing of the account stays.
        disk.fail(expected.front());
        std::optional<Node> failed;
        store->UserCreate(name, std::string(PW_DIGEST), std::string(VERSION), keep(failed));
        store->commit();
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ((*failed)->getAttribute("desc"), "User creation failed due to invalid user data.");
        EXPECT_EQ(store->findUserNodeByUsername(name), nullptr);
        disk.take();
        disk.fail("");
        // The retry: every one of those folders is synced before the answer comes.
        std::vector<std::string> syncedBefore;
        std::optional<Node> made;
        store->UserCreate(name, std::string(PW_DIGEST), std::string(VERSION), [&](Node record) {
            syncedBefore = disk.take();
            made = record;
        });
        store->commit();
        ASSERT_TRUE(made.has_value());
        ASSERT_TRUE((*made)->equals("user")) << (*made)->toString();
        for (const std::string& folder : expected) {
            EXPECT_NE(std::find(syncedBefore.begin(), syncedBefore.end(), folder), syncedBefore.end())
                << folder;
        }
        // Only the new account's folder is new below the day now: nothing but its own day folder is synced
        // again for the next account of that day.
        std::optional<Node> next;
        store->UserCreate(name + "b", std::string(PW_DIGEST), std::string(VERSION), [&](Node record) {
            syncedBefore = disk.take();
            next = record;
        });
        store->commit();
        ASSERT_TRUE(next && (*next)->equals("user"));
        EXPECT_NE(std::find(syncedBefore.begin(), syncedBefore.end(), expected.back()), syncedBefore.end());
        for (size_t i = 0; i + 1 < expected.size(); ++i) {
            EXPECT_EQ(std::find(syncedBefore.begin(), syncedBefore.end(), expected[i]), syncedBefore.end())
                << expected[i];
        }
    }
    kavro::util::FileBatch::setDisk(nullptr);
}

}  // namespace
}  // namespace storetest
