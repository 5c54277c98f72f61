// Group commit seen by clients of the real server: while a commit is held before its sync, the save's reply
// and everything produced after it wait and the file still holds its old content; once it goes on, each
// reply says the save's real outcome (a file that could not be replaced is answered with the store's
// failure sentence and keeps the failure's state). A client that sends on without waiting for its save is
// served meanwhile, and a store operation that fails in an unforeseen way still answers its request. A write
// whose failure reaches no client is logged, and a stop that loses one says so and ends with status 1; what
// the disk holds after a restart is what the clients were told.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Database.h"
#include "Outbox.h"
#include "SignalStop.h"
#include "kavro/util/EventDispatcher.h"
#include "kavro/util/FileBatch.h"
#include "kavro/util/TimerEvent.h"
#include "kavro/util/TimerListener.h"
#include "support/ServerHarness.h"
#include "support/TestClient.h"

namespace {

using testsupport::attribute;
using testsupport::CLIENT_VERSION;
using testsupport::digest;
using testsupport::msg;
using testsupport::readFile;
using testsupport::waitFor;

constexpr const char* HERO_SAVE_FAILED = "Hero saving failed due to an invalid file handle.";

// The disk of the commits, failing what a test arms: renames onto files of one name (a number of them, or
// all), and the next folder sync (a rename that is done but not made durable).
class FailingDisk : public kavro::util::FileBatch::Disk {
  public:
    FailingDisk(std::string name, int renames) : name("/" + std::move(name)), renames(renames) {}
    int rename(const std::string& temporary, const std::string& target) override {
        if (target.size() >= name.size() &&
            target.compare(target.size() - name.size(), name.size(), name) == 0 && renames.load() != 0) {
            if (renames.load() > 0) --renames;
            errno = EIO;
            return -1;
        }
        return Disk::rename(temporary, target);
    }
    int syncFile(int fd, const std::string& temporary) override {
        std::unique_lock lock(guard);
        if (!heldName.empty() && temporary.find(heldName) != std::string::npos) {
            ++holding;
            released.wait_for(lock, std::chrono::seconds(10), [this] { return heldName.empty(); });
        }
        lock.unlock();
        return Disk::syncFile(fd, temporary);
    }
    int syncFolder(const std::string& folder) override {
        if (failNextFolderSync.exchange(false) || isFailingFolder(folder)) {
            errno = EIO;
            return -1;
        }
        return Disk::syncFolder(folder);
    }
    // From now on every sync of this folder fails (an empty path: none).
    void failFolder(const std::filesystem::path& folder) {
        std::lock_guard lock(guard);
        failingFolder = folder;
    }
    // From now on the data syncs of files whose name holds this text wait until release (10 s at most).
    void hold(std::string name) {
        std::lock_guard lock(guard);
        heldName = std::move(name);
    }
    void release() {
        {
            std::lock_guard lock(guard);
            heldName.clear();
        }
        released.notify_all();
    }
    std::atomic<bool> failNextFolderSync{false};
    std::atomic<int> holding{0};  // data syncs that waited for release

  private:
    bool isFailingFolder(const std::string& folder) {
        std::lock_guard lock(guard);
        std::error_code ignored;
        return !failingFolder.empty() && std::filesystem::equivalent(folder, failingFolder, ignored);
    }

    const std::string name;
    std::atomic<int> renames;  // -1: every one
    std::mutex guard;
    std::condition_variable released;
    std::filesystem::path failingFolder;  // under guard
    std::string heldName;                 // under guard
};

class EndToEndCommitTest : public testsupport::ServerHarness {
  protected:
    void TearDown() override {
        openGate();
        kavro::util::FileBatch::setGate(nullptr);
        ServerHarness::TearDown();
        kavro::util::FileBatch::setDisk(nullptr);
    }

    // Stops the server as Exit does (windowClosing) and starts it again on the same data folder.
    void restart() {
        server->windowClosing();
        ASSERT_TRUE(waitFor([this] { return exitStatus.load() != NOT_ENDED; }));
        ASSERT_EQ(exitStatus.load(), 0);
        server.reset();
        exitStatus = NOT_ENDED;
        startServer();
    }

    // The path of an account's file below the data folder, as the store names it.
    std::string storePath(const std::string& user, const std::string& file) const {
        return std::filesystem::relative(*accountDirectory(user) / file, dataDirectory).string();
    }

    // The number of account files of that user name.
    int accountsNamed(const std::string& user) const {
        int count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dataDirectory)) {
            if (entry.path().filename() != "userdata.xml") continue;
            auto root = kavro::xml::XMLTree(readFile(entry.path())).getRoot();
            if (root && root->getAttribute("username") == user) ++count;
        }
        return count;
    }

    // How many "Message received" lines the log holds (one per client message handed to a session).
    size_t messagesReceived() const {
        const std::string log = logText();
        size_t count = 0;
        for (size_t at = log.find("Message received"); at != std::string::npos;
             at = log.find("Message received", at + 1))
            ++count;
        return count;
    }

    // Sends a hero save of level 8 and holds its commit at the gate.
    void sendHeldHeroSave(testsupport::TestClient& client, const std::string& hero) {
        closeGate();
        client.send(msg("herosave", {}, "<hero name=\"" + hero + "\" level=\"8\"/>"));
        ASSERT_TRUE(waitFor([this] { return held.load() > 0; }));
    }

    // A hero save whose file cannot be replaced, held at its commit until stop has begun (the session is
    // closed): the store's last commit decides it, and nobody hears of it.
    void expectAStopThatLosesASave(const std::function<void()>& stop) {
        auto alice = playerWithHero("alice", "pw1", "Alicia");
        const std::string heroPath = storePath("alice", "herodata.xml");
        FailingDisk disk("herodata.xml", -1);
        kavro::util::FileBatch::setDisk(&disk);
        sendHeldHeroSave(*alice, "Alicia");
        if (HasFatalFailure()) return;
        testing::internal::CaptureStderr();
        stop();
        // The stop has begun: the sessions are closed next, then the store makes its last commit.
        EXPECT_TRUE(waitFor([&] {
            QCoreApplication::processEvents();
            return server->isTerminating();
        }));
        openGate();
        const bool ended = waitFor([this] {
            QCoreApplication::processEvents();
            return exitStatus.load() != NOT_ENDED;
        });
        const std::string errors = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        EXPECT_EQ(exitStatus.load(), 1);
        EXPECT_NE(errors.find("1 write failed while the server stopped and is lost (see the log).\n"),
                  std::string::npos)
            << errors;
        const std::string log = logText();
        const size_t lost = log.find("Write lost: " + heroPath + ": " + HERO_SAVE_FAILED + "\n");
        const size_t closed = log.find("Database closed");
        EXPECT_NE(lost, std::string::npos) << log;
        ASSERT_NE(closed, std::string::npos) << log;
        EXPECT_LT(lost, closed);
        EXPECT_EQ(readFile(*accountDirectory("alice") / "herodata.xml"),
                  "<hero name=\"Alicia\" level=\"7\"/>\n");
    }

    // From now on every commit stops before its sync until openGate.
    void closeGate() {
        {
            std::lock_guard lock(guard);
            open = false;
        }
        kavro::util::FileBatch::setGate([this] {
            ++held;
            std::unique_lock lock(guard);
            opened.wait(lock, [this] { return open; });
        });
    }
    void openGate() {
        {
            std::lock_guard lock(guard);
            open = true;
        }
        opened.notify_all();
    }

    // Waits until condition, checked on the dispatcher thread between its events, holds; false when it does
    // not within the wait (also when the dispatcher is stuck and never gets to check).
    bool onDispatcherUntil(std::function<bool()> condition, int waitMs = 5000) {
        probe.condition = std::move(condition);
        probe.met = false;
        return waitFor(
            [this] {
                if (probe.met) return true;
                if (!probe.queued.exchange(true)) {
                    server->getDispatcher().addEvent(std::make_shared<kavro::util::TimerEvent>(
                        kavro::util::TimerEvent::TIMER_TICKED, &probe, &probe, 0, 0));
                }
                return false;
            },
            waitMs);
    }

    std::atomic<int> held{0};
    std::mutex guard;
    std::condition_variable opened;
    bool open = false;

  private:
    // Checks its condition when the dispatcher delivers it. Outlives the server (the dispatcher is joined in
    // TearDown), so an event left queued never reaches a dead listener.
    struct Probe : kavro::util::TimerListener {
        void handleTimerEvent(const std::shared_ptr<const kavro::util::TimerEvent>&) override {
            if (condition && condition()) met = true;
            queued = false;
        }
        std::function<bool()> condition;  // set while no probe is queued
        std::atomic<bool> met{false};
        std::atomic<bool> queued{false};
    };
    Probe probe;
};

// A save's reply waits for its own commit, held here in its data sync, and so does everything the server
// produced for that client after it, while the file keeps its old content; saves of other accounts (other
// folders) are committed and answered meanwhile, each with its real outcome, and so is another client's
// ping.
TEST_F(EndToEndCommitTest, RepliesWaitForTheirOwnSavesAndTellTheRealOutcome) {
    startServer();
    auto alice = playerWithHero("alice", "pw1", "Alicia");
    auto bob = playerWithHero("bob", "pw2", "Bobo");
    auto carol = playerWithHero("carol", "pw3", "Carla");
    carol->send(msg("tempdatasave", {}, "<temp checksum=\"7\"/>"));
    ASSERT_EQ(receiveReply(*carol), "<msg id=\"tempdatasave\"/>");
    const auto aliceHero = *accountDirectory("alice") / "herodata.xml";
    const auto carolDirectory = *accountDirectory("carol");
    // Carol's hero file cannot be replaced any more: a folder stands in its place.
    std::filesystem::remove(carolDirectory / "herodata.xml");
    std::filesystem::create_directories(carolDirectory / "herodata.xml" / "in");
    FailingDisk disk("none", 0);
    kavro::util::FileBatch::setDisk(&disk);
    disk.hold(accountDirectory("alice")->filename().string());

    alice->send(msg("herosave", {}, "<hero name=\"Alicia\" level=\"8\"/>"));
    ASSERT_TRUE(waitFor([&] { return disk.holding.load() > 0; }));
    alice->send(msg("ping"));
    carol->send(msg("herosave", {}, "<hero name=\"Carla\" level=\"9\"/>"));
    bob->send(msg("ping"));
    EXPECT_EQ(receiveReply(*bob), "<msg id=\"ping\"/>");
    auto failed = receiveReply(*carol);
    EXPECT_EQ(attribute(failed, "id"), "herosave") << failed.value_or("(nothing)");
    EXPECT_EQ(attribute(failed, "error"), "Hero saving failed due to an invalid file handle.");
    // Alice's commit is still held: no reply for her save, none for what she sent after it, the old file.
    EXPECT_TRUE(alice->quietFor(300));
    EXPECT_EQ(readFile(aliceHero), "<hero name=\"Alicia\" level=\"7\"/>\n");

    disk.release();
    EXPECT_EQ(receiveReply(*alice), "<msg id=\"herosave\"/>");
    EXPECT_EQ(receiveReply(*alice), "<msg id=\"ping\"/>");
    EXPECT_EQ(readFile(aliceHero), "<hero name=\"Alicia\" level=\"8\"/>\n");
    // A failed hero save keeps the temporary data; the session goes on.
    EXPECT_EQ(readFile(carolDirectory / "tempdata.xml"), "<temp checksum=\"7\"/>\n");
    EXPECT_TRUE(std::filesystem::is_directory(carolDirectory / "herodata.xml" / "in"));
    carol->send(msg("ping"));
    EXPECT_EQ(receiveReply(*carol), "<msg id=\"ping\"/>");
}

TEST_F(EndToEndCommitTest, AClientThatSendsOnWithoutWaitingIsServedWhileItsSaveIsCommitted) {
    startServer();
    auto alice = playerWithHero("alice", "pw1", "Alicia");
    auto bob = playerWithHero("bob", "pw2", "Bobo");
    const auto aliceHero = *accountDirectory("alice") / "herodata.xml";

    closeGate();
    alice->send(msg("herosave", {{"ignoreack", "true"}}, "<hero name=\"Alicia\" level=\"8\"/>"));
    ASSERT_TRUE(waitFor([this] { return held.load() > 0; }));
    alice->send(msg("ping"));
    alice->send(msg("confdatasave", {}, "<conf v=\"1\"/>"));
    bob->send(msg("ping"));
    // All three are handled while the commit is held: the dispatcher does not wait for the disk. Alice's
    // replies wait behind her save's place (the save's place, her ping, her second save's place); bob's ping
    // goes out at once.
    EXPECT_EQ(receiveReply(*bob), "<msg id=\"ping\"/>");
    EXPECT_TRUE(onDispatcherUntil([this] { return server->getOutbox().size() == 3; }));
    EXPECT_TRUE(alice->quietFor(100));

    openGate();
    EXPECT_EQ(receiveReply(*alice), "<msg id=\"ping\"/>");  // the ignoreack save has no reply of its own
    EXPECT_EQ(receiveReply(*alice), "<msg id=\"confdatasave\"/>");
    EXPECT_EQ(readFile(aliceHero), "<hero name=\"Alicia\" level=\"8\"/>\n");

    // A hero creation decides what the session is: a save sent right behind it still finds the hero.
    ASSERT_EQ(attribute(createAccount("carol", "pw3"), "id"), "usercreate");
    auto carol = connect();
    ASSERT_EQ(attribute(login(*carol, "carol", "pw3"), "id"), "seslogin");
    carol->send(msg("herocreate", {}, "<hero name=\"Carla\"/>"));
    carol->send(msg("herosave", {}, "<hero name=\"Carla\" level=\"2\"/>"));
    EXPECT_EQ(receiveReply(*carol), "<msg id=\"herocreate\"/>");
    EXPECT_EQ(receiveReply(*carol), "<msg id=\"herosave\"/>");
}

TEST_F(EndToEndCommitTest, AStoreFailureAfterTheReplysPlaceWasTakenIsAnsweredAndHoldsNothingBack) {
    std::atomic<bool> failing{false};
    std::mt19937_64 numbers(7);
    randomSource = [&failing, &numbers] {
        if (failing) throw std::runtime_error("The random source failed.");
        return std::uniform_real_distribution<double>(0, 1)(numbers);
    };
    startServer();
    auto bob = playerWithHero("bob", "pw2", "Bobo");
    auto carol = playerWithHero("carol", "pw3", "Carla");
    const std::optional<std::string> serial = storedAttribute("carol", "serial");
    ASSERT_TRUE(serial);
    auto newcomer = connect();
    sessionStart(*newcomer);

    // Account creation and registration draw a serial after their reply's place was taken; the source
    // fails there. Each request is answered with the store's failure sentence, then closed, and the other
    // clients' messages are not held behind the place.
    failing = true;
    newcomer->send(
        msg("usercreate", {{"username", "dave"}, {"password", digest("pw4")}, {"version", CLIENT_VERSION}}));
    auto created = receiveReply(*newcomer);
    EXPECT_EQ(attribute(created, "id"), "usercreate") << created.value_or("(nothing)");
    EXPECT_EQ(attribute(created, "error"), "User creation failed due to invalid user data.");
    EXPECT_TRUE(newcomer->waitClosed());
    bob->send(msg("ping"));
    EXPECT_EQ(receiveReply(*bob), "<msg id=\"ping\"/>");

    carol->send(msg("userregister", {{"email", "carol@example.org"}, {"serial", *serial}}));
    auto registered = receiveReply(*carol);
    EXPECT_EQ(attribute(registered, "id"), "userregister") << registered.value_or("(nothing)");
    EXPECT_EQ(attribute(registered, "error"), "Account registration failed due to invalid user data.");
    EXPECT_TRUE(carol->waitClosed());
    bob->send(msg("ping"));
    EXPECT_EQ(receiveReply(*bob), "<msg id=\"ping\"/>");
    failing = false;

    EXPECT_EQ(storedAttribute("carol", "serial"), serial);
    EXPECT_FALSE(accountDirectory("dave"));
    EXPECT_NE(logText().find("The random source failed."), std::string::npos);
}

}  // namespace

namespace {

TEST_F(EndToEndCommitTest, AFailedWriteThatNoClientHearsOfIsLoggedOneThatIsToldIsNot) {
    startServer();
    auto alice = playerWithHero("alice", "pw1", "Alicia");
    auto bob = playerWithHero("bob", "pw2", "Bobo");
    const std::string alicePath = storePath("alice", "herodata.xml");
    const std::string bobPath = storePath("bob", "herodata.xml");
    FailingDisk disk("herodata.xml", -1);
    kavro::util::FileBatch::setDisk(&disk);
    ASSERT_NO_FATAL_FAILURE(sendHeldHeroSave(*alice, "Alicia"));
    bob->send(msg("herosave", {}, "<hero name=\"Bobo\" level=\"8\"/>"));
    alice->send(msg("seslogout"));
    // Alice's session is gone before her save is decided; bob's save comes in the next batch.
    ASSERT_TRUE(onDispatcherUntil([this] { return server->getSessionCount(std::string("alice")) == 0; }));
    openGate();
    auto failed = receiveReply(*bob);
    EXPECT_EQ(attribute(failed, "error"), HERO_SAVE_FAILED) << failed.value_or("(nothing)");
    const std::string log = logText();
    EXPECT_NE(log.find("Write lost: " + alicePath + ": " + HERO_SAVE_FAILED + "\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(bobPath), std::string::npos) << "a failure the client is told of is not logged";
    EXPECT_EQ(exitStatus.load(), NOT_ENDED);
}

TEST_F(EndToEndCommitTest, AnExitThatLosesAWriteSaysSoAndEndsWithStatusOne) {
    startServer({"-debug"});  // "Database closed" is a level-2 line
    expectAStopThatLosesASave([this] { server->actionPerformed("FileMenuExit"); });
}

TEST_F(EndToEndCommitTest, ASigtermThatLosesAWriteSaysSoAndEndsWithStatusOne) {
    startServer({"-debug"});
    // The signal takes the path the process's main gives it.
    SignalStop stopBySignal;
    QObject owner;
    stopBySignal.listen(&owner, [this] { server->windowClosing(); });
    expectAStopThatLosesASave([] { ::raise(SIGTERM); });
}

// The stop has begun (Exit) and closed every connection, but the store is not closing yet: a failed save
// decided in between reaches nobody either, so it counts among the stop's lost writes. The dispatcher is held
// by an event of the test until the network thread has ended (the final shutdown is queued behind it); then
// the held commit ends and its outcome is passed, as the next poll would pass it.
TEST_F(EndToEndCommitTest, AWriteDecidedAfterTheStopClosedTheConnectionsCountsAsLost) {
    startServer({"-debug"});
    auto alice = playerWithHero("alice", "pw1", "Alicia");
    const std::string heroPath = storePath("alice", "herodata.xml");
    FailingDisk disk("herodata.xml", -1);
    kavro::util::FileBatch::setDisk(&disk);
    ASSERT_NO_FATAL_FAILURE(sendHeldHeroSave(*alice, "Alicia"));
    struct Hold : kavro::util::TimerListener {
        std::function<void()> run;
        std::atomic<bool> entered{false};
        std::atomic<bool> done{false};
        void handleTimerEvent(const std::shared_ptr<const kavro::util::TimerEvent>&) override {
            entered = true;
            run();
            done = true;
        }
    } hold;
    bool decided = false;
    hold.run = [&] {
        EXPECT_TRUE(waitFor(
            [this] { return server->getServerSocket().getStatus() == kavro::net::Socket::DISCONNECTED; }));
        openGate();
        decided = server->getDatabase().finishCommit(10000);
    };
    server->getDispatcher().addEvent(
        std::make_shared<kavro::util::TimerEvent>(kavro::util::TimerEvent::TIMER_TICKED, &hold, &hold, 0, 0));
    ASSERT_TRUE(waitFor([&] { return hold.entered.load(); }));
    testing::internal::CaptureStderr();
    server->actionPerformed("FileMenuExit");
    EXPECT_TRUE(alice->waitClosed());
    const bool ended = waitFor([this] {
        QCoreApplication::processEvents();
        return exitStatus.load() != NOT_ENDED;
    });
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(hold.done.load());
    EXPECT_TRUE(decided);
    EXPECT_EQ(exitStatus.load(), 1);
    EXPECT_NE(errors.find("1 write failed while the server stopped and is lost (see the log).\n"),
              std::string::npos)
        << errors;
    const std::string log = logText();
    const size_t lost = log.find("Write lost: " + heroPath + ": " + HERO_SAVE_FAILED + "\n");
    const size_t closed = log.find("Database closed");
    EXPECT_NE(lost, std::string::npos) << log;
    ASSERT_NE(closed, std::string::npos) << log;
    EXPECT_LT(lost, closed);
}

// A record save staged while a registration of the account is being written, which fails: the disk must
// hold the serial the failure put back (the one the client may still use), with the later change.
TEST_F(EndToEndCommitTest, ARecordSavedBehindAFailingRegistrationHoldsWhatTheClientsWereTold) {
    startServer();
    auto admin = adminWithHero();
    auto bob = playerWithHero("bob", "pw2", "Bobo");
    const std::optional<std::string> serial = storedAttribute("bob", "serial");
    ASSERT_TRUE(serial);
    FailingDisk disk("userdata.xml", 1);
    kavro::util::FileBatch::setDisk(&disk);

    closeGate();
    bob->send(msg("userregister", {{"email", "bob@example.org"}, {"serial", *serial}}));
    ASSERT_TRUE(waitFor([this] { return held.load() > 0; }));
    bob->send(msg("userchangepass", {{"password", digest("pw9")}}));
    ASSERT_TRUE(onDispatcherUntil([this] { return server->getOutbox().size() == 2; }));
    // Another session's write of the record: the administrator's command commits first, so the dispatcher
    // waits at the gate once it has the message.
    const size_t received = messagesReceived();
    admin->send(msg("broadcast", {{"message", "/mute Bobo"}, {"level", "1"}, {"language", "en"}}));
    ASSERT_TRUE(waitFor([&] { return messagesReceived() > received; }));
    openGate();
    auto registered = receiveReply(*bob);
    EXPECT_EQ(attribute(registered, "error"), "Account registration failed due to invalid user data.")
        << registered.value_or("(nothing)");
    EXPECT_EQ(receiveReply(*bob), "<msg id=\"userchangepass\" username=\"bob\"/>");
    EXPECT_TRUE(waitFor([this] { return storedAttribute("bob", "muted") == "true"; }));

    kavro::util::FileBatch::setDisk(nullptr);
    restart();
    EXPECT_EQ(storedAttribute("bob", "serial"), serial);
    auto again = connect();
    auto login2 = login(*again, "bob", "pw9");
    EXPECT_EQ(attribute(login2, "id"), "seslogin") << login2.value_or("(nothing)");
    again->send(msg("userregister", {{"email", "bob@example.org"}, {"serial", *serial}}));
    EXPECT_EQ(receiveReply(*again), "<msg id=\"userregister\" username=\"bob\"/>");
}

// A creation whose file was renamed into place but whose folder sync failed is answered as failed: after a
// restart there is no such account or hero, and a retried creation makes the only one.
TEST_F(EndToEndCommitTest, ACreationAnsweredAsFailedLeavesNothingARestartBringsBack) {
    startServer();
    FailingDisk disk("none", 0);
    kavro::util::FileBatch::setDisk(&disk);
    disk.failNextFolderSync = true;
    auto failed = createAccount("dave", "pw4");
    EXPECT_EQ(attribute(failed, "error"), "User creation failed due to invalid user data.")
        << failed.value_or("(nothing)");
    EXPECT_EQ(accountsNamed("dave"), 0);
    EXPECT_EQ(attribute(createAccount("dave", "pw4"), "id"), "usercreate");

    auto dave = connect();
    ASSERT_EQ(attribute(login(*dave, "dave", "pw4"), "id"), "seslogin");
    disk.failNextFolderSync = true;
    dave->send(msg("herocreate", {}, "<hero name=\"Davo\"/>"));
    auto hero = receiveReply(*dave);
    EXPECT_EQ(attribute(hero, "error"), "Hero creation failed due to an invalid file handle.")
        << hero.value_or("(nothing)");
    EXPECT_FALSE(std::filesystem::exists(*accountDirectory("dave") / "herodata.xml"));

    kavro::util::FileBatch::setDisk(nullptr);
    restart();
    EXPECT_EQ(accountsNamed("dave"), 1);
    auto back = connect();
    ASSERT_EQ(attribute(login(*back, "dave", "pw4"), "id"), "seslogin");
    back->send(msg("heroload"));
    EXPECT_EQ(receiveReply(*back), "<msg id=\"heroload\"><hero/>\n</msg>");
    back->send(msg("herocreate", {}, "<hero name=\"Davo\"/>"));
    EXPECT_EQ(receiveReply(*back), "<msg id=\"herocreate\"/>");
}

// A login or an account creation decides how the session's next message is handled: one sent right behind
// it, while the commit is held, is answered as a logged-in session (or an existing account) would be.
TEST_F(EndToEndCommitTest, AMessageSentRightBehindALoginOrAnAccountCreationSeesItsOutcome) {
    startServer();
    ASSERT_EQ(attribute(createAccount("bob", "pw2"), "id"), "usercreate");
    {
        SCOPED_TRACE("seslogin + ping");
        auto bob = connect();
        const std::string sesid = sessionStart(*bob);
        closeGate();
        const size_t received = messagesReceived();
        bob->send(
            msg("seslogin", {{"username", "bob"},
                             {"password", kavro::util::SecureHash::createHash(digest("pw2"), sesid).value()},
                             {"version", CLIENT_VERSION}}));
        bob->send(msg("ping"));
        ASSERT_TRUE(waitFor([&] { return messagesReceived() >= received + 2; }));
        openGate();
        auto reply = receiveReply(*bob);
        EXPECT_EQ(attribute(reply, "id"), "seslogin") << reply.value_or("(nothing)");
        EXPECT_TRUE(attribute(reply, "userid")) << reply.value_or("(nothing)");
        EXPECT_EQ(receiveReply(*bob), "<msg id=\"ping\"/>");
    }
    {
        SCOPED_TRACE("usercreate + seslogin");
        closeGate();
        auto carol = connect();
        const std::string sesid = sessionStart(*carol);
        const size_t received = messagesReceived();
        carol->send(msg("usercreate",
                        {{"username", "carol"}, {"password", digest("pw3")}, {"version", CLIENT_VERSION}}));
        carol->send(
            msg("seslogin", {{"username", "carol"},
                             {"password", kavro::util::SecureHash::createHash(digest("pw3"), sesid).value()},
                             {"version", CLIENT_VERSION}}));
        ASSERT_TRUE(waitFor([&] { return messagesReceived() >= received + 2; }));
        openGate();
        EXPECT_EQ(receiveReply(*carol), "<msg id=\"usercreate\" sesid=\"" + sesid + "\"/>");
        auto reply = receiveReply(*carol);
        EXPECT_EQ(attribute(reply, "id"), "seslogin") << reply.value_or("(nothing)");
        EXPECT_TRUE(attribute(reply, "userid")) << reply.value_or("(nothing)");
    }
}

// A save whose file was renamed into place but whose folder sync failed is answered as failed, and the disk
// holds what the client was told: a hero, configuration or temporary file gets its old content back, and an
// account record is written again as memory holds it (the registration's serial put back). Every load gives
// the old content, while the server runs and after a restart.
TEST_F(EndToEndCommitTest, ASaveAnsweredAsFailedAfterItsRenameLeavesTheOldContentARestartToo) {
    startServer();
    auto alice = playerWithHero("alice", "pw1", "Alicia");
    alice->send(msg("confdatasave", {}, "<conf v=\"1\"/>"));
    ASSERT_EQ(receiveReply(*alice), "<msg id=\"confdatasave\"/>");
    alice->send(msg("tempdatasave", {}, "<temp checksum=\"1\"/>"));
    ASSERT_EQ(receiveReply(*alice), "<msg id=\"tempdatasave\"/>");
    const std::optional<std::string> serial = storedAttribute("alice", "serial");
    ASSERT_TRUE(serial);
    FailingDisk disk("none", 0);
    kavro::util::FileBatch::setDisk(&disk);
    struct Row {
        std::string request;
        std::string answer;
    };
    const std::vector<Row> rows = {
        {msg("herosave", {}, "<hero name=\"Alicia\" level=\"8\"/>"),
         "<msg id=\"herosave\" error=\"Hero saving failed due to an invalid file handle.\"/>"},
        {msg("confdatasave", {}, "<conf v=\"2\"/>"),
         "<msg id=\"confdatasave\" error=\"User data save failed due to an invalid file handle.\"/>"},
        {msg("tempdatasave", {}, "<temp checksum=\"2\"/>"),
         "<msg id=\"tempdatasave\" error=\"Temp data save failed due to an invalid file handle.\"/>"},
        {msg("userregister", {{"email", "alice@example.org"}, {"serial", *serial}}),
         "<msg id=\"userregister\" username=\"alice\" error=\"Account registration failed due to invalid "
         "user "
         "data.\"/>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        disk.failNextFolderSync = true;
        alice->send(row.request);
        EXPECT_EQ(receiveReply(*alice), row.answer);
    }
    const auto expectTheOldContent = [](testsupport::TestClient& client) {
        client.send(msg("heroload"));
        auto hero = testsupport::parse(receiveReply(client));
        ASSERT_TRUE(hero && hero->getChild());
        EXPECT_EQ(hero->getChild()->getAttribute("level"), "7");
        EXPECT_EQ(hero->getChild()->getAttribute("tempdata"), "1");
        client.send(msg("confdataload"));
        EXPECT_EQ(receiveReply(client), "<msg id=\"confdataload\"><conf v=\"1\"/>\n</msg>");
    };
    expectTheOldContent(*alice);
    EXPECT_TRUE(waitFor([&] { return storedAttribute("alice", "serial") == serial; }))
        << storedAttribute("alice", "serial").value_or("(none)");

    kavro::util::FileBatch::setDisk(nullptr);
    restart();
    auto again = connect();
    ASSERT_EQ(attribute(login(*again, "alice", "pw1"), "id"), "seslogin");
    expectTheOldContent(*again);
    again->send(msg("userregister", {{"email", "alice@example.org"}, {"serial", *serial}}));
    EXPECT_EQ(receiveReply(*again), "<msg id=\"userregister\" username=\"alice\"/>");
}

// A failed account creation whose removal cannot be made durable (the sync of the folder it was removed
// from fails) says so in the log; the name is free all the same, also after a restart.
TEST_F(EndToEndCommitTest, AFailedCreationWhoseRemovalCannotBeSyncedIsLoggedAndLeavesTheNameFree) {
    startServer();
    const std::filesystem::path day = accountDirectory("admin")->parent_path();  // today's accounts
    FailingDisk disk("none", 0);
    kavro::util::FileBatch::setDisk(&disk);
    disk.failNextFolderSync = true;  // the new account folder's: the creation fails
    disk.failFolder(day);            // and the sync of the folder it is removed from
    auto failed = createAccount("dave", "pw4");
    EXPECT_EQ(attribute(failed, "error"), "User creation failed due to invalid user data.")
        << failed.value_or("(nothing)");
    EXPECT_EQ(accountsNamed("dave"), 0);
    const std::string log = logText();
    EXPECT_NE(log.find("A failed account creation could not be taken back: "), std::string::npos) << log;

    disk.failFolder({});
    kavro::util::FileBatch::setDisk(nullptr);
    restart();
    EXPECT_EQ(accountsNamed("dave"), 0);
    EXPECT_EQ(attribute(createAccount("dave", "pw4"), "id"), "usercreate");
    EXPECT_EQ(accountsNamed("dave"), 1);
}

// A failure decided after the stop began, while its client is still connected, reaches that client: it is
// not lost, and the stop ends with status 0 and no "Write lost" line. (The stop's start is taken apart from
// the closing of the connections, which follows it about one network pass later in every real stop.)
TEST_F(EndToEndCommitTest, AFailureToldToItsClientAfterTheStopBeganIsNotLost) {
    startServer({"-debug"});
    auto alice = playerWithHero("alice", "pw1", "Alicia");
    FailingDisk disk("herodata.xml", -1);
    kavro::util::FileBatch::setDisk(&disk);
    ASSERT_NO_FATAL_FAILURE(sendHeldHeroSave(*alice, "Alicia"));
    server->getDatabase().beginStop();
    openGate();
    auto failed = receiveReply(*alice);
    EXPECT_EQ(attribute(failed, "error"), HERO_SAVE_FAILED) << failed.value_or("(nothing)");
    testing::internal::CaptureStderr();
    server->actionPerformed("FileMenuExit");
    const bool ended = waitFor([this] {
        QCoreApplication::processEvents();
        return exitStatus.load() != NOT_ENDED;
    });
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(exitStatus.load(), 0) << errors;
    EXPECT_EQ(errors.find("lost"), std::string::npos) << errors;
    const std::string log = logText();
    EXPECT_EQ(log.find("Write lost"), std::string::npos) << log;
    EXPECT_NE(log.find("Database closed"), std::string::npos) << log;
}

// A failure whose answer was handed to its connection but never left reached nobody: its client went while
// the answer still waited behind an earlier answer of its own (the score save of the same message). It is
// logged as lost.
TEST_F(EndToEndCommitTest, AFailureWhoseAnswerNeverLeftIsLost) {
    startServer();
    auto alice = playerWithHero("alice", "pw1", "Alicia");
    const std::string confPath = storePath("alice", "confdata.xml");
    FailingDisk disk("confdata.xml", -1);
    kavro::util::FileBatch::setDisk(&disk);
    disk.hold("scores.xml");
    alice->send(msg("confdatasave",
                    {{"name", "Alicia"}, {"value", "500"}, {"female", "false"}, {"level20", "false"}},
                    "<conf v=\"1\"/>"));
    ASSERT_TRUE(waitFor([&] { return disk.holding.load() > 0; }));
    // Decided: the failure's answer waits behind the score save's place.
    ASSERT_TRUE(onDispatcherUntil([this] { return server->getOutbox().size() == 2; }));
    alice->send(msg("seslogout"));
    ASSERT_TRUE(alice->waitClosed());
    disk.release();
    const std::string line =
        "Write lost: " + confPath + ": User data save failed due to an invalid file handle.\n";
    EXPECT_TRUE(waitFor([&] { return logText().find(line) != std::string::npos; })) << logText();
    EXPECT_EQ(exitStatus.load(), NOT_ENDED);
    // The disk is the test's: no commit may use it any more.
    EXPECT_TRUE(onDispatcherUntil([this] { return !server->getDatabase().isCommitRunning(); }));
    kavro::util::FileBatch::setDisk(nullptr);
}

}  // namespace
