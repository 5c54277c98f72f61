// Group commit seen by clients of the real server: while a commit is held before its sync, the save's reply
// and everything produced after it wait and the file still holds its old content; once it goes on, each
// reply says the save's real outcome (a file that could not be replaced is answered with the store's
// failure sentence and keeps the failure's state).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "kavro/util/FileBatch.h"
#include "support/ServerHarness.h"
#include "support/TestClient.h"

namespace {

using testsupport::attribute;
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

    std::atomic<int> held{0};
    std::mutex guard;
    std::condition_variable opened;
    bool open = false;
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

}  // namespace
