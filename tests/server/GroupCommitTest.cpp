// GroupCommit on the real store, its events delivered by hand: a batch starts at its commit event and is
// answered at a poll, it is due at its bounds (files, bytes, age) with and without a commit running, a full
// batch holds the dispatcher back until the running commit ends, and every commit runs on one writer thread.
#include "GroupCommit.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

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

TEST_F(GroupCommitTest, ABatchStartsAtItsCommitEventAndIsAnsweredAtAPoll) {
    std::optional<Database::Result> first, second;
    closeGate();
    save(alice, first);
    ASSERT_EQ(events.size(), 1u);  // the commit event of the new batch
    EXPECT_FALSE(store->isCommitRunning());
    deliverNext();
    EXPECT_TRUE(store->isCommitRunning());
    ASSERT_TRUE(waitHeld(1));
    // While the disk work is held, each poll queues the next one and nothing is answered.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(events.size(), 1u);
        deliverNext();
    }
    EXPECT_FALSE(first.has_value());
    // A save meanwhile opens the next batch; its commit event finds a commit running and leaves it.
    save(bob, second);
    EXPECT_EQ(events.size(), 2u);
    openGate();
    ASSERT_TRUE(deliverUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, std::nullopt);
    // The poll that answered the first batch started the second one at once.
    EXPECT_TRUE(store->isCommitRunning());
    EXPECT_FALSE(store->hasPendingWrites());
    ASSERT_TRUE(deliverUntil([&] { return second.has_value(); }));
    EXPECT_EQ(*second, std::nullopt);
    while (deliverNext()) {
    }
    EXPECT_FALSE(store->isCommitRunning());
}

TEST_F(GroupCommitTest, ABatchIsDueAtItsBoundsWithAndWithoutACommitRunning) {
    store->setCommitLimits({3, 1000, 5});
    // Rows: what is staged (per record, the size of its document text), how far the clock moves, whether a
    // commit is running meanwhile, and then: due, full, and what commitIfDue does (starts the batch, after
    // answering the running commit when one runs and the batch is full; or leaves it staged). oneFile: every
    // save is of the first record's file, each replacing the one before in the batch; they count all the
    // same, in the number of saves and in their bytes (two saves of 600 bytes: fewer saves than the bound,
    // the one text staged below the bytes, the two above them).
    struct Row {
        std::string name;
        std::vector<size_t> sizes;
        int64_t later;
        bool running;
        bool due;
        bool full;
        bool oneFile = false;
    };
    const std::vector<Row> rows = {
        {"two files, young", {10, 10}, 0, false, false, false},
        {"three files", {10, 10, 10}, 0, false, true, true},
        {"the bytes", {1000}, 0, false, true, true},
        {"one file just younger than the age", {10}, 4, false, false, false},
        {"one file of the age", {10}, 5, false, true, false},
        {"two files, young, while a commit runs", {10, 10}, 0, true, false, false},
        {"one file of the age while a commit runs", {10}, 5, true, true, false},
        {"three files while a commit runs", {10, 10, 10}, 0, true, true, true},
        {"the bytes while a commit runs", {1000}, 0, true, true, true},
        {"two saves of one file", {10, 10}, 0, false, false, false, true},
        {"three saves of one file", {10, 10, 10}, 0, false, true, true, true},
        {"the bytes of saves of one file", {600, 600}, 0, false, true, true, true},
        {"three saves of one file while a commit runs", {10, 10, 10}, 0, true, true, true, true},
        {"the bytes of saves of one file while a commit runs", {600, 600}, 0, true, true, true, true},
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
            save(records[row.oneFile ? 0 : i], answers[i], row.sizes[i] > 15 ? row.sizes[i] - 15 : 1);
        }
        now += row.later;
        EXPECT_EQ(store->isCommitDue(), row.due);
        EXPECT_EQ(store->isBatchFull(), row.full);
        if (row.running && row.full) openGate();  // commitIfDue waits for the running commit: let it end
        group->commitIfDue();
        if (row.running && row.full) {
            // Back-pressure: the running commit was waited for and answered, then the full batch started.
            EXPECT_TRUE(earlier.has_value());
            EXPECT_TRUE(store->isCommitRunning());
            EXPECT_FALSE(store->hasPendingWrites());
        } else if (row.running) {
            // A due batch waits while a commit runs; nothing was waited for.
            EXPECT_FALSE(earlier.has_value());
            EXPECT_TRUE(store->hasPendingWrites());
        } else {
            EXPECT_EQ(store->isCommitRunning(), row.due);
            EXPECT_EQ(store->hasPendingWrites(), !row.due);
        }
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

TEST_F(GroupCommitTest, EveryCommitRunsOnTheOneWriterThread) {
    std::mutex threads;
    std::set<long> ids;
    FileBatch::setGate([&] {
        std::lock_guard lock(threads);
        ids.insert(::syscall(SYS_gettid));
    });
    for (int i = 0; i < 4; ++i) {
        std::optional<Database::Result> answer;
        save(i % 2 == 0 ? alice : bob, answer);
        group->commit();
        EXPECT_TRUE(answer && !*answer);
    }
    std::lock_guard lock(threads);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_NE(*ids.begin(), ::syscall(SYS_gettid));
}

}  // namespace
}  // namespace storetest
