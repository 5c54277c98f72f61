// GroupCommit on the real store, its events delivered by hand: staged writes start at their commit event,
// beside a commit of another folder, and are answered at a poll; a folder's next commit waits for its last
// one; the writes are due at their bounds (files, bytes, age) with and without a commit running, and those
// still staged at their bounds hold the dispatcher back until commits end; commits run on writer threads, up
// to their bound at once.
#include "GroupCommit.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DatabaseFixture.h"
#include "kavro/util/FileBatch.h"
#include "kavro/util/TimerEvent.h"

namespace storetest {
namespace {

using kavro::util::FileBatch;

class GroupCommitTest : public DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        alice = createUser("alice");
        bob = createUser("bob");
        carol = createUser("carol");
        group = std::make_unique<GroupCommit>(
            [this](std::shared_ptr<const kavro::util::Event> event) {
                events.push_back(std::static_pointer_cast<const kavro::util::TimerEvent>(event));
            },
            *store);
    }
    void TearDown() override {
        openGate();
        FileBatch::setGate(nullptr);
        group.reset();
        DatabaseTest::TearDown();
    }

    // Delivers the queued events in order, as the dispatcher would; false when none is queued.
    bool deliverNext() {
        if (events.empty()) return false;
        auto event = events.front();
        events.pop_front();
        group->handleTimerEvent(event);
        return true;
    }
    // Delivers events until condition holds (the polls wait up to 1 ms each for the disk); bounded.
    bool deliverUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline || !deliverNext()) return false;
        }
        return true;
    }

    // From now on every commit stops before its sync until openGate (or 10 s).
    void closeGate() {
        {
            std::lock_guard lock(guard);
            gateOpen = false;
        }
        FileBatch::setGate([this] {
            std::unique_lock lock(guard);
            ++held;
            heldChanged.notify_all();
            heldChanged.wait_for(lock, std::chrono::seconds(10), [this] { return gateOpen; });
        });
    }
    void openGate() {
        {
            std::lock_guard lock(guard);
            gateOpen = true;
        }
        heldChanged.notify_all();
    }
    bool waitHeld(int count) {
        std::unique_lock lock(guard);
        return heldChanged.wait_for(lock, std::chrono::seconds(10), [&] { return held >= count; });
    }

    // A configuration save of the record with a text of the given size; its answer goes to into.
    void save(const Node& record, std::optional<Database::Result>& into, size_t size = 10) {
        XMLTree document(std::string_view("<conf/>"));
        document.getRoot()->addAttribute("pad", std::string(size, 'p'));
        store->ConfDataSave(record, &document,
                            [&into](Database::Result result) { into = std::move(result); });
    }

    Node alice;
    Node bob;
    Node carol;
    std::unique_ptr<GroupCommit> group;
    std::deque<std::shared_ptr<const kavro::util::TimerEvent>> events;
    std::mutex guard;
    std::condition_variable heldChanged;
    bool gateOpen = true;
    int held = 0;
};

TEST_F(GroupCommitTest, WritesStartAtTheirCommitEventBesideAnotherFoldersCommitAndAreAnsweredAtAPoll) {
    // The outcomes live as long as the continuations that fill them: a failed assertion leaves them to the
    // store's close in TearDown.
    struct Outcomes {
        std::optional<Database::Result> first, second, third;
        std::vector<std::string> answered;
    };
    const auto outcomes = std::make_shared<Outcomes>();
    std::optional<Database::Result>& first = outcomes->first;
    std::optional<Database::Result>& second = outcomes->second;
    std::optional<Database::Result>& third = outcomes->third;
    std::vector<std::string>& answered = outcomes->answered;
    auto saveAs = [&](const Node& record, std::optional<Database::Result>& into, std::string name) {
        XMLTree document(std::string_view("<conf/>"));
        store->ConfDataSave(record, &document, [outcomes, &into, name](Database::Result result) {
            into = std::move(result);
            outcomes->answered.push_back(name);
        });
    };
    closeGate();
    saveAs(alice, first, "first");
    ASSERT_EQ(events.size(), 1u);  // the commit event of the staged write
    EXPECT_FALSE(store->isCommitRunning());
    deliverNext();
    EXPECT_TRUE(store->isCommitRunning());
    ASSERT_TRUE(waitHeld(1));
    // While the disk work is held, each poll queues the next one and nothing is answered.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(events.size(), 1u);
        deliverNext();
    }
    EXPECT_TRUE(answered.empty());
    // Bob's save, in another folder, starts at its commit event beside the held one.
    saveAs(bob, second, "second");
    ASSERT_EQ(events.size(), 2u);  // the poll and the new commit event
    deliverNext();
    deliverNext();
    ASSERT_TRUE(waitHeld(2));
    EXPECT_FALSE(store->hasPendingWrites());
    // Alice's next save waits for her folder's commit: its commit event leaves it staged.
    saveAs(alice, third, "third");
    ASSERT_TRUE(deliverUntil([&] { return events.size() == 1; }));
    EXPECT_TRUE(store->hasPendingWrites());
    EXPECT_EQ(held, 2);
    openGate();
    ASSERT_TRUE(deliverUntil([&] { return third.has_value(); }));
    EXPECT_TRUE(first && !*first);
    EXPECT_TRUE(second && !*second);
    EXPECT_TRUE(third && !*third);
    // Alice's saves are answered in the order she made them; the poll that answered the first started the
    // third.
    EXPECT_LT(std::find(answered.begin(), answered.end(), "first"),
              std::find(answered.begin(), answered.end(), "third"));
    while (deliverNext()) {
    }
    EXPECT_FALSE(store->isCommitRunning());
}

TEST_F(GroupCommitTest, ABatchIsDueAtItsBoundsWithAndWithoutACommitRunning) {
    store->setCommitLimits({3, 1000, 5});
    // Rows: what is staged (per record, the size of its document text), how far the clock moves, whether a
    // commit of the first record is running meanwhile, and then: due, full, and what commitIfDue does: it
    // starts what it can when due (a write of the running commit's folder waits for it); when what is still
    // staged is full (files, bytes) it waits for the running commit (waited) and then starts the rest.
    // oneFile: every save is of the first record's file, each replacing the one before in the batch; they
    // count all the same, in the number of saves and in their bytes (two saves of 600 bytes: fewer saves
    // than the bound, the one text staged below the bytes, the two above them). others: the saves are of the
    // other records only.
    struct Row {
        std::string name;
        std::vector<size_t> sizes;
        int64_t later;
        bool running;
        bool due;
        bool full;
        bool oneFile = false;
        bool waited = false;  // commitIfDue waited for the running commit
        bool staged = false;  // something is still staged afterwards
        bool others = false;
    };
    const std::vector<Row> rows = {
        {"two files, young", {10, 10}, 0, false, false, false, false, false, true},
        {"three files", {10, 10, 10}, 0, false, true, true},
        {"the bytes", {1000}, 0, false, true, true},
        {"one file just younger than the age", {10}, 4, false, false, false, false, false, true},
        {"one file of the age", {10}, 5, false, true, false},
        {"two files, young, while a commit runs", {10, 10}, 0, true, false, false, false, false, true},
        {"one file of the age while a commit runs", {10}, 5, true, true, false, false, false, true},
        {"three files while a commit runs: the other folders start",
         {10, 10, 10},
         0,
         true,
         true,
         true,
         false,
         false,
         true},
        {"the bytes while a commit runs", {1000}, 0, true, true, true, false, true},
        {"the bytes of another folder while a commit runs",
         {1000},
         0,
         true,
         true,
         true,
         false,
         false,
         false,
         true},
        {"two saves of one file", {10, 10}, 0, false, false, false, true, false, true},
        {"three saves of one file", {10, 10, 10}, 0, false, true, true, true},
        {"the bytes of saves of one file", {600, 600}, 0, false, true, true, true},
        {"three saves of one file while a commit runs", {10, 10, 10}, 0, true, true, true, true, true},
        {"the bytes of saves of one file while a commit runs", {600, 600}, 0, true, true, true, true, true},
    };
    const std::vector<Node> records = {alice, bob, carol};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<Database::Result> earlier;
        if (row.running) {
            closeGate();
            const int before = held;
            save(alice, earlier);
            store->startCommit();
            ASSERT_TRUE(waitHeld(before + 1));
        }
        std::vector<std::optional<Database::Result>> answers(row.sizes.size());
        for (size_t i = 0; i < row.sizes.size(); ++i) {
            // Each document's text is its padding and 15 characters around it.
            const Node& record = records[row.oneFile ? 0 : row.others ? i + 1 : i];
            save(record, answers[i], row.sizes[i] > 15 ? row.sizes[i] - 15 : 1);
        }
        now += row.later;
        EXPECT_EQ(store->isCommitDue(), row.due);
        EXPECT_EQ(store->isBatchFull(), row.full);
        if (row.running && row.waited) openGate();  // commitIfDue waits for the running commit: let it end
        group->commitIfDue();
        EXPECT_EQ(earlier.has_value(), row.waited);
        EXPECT_EQ(store->hasPendingWrites(), row.staged);
        EXPECT_EQ(store->isCommitRunning(), row.running || row.due);
        openGate();
        group->commit();
        events.clear();
        for (const auto& answer : answers) EXPECT_TRUE(answer && !*answer);
        EXPECT_FALSE(store->isCommitRunning() || store->hasPendingWrites());
    }
}

TEST_F(GroupCommitTest, AfterALongCommitABatchMayGrowAsLongAsItTook) {
    store->setCommitLimits({1024, 1 << 20, 5});
    std::optional<Database::Result> first, second;
    closeGate();
    save(alice, first);
    store->startCommit();
    ASSERT_TRUE(waitHeld(1));
    now += 40;  // the commit takes 40 ms
    openGate();
    group->commit();
    ASSERT_TRUE(first.has_value());
    save(bob, second);
    now += 39;
    EXPECT_FALSE(store->isCommitDue());
    now += 1;
    EXPECT_TRUE(store->isCommitDue());
    group->commit();
    EXPECT_TRUE(second && !*second);
}

TEST_F(GroupCommitTest, CommitDecidesTheRunningAndTheStagedBatch) {
    std::optional<Database::Result> first, second;
    closeGate();
    save(alice, first);
    store->startCommit();
    ASSERT_TRUE(waitHeld(1));
    save(bob, second);
    openGate();
    group->commit();
    EXPECT_TRUE(first && !*first);
    EXPECT_TRUE(second && !*second);
    EXPECT_FALSE(store->isCommitRunning() || store->hasPendingWrites());
}

TEST_F(GroupCommitTest, CommitsOfDifferentFoldersRunAtOnceOnWriterThreadsUpToTheirBound) {
    std::mutex threads;
    std::set<long> ids;
    closeGate();
    FileBatch::setGate([&] {
        {
            std::lock_guard lock(threads);
            ids.insert(::syscall(SYS_gettid));
        }
        std::unique_lock lock(guard);
        ++held;
        heldChanged.notify_all();
        heldChanged.wait_for(lock, std::chrono::seconds(10), [this] { return gateOpen; });
    });
    std::vector<std::optional<Database::Result>> answers(3);
    const std::vector<Node> records = {alice, bob, carol};
    for (size_t i = 0; i < records.size(); ++i) save(records[i], answers[i]);
    store->startCommit();
    ASSERT_TRUE(waitHeld(3));  // three commits held at once, each on a thread of its own
    {
        std::lock_guard lock(threads);
        EXPECT_EQ(ids.size(), 3u);
        EXPECT_EQ(ids.count(::syscall(SYS_gettid)), 0u);
    }
    openGate();
    group->commit();
    for (const auto& answer : answers) EXPECT_TRUE(answer && !*answer);
    // With a bound of two, the first place takes one folder and the last every folder still waiting, in one
    // commit; a save of a folder in flight waits for its commit.
    {
        std::lock_guard lock(guard);
        gateOpen = false;
    }
    store->setCommitLimits({1024, 16 * 1024 * 1024, 5, 2});
    for (size_t i = 0; i < records.size(); ++i) save(records[i], answers[i]);
    store->startCommit();
    ASSERT_TRUE(waitHeld(5));
    EXPECT_FALSE(store->hasPendingWrites());
    std::optional<Database::Result> again;
    save(carol, again);
    store->startCommit();
    EXPECT_EQ(store->getPendingFileCount(), 1u);
    {
        std::lock_guard lock(guard);
        EXPECT_EQ(held, 5);  // two commits
    }
    openGate();
    group->commit();
    for (const auto& answer : answers) EXPECT_TRUE(answer && !*answer);
    EXPECT_TRUE(again && !*again);
    std::lock_guard lock(threads);
    EXPECT_EQ(ids.size(), 3u);  // the writer threads are kept for later commits
}

}  // namespace
}  // namespace storetest
