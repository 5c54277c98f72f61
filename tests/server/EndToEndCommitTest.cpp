// Group commit seen by clients of the real server: while a commit is held before its sync, the save's reply
// and everything produced after it wait and the file still holds its old content; once it goes on, each
// reply says the save's real outcome (a file that could not be replaced is answered with the store's
// failure sentence and keeps the failure's state). A client that sends on without waiting for its save is
// served meanwhile, and a store operation that fails in an unforeseen way still answers its request.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>

#include "Outbox.h"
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

class EndToEndCommitTest : public testsupport::ServerHarness {
  protected:
    void TearDown() override {
        openGate();
        kavro::util::FileBatch::setGate(nullptr);
        ServerHarness::TearDown();
    }

    // From now on every commit stops before its sync until openGate.
    void closeGate() {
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

TEST_F(EndToEndCommitTest, RepliesWaitForTheirSavesAndTellTheRealOutcome) {
    startServer();
    auto alice = playerWithHero("alice", "pw1", "Alicia");
    auto bob = playerWithHero("bob", "pw2", "Bobo");
    auto carol = playerWithHero("carol", "pw3", "Carla");
    carol->send(msg("tempdatasave", {}, "<temp checksum=\"7\"/>"));
    ASSERT_EQ(receiveReply(*carol), "<msg id=\"tempdatasave\"/>");
    const auto aliceHero = *accountDirectory("alice") / "herodata.xml";
    const auto carolDirectory = *accountDirectory("carol");

    closeGate();
    alice->send(msg("herosave", {}, "<hero name=\"Alicia\" level=\"8\"/>"));
    ASSERT_TRUE(waitFor([this] { return held.load() > 0; }));
    carol->send(msg("herosave", {}, "<hero name=\"Carla\" level=\"9\"/>"));
    bob->send(msg("ping"));
    // Held before its sync: no reply for the save, none for what came after it, and the old file.
    EXPECT_TRUE(alice->quietFor(300));
    EXPECT_TRUE(bob->quietFor(100));
    EXPECT_TRUE(carol->quietFor(100));
    EXPECT_EQ(readFile(aliceHero), "<hero name=\"Alicia\" level=\"7\"/>\n");
    // Carol's hero file cannot be replaced any more: a folder stands in its place.
    std::filesystem::remove(carolDirectory / "herodata.xml");
    std::filesystem::create_directories(carolDirectory / "herodata.xml" / "in");

    openGate();
    EXPECT_EQ(receiveReply(*alice), "<msg id=\"herosave\"/>");
    EXPECT_EQ(readFile(aliceHero), "<hero name=\"Alicia\" level=\"8\"/>\n");
    EXPECT_EQ(receiveReply(*bob), "<msg id=\"ping\"/>");
    auto failed = receiveReply(*carol);
    EXPECT_EQ(attribute(failed, "id"), "herosave") << failed.value_or("(nothing)");
    EXPECT_EQ(attribute(failed, "error"), "Hero saving failed due to an invalid file handle.");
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
    // All three are handled while the commit is held: the dispatcher does not wait for the disk. Their
    // replies wait behind the save's place: the save's place, alice's ping, her save's place, bob's ping.
    EXPECT_TRUE(onDispatcherUntil([this] { return server->getOutbox().size() == 4; }));
    EXPECT_TRUE(alice->quietFor(100));
    EXPECT_TRUE(bob->quietFor(0));

    openGate();
    EXPECT_EQ(receiveReply(*alice), "<msg id=\"ping\"/>");  // the ignoreack save has no reply of its own
    EXPECT_EQ(receiveReply(*alice), "<msg id=\"confdatasave\"/>");
    EXPECT_EQ(receiveReply(*bob), "<msg id=\"ping\"/>");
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
