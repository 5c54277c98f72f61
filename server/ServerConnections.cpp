// Connection handling, the shutdown timer, the final shutdown and the store forwarding operations of Server.
// Everything here runs on the dispatcher thread.
#include <malloc.h>

#include <exception>
#include <string>

#include "Database.h"
#include "GroupCommit.h"
#include "LogText.h"
#include "Server.h"
#include "Session.h"
#include "kavro/net/ServerSocket.h"
#include "kavro/net/Socket.h"
#include "kavro/net/SocketEvent.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/EventDispatcher.h"
#include "kavro/util/Timer.h"
#include "kavro/util/TimerEvent.h"
#include "kavro/xml/XMLNode.h"
#include "kavro/xml/XMLTree.h"

using kavro::net::SocketEvent;
using kavro::util::Debugger;
using kavro::xml::XMLTree;

namespace {

// An absent text gives false, so a caller may dereference the text after a true result. A text
// shorter than the prefix fails the size test: "<ms" has 3 characters against the 4 of "<msg".
bool startsWith(const std::optional<std::string>& text, std::string_view prefix) {
    return text && text->size() >= prefix.size() && text->compare(0, prefix.size(), prefix) == 0;
}

// An event without a host still gives a usable log label, for example "[null:5000]".
std::string peer(const SocketEvent& event) {
    std::string text = "[";
    text += event.getHost().value_or("null");
    text += ':';
    text += std::to_string(event.getPort());
    text += ']';
    return text;
}

// Traffic lines with the message text are level-2 entries: only worth building when they can be written.
bool trafficTextShown() {
    // The test names two levels instead of comparing against a threshold, so every other level,
    // ERROR included, gives false.
    int32_t level = Debugger::getDebugLevel();
    return level == Debugger::FLOOD || level == Debugger::DEBUG;
}

}  // namespace

// Reading the flag also clears it, so it applies to one reply only. A second call returns false
// until the flag is set again.
bool Server::takeSecretReply() {
    bool secret = secretReply;
    secretReply = false;
    return secret;
}

// Returns null when the event has no socket or the socket has no handler any more. The cast is
// unchecked: it relies on handleClientEvent having installed a Session as the handler of the
// client's socket.
std::shared_ptr<Session> Server::sessionOf(const SocketEvent& event) {
    const auto& source = event.getSocket();
    if (!source) return nullptr;
    return std::static_pointer_cast<Session>(source->getSocketHandler());
}

// The listening socket and the client sockets report to this one method, and the identity of the
// event's socket decides which of the two groups of cases applies.
void Server::handleSocketEvent(const std::shared_ptr<const SocketEvent>& event) {
    if (!event) return;
    // This comes before the routing, so a group of writes that has become due is committed even
    // when the event itself turns out to need no work.
    groupCommit->commitIfDue();
    // The cast brings both sides to the same base pointer type, so the comparison is about one
    // object and not about two views of it.
    if (event->getSocket().get() != static_cast<kavro::net::Socket*>(socket.get())) {
        handleClientEvent(*event);
        return;
    }
    switch (event->getID()) {
        case SocketEvent::CONNECT_FAILED:
        case SocketEvent::LISTEN_FAILED:
            appendLog("Listen failed", Debugger::ERROR);
            dispatcher->interrupt();
            terminating = true;
            showListenFailedDialog();
            break;
        case SocketEvent::CONNECTED:
            // A listen that succeeds once the stop has begun must not start accepting clients or
            // the monitor.
            if (terminating) break;
            if (!socket->isAccepting()) socket->accept();
            setListeningTitle();
            monitor->start();
            break;
        case SocketEvent::DISCONNECTED:
            // This is the second half of an orderly stop: handleTimerEvent only disconnects the
            // listening socket, and the store is closed when that socket's event arrives here.
            finalShutdown();
            break;
        case SocketEvent::ACCEPT_FAILED:
            // The network thread disarmed accepting; without this nobody would re-arm it until a client
            // leaves.
            if (!terminating && !socket->isAccepting() && static_cast<int32_t>(sessions.size()) < MAX) {
                socket->accept();
            }
            break;
        default:
            break;
    }
}

// A client's session is created at CONNECTED, found again through the socket's handler for each
// later event, and released at DISCONNECTED. The terminating flag silences the other three cases,
// but DISCONNECTED still cleans up during a stop.
void Server::handleClientEvent(const SocketEvent& event) {
    switch (event.getID()) {
        case SocketEvent::CONNECTED: {
            if (terminating) return;
            auto session = std::make_shared<Session>(event.getSocket(), this);
            // sessionOf finds the session only through this handler. Without it the sent and
            // received events of this client would be dropped.
            event.getSocket()->setSocketHandler(session);
            addSession(session);
            appendLog("Client connected " + peer(event), Debugger::DEBUG);
            // The check follows addSession so that the new client counts. The client that brings
            // the number to MAX leaves accepting off until another one disconnects.
            if (!socket->isAccepting() && static_cast<int32_t>(sessions.size()) < MAX) socket->accept();
            return;
        }
        case SocketEvent::DISCONNECTED: {
            // This local shared pointer keeps the session alive while the socket's handler and the
            // session list let go of it, so connectionClosed can still be called afterwards.
            auto session = sessionOf(event);
            if (session) {
                event.getSocket()->setSocketHandler(nullptr);
                removeSession(session.get());
                session->connectionClosed();
            }
            appendLog("Client disconnected " + peer(event), Debugger::DEBUG);
            // No comparison with MAX is needed here, since a client has just left and made room.
            if (!terminating && !socket->isAccepting()) socket->accept();
            // The last client has left: the free pages inside the heaps go back to the system. While
            // clients come and go the heaps keep what they freed (main.cpp), so an idle server would
            // otherwise stay as large as it was at its busiest.
            if (session && sessions.empty() && !terminating) ::malloc_trim(0);
            return;
        }
        case SocketEvent::DATA_SENT: {
            if (terminating) return;
            auto session = sessionOf(event);
            if (!session) return;
            // Both branches call takeSecret. A remembered secret has to be used up by its own send
            // even when no text is logged, or it would stay in the list and redact a later message
            // with the same text.
            if (trafficTextShown()) {
                const auto& data = event.getData();
                std::string text = !data                        ? std::string("null")
                                   : session->takeSecret(*data) ? std::string("[redacted]")
                                                                : LogText::ofMessage(*data);
                appendLog("Message sent " + peer(event) + "\n" + text, Debugger::DEBUG);
            } else if (event.getData()) {
                session->takeSecret(*event.getData());
            }
            // This releases the outcome tied to the text before the session may be closed on the
            // next line.
            if (event.getData()) session->messageSent(*event.getData());
            // A session that marked itself terminating with a last reply is closed here, after a
            // send was reported. Closing it when the reply was made could cut that reply off.
            if (session->isTerminating()) session->disconnect();
            return;
        }
        case SocketEvent::DATA_RECEIVED: {
            if (terminating) return;
            auto session = sessionOf(event);
            const auto& data = event.getData();
            // Text that does not begin with "<msg" is dropped without an answer or a log line.
            // Passing this test also proves that data holds a value, which the code below
            // dereferences.
            if (!session || !startsWith(data, "<msg")) return;
            // At ERROR the line names only the peer, at FLOOD and DEBUG it carries the text as
            // well, and at other levels nothing is written.
            if (Debugger::getDebugLevel() == Debugger::ERROR) {
                appendLog("Message received " + peer(event), Debugger::ERROR);
            } else if (trafficTextShown()) {
                appendLog("Message received " + peer(event) + "\n" + LogText::ofMessage(*data),
                          Debugger::DEBUG);
            }
            // A pending login, account or hero creation is decided before the session goes on: how it handles
            // its next message depends on it. Other pending saves do not hold it up: the store commits first
            // where an operation needs a pending write's outcome, and the Outbox keeps the replies in order.
            if (session->awaitsOutcome()) groupCommit->commit();
            // Taken before the message is handled, so that the failure path can tell whether this
            // very message was answered.
            const uint64_t replies = session->getRepliesMade();
            // inPlace reserves outbox places for this socket, so the continuation forms must be
            // called while it is set, that is, from within handleReceiveEvent. Both the normal and
            // the failing path reset it.
            handling = event.getSocket();
            try {
                // The tree is built inside the try as well, so an exception from parsing closes
                // only this client, like one from the session.
                session->handleReceiveEvent(XMLTree(*data));
                handling.reset();
            } catch (const std::exception& failure) {
                handling.reset();
                // One message must not stop the dispatcher: report it and close that client, after the
                // failure's answer if the message got one.
                database->appendLog(failure);
                session->closeAfterFailure(replies);
            }
            return;
        }
        default:
            return;
    }
}

// Timer events also drive the group commit, which keeps writes moving while no socket event
// arrives. That is why commitIfDue precedes the checks on the event and the timer.
void Server::handleTimerEvent(const std::shared_ptr<const kavro::util::TimerEvent>& event) {
    groupCommit->commitIfDue();
    if (!event || !shutdownTimer) return;
    // Only the stop of the shutdown timer itself counts. Its other events, and the events of other
    // timers, go no further than the commit above.
    if (event->getID() == kavro::util::TimerEvent::TIMER_STOPPED &&
        event->getSource() == shutdownTimer.get()) {
        database->beginStop();
        // The stop continues in finalShutdown once the listening socket reports DISCONNECTED.
        socket->disconnect();
    }
}

void Server::finalShutdown() {
    // Called again although the timer path has done so already, because the listening socket can
    // also disconnect without the timer having stopped.
    database->beginStop();
    terminating = true;
    // The loop runs over a copy, so a session leaving the list meanwhile cannot invalidate the
    // iteration, and the copied pointers keep each session alive until the loop ends.
    for (const auto& session : std::vector<std::shared_ptr<Session>>(sessions)) session->disconnect();
    const int status = closeDatabase();
    monitor->stop();
    endProcess(status);
}

int Server::closeDatabase() {
    // exchange returns the previous value, so only the first caller closes the store. Later
    // callers get 0, which means that a lost write is reported to the first caller alone.
    if (databaseClosed.exchange(true)) return 0;
    // A write lost while the store closed makes the stop a failure.
    return database->close() > 0 ? 1 : 0;
}

void Server::outcomeDelivered() {
    database->outcomeDelivered();
}

CommitPipeline::Delivery Server::outcomeQueued() {
    return database->outcomeQueued();
}

// Forwarding operations: the sessions and the administrator commands reach the store only through these.

Server::Record Server::UserCreate(const std::optional<std::string>& username,
                                  const std::optional<std::string>& password,
                                  const std::optional<std::string>& version) {
    return database->UserCreate(username, password, version);
}

Server::Record Server::UserVerify(const std::optional<std::string>& username,
                                  const std::optional<std::string>& password,
                                  const std::optional<std::string>& sessionID,
                                  const std::optional<std::string>& version) {
    return database->UserVerify(username, password, sessionID, version);
}

// King and queen are read before the deletion, because BroadcastHeir needs the holders from before
// the change. An empty result means success, and only then is the broadcast made.
std::optional<std::string> Server::UserDelete(const Record& user, bool cheater) {
    auto king = database->getKing();
    auto queen = database->getQueen();
    auto e = database->UserDelete(user, cheater);
    if (!e) BroadcastHeir(king, queen);
    return e;
}

std::optional<std::string> Server::UserResetPass(const Record& user) {
    return database->UserResetPass(user);
}

std::optional<std::string> Server::UserChangePass(const Record& user,
                                                  const std::optional<std::string>& password) {
    return database->UserChangePass(user, password);
}

std::optional<std::string> Server::UserRegister(const Record& user, const std::optional<std::string>& email,
                                                const std::optional<std::string>& serial) {
    return database->UserRegister(user, email, serial);
}

std::optional<std::string> Server::ConfDataSave(const Record& user, Document document) {
    return database->ConfDataSave(user, document);
}

std::optional<std::string> Server::ConfDataLoad(const Record& user) {
    return database->ConfDataLoad(user);
}

Server::Record Server::HeroCreate(const Record& user, Document document) {
    return database->HeroCreate(user, document);
}

std::optional<std::string> Server::HeroDelete(const Record& user, const Record& hero, bool cheater) {
    return database->HeroDelete(user, hero, cheater);
}

std::optional<std::string> Server::HeroSave(const Record& user, const Record& hero, Document document) {
    return database->HeroSave(user, hero, document);
}

// This overload finds the user's hero record; the one below takes that record and returns the
// hero's data as text. Session calls them in this order.
Server::Record Server::HeroLoad(const Record& user) {
    return database->HeroLoad(user);
}

std::optional<std::string> Server::HeroLoad(const Record& user, const Record& hero) {
    return database->HeroLoad(user, hero);
}

// As in UserDelete, the old holders must be read before the store changes them.
std::optional<std::string> Server::HeroCrown(const Record& user, const Record& hero, bool female) {
    auto king = database->getKing();
    auto queen = database->getQueen();
    auto e = database->HeroCrown(user, hero, female);
    if (!e) BroadcastHeir(king, queen);
    return e;
}

std::optional<std::string> Server::TempDataSave(const Record& user, Document document) {
    return database->TempDataSave(user, document);
}

std::optional<std::string> Server::MapDataSave(const Record& user, Document document) {
    return database->MapDataSave(user, document);
}

std::optional<std::string> Server::MapDataLoad(const std::optional<std::string>& mapID) {
    return database->MapDataLoad(mapID);
}

std::optional<std::string> Server::HighscoreAdd(const Record& user, const std::optional<std::string>& name,
                                                int32_t value, bool female, bool level20) {
    return database->HighscoreAdd(user, name, value, female, level20);
}

std::optional<std::string> Server::HighscoreList() {
    return database->HighscoreList();
}

// Continuation forms: the reply's place in the outbox is taken now, its text made when the outcome is known.

// The reply's place is filled exactly once: by the continuation's call, or, when every copy of the
// continuation is dropped uncalled (the store failed in an unforeseen way after the place was taken, or
// dropped its answer), with the store's failure answer for that request (Outbox::Place).
template <class Value>
std::function<void(Value)> Server::inPlace(std::function<void(Value)> done, Value failure) {
    auto answer = std::make_shared<std::function<void(Value)>>(std::move(done));
    // The place is reserved during the request, not when the outcome arrives. If a client sends a
    // save and then a ping, the save's place comes first, so the ping's reply cannot overtake it.
    auto place = std::make_shared<Outbox::Place>(groupCommit->getOutbox().reserve(
        handling, [answer, failure = std::move(failure)]() mutable { (*answer)(std::move(failure)); }));
    // The returned function owns the place jointly with its copies. As long as one copy exists the
    // store may still answer, and the fallback is due only once the last one is gone.
    return [place, answer](Value value) { place->fill([&] { (*answer)(std::move(value)); }); };
}

// The failure text is turned into an error record first, so the continuation handles a dropped
// request just like a refusal by the store. The explicit template argument selects the template
// above and not this overload again.
Server::Made Server::inPlace(Made done, const char* failure) {
    return inPlace<Record>(std::move(done), Database::getErrorNode(failure));
}

// The text becomes a filled optional, which a Done continuation reads as an error; an empty
// optional means success.
Server::Done Server::inPlace(Done done, const char* failure) {
    return inPlace<std::optional<std::string>>(std::move(done), std::string(failure));
}

// Arguments are evaluated before the call, so the reply's place exists before the store starts. A
// store that answers at once therefore finds it ready.
void Server::UserCreate(const std::optional<std::string>& username,
                        const std::optional<std::string>& password, const std::optional<std::string>& version,
                        Made done) {
    database->UserCreate(username, password, version,
                         inPlace(std::move(done), Database::WriteFailed::USER_CREATE));
}

// If the store drops the request, Session's login continuation receives the USER_VERIFY failure as
// a record.
void Server::UserVerify(const std::optional<std::string>& username,
                        const std::optional<std::string>& password,
                        const std::optional<std::string>& sessionID,
                        const std::optional<std::string>& version, Made done) {
    database->UserVerify(username, password, sessionID, version,
                         inPlace(std::move(done), Database::WriteFailed::USER_VERIFY));
}

void Server::UserChangePass(const Record& user, const std::optional<std::string>& password, Done done) {
    database->UserChangePass(user, password,
                             inPlace(std::move(done), Database::WriteFailed::USER_CHANGE_PASS));
}

void Server::UserRegister(const Record& user, const std::optional<std::string>& email,
                          const std::optional<std::string>& serial, Done done) {
    database->UserRegister(user, email, serial,
                           inPlace(std::move(done), Database::WriteFailed::USER_REGISTER));
}

// The document is a plain pointer that stays owned by the caller. Session frees its tree when the
// message handler returns, so the pointer must not be used after that.
void Server::ConfDataSave(const Record& user, Document document, Done done) {
    database->ConfDataSave(user, document, inPlace(std::move(done), Database::WriteFailed::CONF_DATA_SAVE));
}

void Server::HeroCreate(const Record& user, Document document, Made done) {
    database->HeroCreate(user, document, inPlace(std::move(done), Database::WriteFailed::HERO_CREATE));
}

void Server::HeroSave(const Record& user, const Record& hero, Document document, Done done) {
    database->HeroSave(user, hero, document, inPlace(std::move(done), Database::WriteFailed::HERO_SAVE));
}

// The former king and queen are captured by value at the time of the request, since the outcome
// may come after the store has changed them. On success the heir is broadcast before done runs; on
// an error, the fallback's included, done alone runs.
void Server::HeroCrown(const Record& user, const Record& hero, bool female, Done done) {
    auto king = database->getKing();
    auto queen = database->getQueen();
    database->HeroCrown(
        user, hero, female,
        inPlace(Done([this, king, queen, done = std::move(done)](std::optional<std::string> e) {
                    if (!e) BroadcastHeir(king, queen);
                    done(e);
                }),
                Database::WriteFailed::HERO_CROWN));
}

void Server::TempDataSave(const Record& user, Document document, Done done) {
    database->TempDataSave(user, document, inPlace(std::move(done), Database::WriteFailed::TEMP_DATA_SAVE));
}

void Server::MapDataSave(const Record& user, Document document, Done done) {
    database->MapDataSave(user, document, inPlace(std::move(done), Database::WriteFailed::MAP_DATA_SAVE));
}

// A continuation that sends nothing, such as the one from Session::addScore, still takes a place
// in the outbox. Filling it adds no message but lets the place be settled.
void Server::HighscoreAdd(const Record& user, const std::optional<std::string>& name, int32_t value,
                          bool female, bool level20, Done done) {
    database->HighscoreAdd(user, name, value, female, level20,
                           inPlace(std::move(done), Database::WriteFailed::HIGHSCORE_ADD));
}
