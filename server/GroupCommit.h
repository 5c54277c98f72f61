// GroupCommit: when the store's staged writes are committed, and the Outbox through which the server's
// messages leave in order.
//
// The store (Database, with this object as its CommitListener) stages every whole-file write of the events
// the dispatcher hands out. When writes are staged while none were, a commit event is posted to the
// dispatcher; it is delivered behind the events already queued, so the staged writes are those of the run of
// events the dispatcher is working through. The commit event starts commits for the folders with staged
// writes and no commit of their own in flight (Database::startCommit: the store's pipeline runs them on its
// writer threads, up to its bound at once, a folder each and the last all that still wait), and the
// dispatcher goes on with the next events, which stage more. A poll event, posted again at each dispatcher
// pass while commits run, waits up to 1 ms for one to end (so the dispatcher neither sleeps its idle back-off
// nor stalls meanwhile), passes the outcomes of every commit that has ended (Database::finishCommit) and
// starts what is staged for folders that are free again: a save waits only for its own commit and an earlier
// one of its own folder, never for another commit under way when it was staged. Before each event the server
// calls commitIfDue: staged writes that have reached their bounds start when they can; those still staged
// while at their bounds of files or bytes (their folders' commits, or as many commits as may run, are under
// way) hold the dispatcher back until commits end, which slows it down when the disk cannot keep up.
//
// How each save's answer is decided: the sessions call the store's continuation forms through the server,
// which reserves the reply's place in the outbox first (Server::inPlace), for the connection whose message is
// handled. A refusal answers at once; a staged write answers from its continuation, which runs after its
// commit with the write's real outcome, so a failed write or sync gives the store's failure sentence and the
// failure's own effects on memory and disk (see Database). A connection's messages behind one of its places
// not yet filled wait for it, so nothing a client receives confirms a save before it is durable, and every
// connection receives its messages in the order in which they were produced for it; another connection's
// messages do not wait. The dispatcher waits for a commit only where what comes next needs its outcome: a
// session whose login, account or hero creation is pending commits before its next message is handled
// (Server), and the store commits a file's folder first where an operation reads, deletes or depends on a
// pending write (Database).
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
    // Starts the staged writes when they have reached one of their bounds (see above).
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
