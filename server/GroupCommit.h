// GroupCommit: when the store's staged writes are committed, and the Outbox that holds the server's messages
// until then.
//
// The store (Database, with this object as its CommitListener) stages every whole-file write of the events
// the dispatcher hands out. When a batch opens (its first write) the outbox starts holding and a commit event
// is posted to the dispatcher. That event is delivered behind the events already queued, so the batch
// collects the writes of the run of events the dispatcher is working through; under load the run is long and
// one sync serves many saves, on a quiet server it is a single event and its reply goes out at once after its
// own commit. The batch is bounded: before each event the server calls commitIfDue, which commits once the
// batch holds its limit of files or bytes or is a few milliseconds old (Database::CommitLimits). After a
// commit every continuation of the batch has made its reply in its place, and the outbox hands all held
// messages to their sockets in the order in which they were produced.
//
// How each save's answer is decided: the sessions call the store's continuation forms through the server,
// which reserves the reply's place in the outbox first (Server::inPlace). A refusal answers at once; a staged
// write answers from its continuation, which runs after the commit with the write's real outcome, so a failed
// sync gives the store's failure sentence and the failure's own effects on memory (see Database). A session
// whose answer is still pending commits the batch before its next message is handled (Server), so no message
// of a client ever sees its own earlier save undecided.
//
// Nothing else of the pacing changes: the network thread's passes, block size and accept pacing are the
// sockets' own; the commit runs on the dispatcher thread between events.
//
// Ownership and threads: owned by the Server, which keeps it (and the dispatcher's queued commit events) no
// longer than the store; the dispatcher thread only, like the store. The destructor turns group commit off,
// committing what is pending.
#pragma once

#include <memory>

#include "Database.h"
#include "Outbox.h"
#include "kavro/util/TimerListener.h"

namespace kavro::util {
class EventDispatcher;
}

class GroupCommit final : public Database::CommitListener, public kavro::util::TimerListener {
  public:
    GroupCommit(kavro::util::EventDispatcher& dispatcher, Database& database);
    ~GroupCommit() override;
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    Outbox& getOutbox() { return outbox; }
    // Commits the batch when it has reached one of its bounds.
    void commitIfDue();
    // Commits the batch now (nothing when it is empty).
    void commit();

    void batchOpened() override;
    void committed() override;
    // The commit event.
    void handleTimerEvent(const std::shared_ptr<const kavro::util::TimerEvent>& event) override;

  private:
    kavro::util::EventDispatcher& dispatcher;
    Database& database;
    Outbox outbox;
};
