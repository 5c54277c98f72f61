// Outbox: messages go out at once while no place is open, wait behind an open place, and a reply made later
// keeps the place it took when its message was handled; a place dropped unfilled fills itself.
#include "Outbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kavro/net/Socket.h"
#include "kavro/util/EventDispatcher.h"

namespace {

// A connection that records what is handed to it, in one log shared by all of them.
class RecordingSocket : public kavro::net::Socket {
  public:
    RecordingSocket(kavro::util::EventDispatcher& dispatcher, std::string name, std::vector<std::string>& log)
        : Socket(dispatcher, nullptr, 1024), name(std::move(name)), log(log) {}
    void send(std::string text) override { log.push_back(name + ":" + text); }

  private:
    std::string name;
    std::vector<std::string>& log;
};

class OutboxTest : public ::testing::Test {
  protected:
    std::shared_ptr<RecordingSocket> socket(const std::string& name) {
        return std::make_shared<RecordingSocket>(dispatcher, name, log);
    }
    kavro::util::EventDispatcher dispatcher;
    std::vector<std::string> log;
    Outbox outbox;
};

TEST_F(OutboxTest, SendsAtOnceWhileNoPlaceIsOpen) {
    auto a = socket("a");
    outbox.send(a, "1");
    EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
    EXPECT_EQ(outbox.size(), 0u);
    // A place filled at once (an operation that answered without waiting) goes out at once too.
    outbox.reserve().fill([&] { outbox.send(a, "2"); });
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:2"}));
}

TEST_F(OutboxTest, MessagesBehindOpenPlacesGoOutInTheOrderTheyWereMade) {
    auto a = socket("a");
    auto b = socket("b");
    outbox.send(a, "ping");
    Outbox::Place save = outbox.reserve();  // a's save, answered after the commit
    outbox.send(b, "relay");                // made after the save was handled
    Outbox::Place other = outbox.reserve();
    outbox.send(a, "relay");
    EXPECT_EQ(log, (std::vector<std::string>{"a:ping"}));
    EXPECT_EQ(outbox.size(), 4u);
    // The commit: the continuations fill their places; a later place filled first still waits for the
    // earlier one.
    other.fill([&] { outbox.send(b, "herosave error"); });
    EXPECT_EQ(log.size(), 1u);
    save.fill([&] {
        outbox.send(a, "herosave");
        outbox.send(b, "crier");  // an announcement the outcome causes goes in the same place
    });
    EXPECT_EQ(log, (std::vector<std::string>{"a:ping", "a:herosave", "b:crier", "b:relay", "b:herosave error",
                                             "a:relay"}));
    EXPECT_EQ(outbox.size(), 0u);
}

TEST_F(OutboxTest, AnOpenPlaceHoldsWhatFollowsAndAGoneConnectionDropsItsMessages) {
    auto a = socket("a");
    Outbox::Place place = outbox.reserve();
    outbox.send(a, "after");
    EXPECT_TRUE(log.empty());
    place.fill([&] { outbox.send(socket("gone"), "lost"); });
    EXPECT_EQ(log, (std::vector<std::string>{"a:after"}));
    // A place is filled once: a second outcome for it (a continuation called twice) sends nothing.
    bool ranAgain = false;
    place.fill([&] {
        ranAgain = true;
        outbox.send(a, "again");
    });
    EXPECT_FALSE(ranAgain);
    EXPECT_EQ(log, (std::vector<std::string>{"a:after"}));
}

TEST_F(OutboxTest, APlaceDroppedUnfilledFillsItselfWithItsFallbackOnce) {
    auto a = socket("a");
    std::vector<std::string> reported;
    outbox.setFailureReport([&](const std::exception& failure) { reported.push_back(failure.what()); });
    {
        SCOPED_TRACE("dropped: the fallback's message goes in its place, what follows is released");
        auto place = std::make_unique<Outbox::Place>(outbox.reserve([&] { outbox.send(a, "failed"); }));
        outbox.send(a, "after");
        Outbox::Place moved = std::move(*place);
        // A moved-from place does nothing: filled, it runs nothing; dropped, it fills nothing.
        bool ran = false;
        place->fill([&] {
            ran = true;
            outbox.send(a, "stray");
        });
        EXPECT_FALSE(ran);
        place.reset();
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a:failed", "a:after"}));
    {
        SCOPED_TRACE("filled, then dropped: no fallback");
        Outbox::Place place = outbox.reserve([&] { outbox.send(a, "fallback"); });
        place.fill([&] { outbox.send(a, "answer"); });
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a:failed", "a:after", "a:answer"}));
    {
        SCOPED_TRACE("a fallback that fails: reported, the place closed with what it made");
        Outbox::Place place = outbox.reserve([&] {
            outbox.send(a, "part");
            throw std::runtime_error("no answer");
        });
        outbox.send(a, "next");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a:failed", "a:after", "a:answer", "a:part", "a:next"}));
    EXPECT_EQ(reported, (std::vector<std::string>{"no answer"}));
    EXPECT_EQ(outbox.size(), 0u);
}

}  // namespace
