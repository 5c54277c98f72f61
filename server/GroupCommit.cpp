#include "GroupCommit.h"

#include "kavro/util/EventDispatcher.h"
#include "kavro/util/TimerEvent.h"

GroupCommit::GroupCommit(kavro::util::EventDispatcher& dispatcher, Database& database)
    : dispatcher(dispatcher), database(database) {
    database.setCommitListener(this);
}

GroupCommit::~GroupCommit() {
    database.setCommitListener(nullptr);
    outbox.release();
}

void GroupCommit::commitIfDue() {
    if (database.isCommitDue()) database.commit();
}

void GroupCommit::commit() {
    database.commit();
}

void GroupCommit::batchOpened() {
    outbox.hold();
    dispatcher.addEvent(std::make_shared<kavro::util::TimerEvent>(kavro::util::TimerEvent::TIMER_TICKED, this,
                                                                  this, 0, 0));
}

void GroupCommit::committed() {
    outbox.release();
}

void GroupCommit::handleTimerEvent(const std::shared_ptr<const kavro::util::TimerEvent>&) {
    database.commit();
}
