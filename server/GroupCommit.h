// GroupCommit: when the store's staged writes are committed, and the Outbox through which the server's
// messages leave in order.
//
// The store (Database, with this object as its CommitListener) stages every whole-file write of the events
// the dispatcher hands out. When a batch opens (its first write) a commit event is posted to the dispatcher;
// it is delivered behind the events already queued, so the batch collects the writes of the run of events
// the dispatcher is working through. The commit event starts the batch's disk work on the store's writer
// thread (Database::startCommit) and the dispatcher goes on with the next events, which stage the next
// batch. A poll event, posted again at each dispatcher pass while a commit runs, waits up to 1 ms for the
// disk work to end (so the dispatcher neither sleeps its idle back-off nor stalls meanwhile), then passes the
// outcomes (Database::finishCommit) and starts the next batch at once if one is staged: under load each sync
// serves everything that came in while the previous one ran; on a quiet server a save is answered right
// after its own commit. Before each event the server calls commitIfDue: a staged batch that has reached its
// bounds starts when no commit runs; one that is full (files, bytes) while a commit runs waits for it first,
// which holds the dispatcher back when the disk cannot keep up.
//
// How each save's answer is decided: the sessions call the store's continuation forms through the server,
// which reserves the reply's place in the outbox first (Server::inPlace). A refusal answers at once; a staged
// write answers from its continuation, which runs after the commit with the write's real outcome, so a failed
// write or sync gives the store's failure sentence and the failure's own effects on memory (see Database).
// Messages behind a place not yet filled wait for it, so nothing a client receives confirms a save before it
// is durable, and every message keeps the order in which it was produced. The dispatcher waits for a commit
// only where what comes next needs its outcome: a session whose login, account or hero creation is pending
// commits before its next message is handled (Server), and the store commits first where an operation reads,
// deletes or depends on a pending write (Database).
//
// Nothing else of the pacing changes: the network thread's passes, block size and accept pacing are the
// sockets' own.
//
// Ownership and threads: owned by the Server, which keeps it (and the dispatcher's queued events for it) no
// longer than the store; used on the dispatcher thread only, like the store. The destructor turns group
// commit off, committing what is pending.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Database.h"
#include "Outbox.h"
#include "kavro/util/TimerListener.h"

namespace kavro::util {
class Event;
class EventDispatcher;
}  // namespace kavro::util

class GroupCommit final : public Database::CommitListener, public kavro::util::TimerListener {
  public:
    // Queues an event for the dispatcher thread.
    using Post = std::function<void(std::shared_ptr<const kavro::util::Event>)>;

    GroupCommit(kavro::util::EventDispatcher& dispatcher, Database& database);
    // Its commit and poll events go to post (a test delivers them by hand).
    GroupCommit(Post post, Database& database);
    ~GroupCommit() override;
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    Outbox& getOutbox() { return outbox; }
    // Starts the staged batch when it has reached one of its bounds (see above).
    void commitIfDue();
    // Decides every staged write now, waiting for the disk.
    void commit();

    void batchOpened() override;
    // The commit and poll events.
    void handleTimerEvent(const std::shared_ptr<const kavro::util::TimerEvent>& event) override;

  private:
    static constexpr int32_t COMMIT = 0;
    static constexpr int32_t POLL = 1;

    void start();
    void post(int32_t kind);

    const Post postEvent;
    Database& database;
    Outbox outbox;
    bool polling = false;  // a poll event is queued
};
