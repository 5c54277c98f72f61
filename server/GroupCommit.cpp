#include "GroupCommit.h"

#include <climits>

#include "kavro/util/EventDispatcher.h"
#include "kavro/util/TimerEvent.h"

GroupCommit::GroupCommit(kavro::util::EventDispatcher& dispatcher, Database& database)
    : GroupCommit(
          [&dispatcher](std::shared_ptr<const kavro::util::Event> event) {
              dispatcher.addEvent(std::move(event));
          },
          database) {}

GroupCommit::GroupCommit(Post post, Database& database) : postEvent(std::move(post)), database(database) {
    // A reply place that fills itself with its failure answer and fails there: the place closes with what
    // was made before, and the failure is logged.
    outbox.setFailureReport([&database](const std::exception& failure) { database.appendLog(failure); });
    database.setCommitListener(this);
}

GroupCommit::~GroupCommit() {
    database.setCommitListener(nullptr);
}

void GroupCommit::commitIfDue() {
    if (!database.isCommitDue()) return;
    database.startCommit();
    // Writes still staged when they are at their bounds (their folders' commits run, or as many commits as
    // may run do) hold the dispatcher back until commits end and they can start.
    while (database.isBatchFull() && database.isCommitRunning()) {
        database.finishCommit(INT32_MAX);
        database.startCommit();
    }
    if (database.isCommitRunning()) post(POLL);
}

void GroupCommit::commit() {
    database.commit();
}

void GroupCommit::batchOpened() {
    post(COMMIT);
}

void GroupCommit::handleTimerEvent(const std::shared_ptr<const kavro::util::TimerEvent>& event) {
    if (event->getTicks() == POLL) {
        polling = false;
        database.finishCommit(1);
    }
    start();
}

void GroupCommit::start() {
    database.startCommit();
    if (database.isCommitRunning()) post(POLL);
}

void GroupCommit::post(int32_t kind) {
    if (kind == POLL) {
        if (polling) return;
        polling = true;
    }
    postEvent(std::make_shared<kavro::util::TimerEvent>(kavro::util::TimerEvent::TIMER_TICKED, this, this, 0,
                                                        kind));
}
