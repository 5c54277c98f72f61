// Outbox: messages go out at once while their connection has no open place, wait behind its open places (and
// only its own), and a reply made later keeps the place it took in its connection's order when its message
// was handled; a place dropped unfilled fills itself.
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
    outbox.reserve(a).fill([&] { outbox.send(a, "2"); });
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:2"}));
    // A place of no connection holds nothing: what its filling sends goes out as sent.
    outbox.reserve(nullptr).fill([&] { outbox.send(a, "3"); });
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "a:2", "a:3"}));
    EXPECT_EQ(outbox.size(), 0u);
}

TEST_F(OutboxTest, EachConnectionsMessagesWaitBehindItsOwnPlacesAndLeaveInTheOrderTheyWereMade) {
    auto a = socket("a");
    auto b = socket("b");
    outbox.send(a, "ping");
    Outbox::Place save = outbox.reserve(a);  // a's save, answered after its commit
    outbox.send(b, "relay");                 // made after it, for another connection: not held
    outbox.send(a, "relay");                 // held behind a's save
    Outbox::Place other = outbox.reserve(b);
    outbox.send(b, "after");
    Outbox::Place second = outbox.reserve(a);
    outbox.send(a, "last");
    EXPECT_EQ(log, (std::vector<std::string>{"a:ping", "b:relay"}));
    EXPECT_EQ(outbox.size(), 6u);  // a: a place, a message, a place, a message; b: a place, a message
    // The commits end in any order. b's save first: b's messages go, a's still wait.
    other.fill([&] { outbox.send(b, "herosave error"); });
    EXPECT_EQ(log, (std::vector<std::string>{"a:ping", "b:relay", "b:herosave error", "b:after"}));
    // a's later place filled first still waits for the earlier one.
    second.fill([&] { outbox.send(a, "confdatasave"); });
    EXPECT_EQ(log.size(), 4u);
    save.fill([&] {
        outbox.send(a, "herosave");
        outbox.send(b, "crier");  // an announcement the outcome causes: made now for b, which holds nothing
    });
    EXPECT_EQ(log, (std::vector<std::string>{"a:ping", "b:relay", "b:herosave error", "b:after", "b:crier",
                                             "a:herosave", "a:relay", "a:confdatasave", "a:last"}));
    EXPECT_EQ(outbox.size(), 0u);
}

TEST_F(OutboxTest, AnOpenPlaceHoldsWhatFollowsAndAGoneConnectionDropsItsMessages) {
    auto a = socket("a");
    Outbox::Place place = outbox.reserve(a);
    outbox.send(a, "after");
    EXPECT_TRUE(log.empty());
    // An announcement for a connection with no open place goes out at once, even while a place is filled.
    auto c = socket("c");
    place.fill([&] { outbox.send(c, "crier"); });
    EXPECT_EQ(log, (std::vector<std::string>{"c:crier", "a:after"}));
    // A place is filled once: a second outcome for it (a continuation called twice) sends nothing.
    bool ranAgain = false;
    place.fill([&] {
        ranAgain = true;
        outbox.send(a, "again");
    });
    EXPECT_FALSE(ranAgain);
    EXPECT_EQ(log, (std::vector<std::string>{"c:crier", "a:after"}));
    // A connection gone while its messages waited: they are dropped when the place is filled.
    Outbox::Place gone = outbox.reserve(c);
    outbox.send(c, "kept");
    c.reset();
    gone.fill([] {});
    EXPECT_EQ(log, (std::vector<std::string>{"c:crier", "a:after"}));
    EXPECT_EQ(outbox.size(), 0u);
}

TEST_F(OutboxTest, APlaceDroppedUnfilledFillsItselfWithItsFallbackOnce) {
    auto a = socket("a");
    std::vector<std::string> reported;
    outbox.setFailureReport([&](const std::exception& failure) { reported.push_back(failure.what()); });
    {
        SCOPED_TRACE("dropped: the fallback's message goes in its place, what follows is released");
        auto place = std::make_unique<Outbox::Place>(outbox.reserve(a, [&] { outbox.send(a, "failed"); }));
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
        Outbox::Place place = outbox.reserve(a, [&] { outbox.send(a, "fallback"); });
        place.fill([&] { outbox.send(a, "answer"); });
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a:failed", "a:after", "a:answer"}));
    {
        SCOPED_TRACE("a fallback that fails: reported, the place closed with what it made");
        Outbox::Place place = outbox.reserve(a, [&] {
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
