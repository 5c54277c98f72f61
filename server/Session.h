// Session: the server's state for one client connection and the interpreter of every message the client
// sends.
//
// A Session is created by the server when the listening socket reports a new connection, lives in the
// server's session list and in the connection's handler slot, and is dropped when the connection reports
// DISCONNECTED. It holds the session id (a fresh identifier, never changed), the account record and hero
// entry handed out by the store (shared with the store: they stay valid after they leave the store's lists),
// and the closing flag. It does not own its socket (the network thread does) nor the server.
//
// Only the dispatcher thread may call a Session: construction, handleReceiveEvent and disconnect. Replies go
// through the server's Outbox (held there while saves wait for their group commit) to the connection; the
// network thread sends them. The answer of a failed save counts as told once its connection has sent it
// (messageSent); a connection that closes first (connectionClosed) leaves the failure lost. A message that
// saves gets its reply when the save's outcome is known. Messages that follow are handled meanwhile (their
// replies wait behind it in the Outbox), except after a login, an account creation or a hero creation, whose
// outcome sets what the session is: then the server commits before the session handles its next message
// (awaitsOutcome). A Session is held by std::shared_ptr (make it with std::make_shared): a pending save keeps
// it alive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CommitPipeline.h"
#include "kavro/net/Socket.h"
#include "kavro/xml/XMLNode.h"
#include "kavro/xml/XMLTree.h"

class Server;

class Session : public std::enable_shared_from_this<Session> {
  public:
    using Record = std::shared_ptr<kavro::xml::XMLNode>;
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    // Draws the session id. The server must outlive the session; the socket is not kept alive by it.
    Session(const std::shared_ptr<kavro::net::Socket>& socket, Server* server);

    std::shared_ptr<kavro::net::Socket> getSocket() const { return socket.lock(); }
    const std::optional<std::string>& getUsername() const { return username; }
    const Record& getUserNode() const { return userNode; }
    const Record& getHeroNode() const { return heroNode; }
    const std::string& getSessionID() const { return sessionID; }
    bool isTerminating() const { return terminating; }
    // True while a save waits for its outcome whose continuation sets this session's own state (login,
    // account, hero): how the next message is handled depends on it, so the server commits first.
    bool awaitsOutcome() const { return stateSaves > 0; }

    // Closes at once: marks the session closing and asks the connection to close; queued replies are dropped.
    void disconnect();
    // The number of replies made so far (queued, or kept in the Outbox).
    uint64_t getRepliesMade() const { return repliesMade; }
    // After an unforeseen failure while one of its messages was handled: closes once the replies made since
    // repliesBefore (the failure's answer) are out, as reply then close does; at once when there are none.
    void closeAfterFailure(uint64_t repliesBefore);

    // Interprets one parsed message of the client.
    void handleReceiveEvent(const kavro::xml::XMLTree& document);

    // True, once, when text is a reply of this session that holds a secret and must stay out of the log.
    bool takeSecret(const std::string& text);
    // The connection has sent text (DATA_SENT): a failed save whose answer it was has been told.
    void messageSent(const std::string& text);
    // The connection is gone (DISCONNECTED): the answers of failed saves not sent yet never reach the client.
    void connectionClosed();

  private:
    void handleLoggedOut(const std::string& id, const kavro::xml::XMLNode& message);
    void handleLoggedIn(const std::string& id, const kavro::xml::XMLNode& message);
    void addScore(const kavro::xml::XMLNode& message);

    // Replies with the given attribute values, each escaped once here.
    void reply(const std::string& id, const Pairs& pairs = {});
    // Replies with a stored document as the body, inserted unchanged.
    void replyBody(const std::string& id, const std::string& body);
    // Marks the session closing; the server closes it at the next DATA_SENT of the connection.
    void replyThenClose(const std::string& id, const Pairs& pairs);
    // The continuation of a saving store operation: then(session, result) runs when the result is known.
    // setsState: then sets the session's records or login, so the save counts for awaitsOutcome until then.
    template <class Value, class Then>
    std::function<void(Value)> afterSave(Then then, bool setsState = false);

    const std::weak_ptr<kavro::net::Socket> socket;
    Server* const server;
    std::optional<std::string> username;
    const std::string sessionID;
    Record userNode;
    Record heroNode;
    bool terminating = false;
    int32_t stateSaves = 0;
    uint64_t repliesMade = 0;
    // Queued replies that hold a secret, as queued, until they are sent.
    std::vector<std::string> secrets;
    // The answers of failed saves, as queued, until they are sent (see messageSent).
    std::vector<std::pair<std::string, CommitPipeline::Delivery>> unsent;
    // While a failed save's answer is made: the text of the last reply made.
    bool capturing = false;
    std::optional<std::string> captured;
};
