/*
 * Turns the messages of one client into store operations on the server and sends back the replies.
 * A message enters at handleReceiveEvent and goes to one of two handlers, depending on whether
 * username is set. Loads are answered at once, while most saves pass a continuation made by
 * afterSave, which updates the session and replies when the outcome is known. Replies leave
 * through the server's outbox, and the server reports each sent text back, which is how secrets
 * and undelivered outcomes are matched. Once terminating is set, no further message is processed.
 */
#include "Session.h"

#include "Outbox.h"
#include "Server.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/Identifier.h"

using kavro::util::Debugger;
using kavro::xml::XMLNode;
using kavro::xml::XMLTree;

namespace {

// afterSave's flag for a save whose continuation sets the session's records or login.
constexpr bool SETS_STATE = true;

// A missing record counts as an error too, so a result that passes this test can be dereferenced.
bool isError(const Session::Record& result) {
    return !result || result->getName() == "error";
}

// Falls back to "null" when the record or its desc is missing, so the client's error attribute has
// a value in every case.
std::string errorText(const Session::Record& result) {
    if (!result) return "null";
    return result->getAttribute("desc").value_or("null");
}

// The data document of a message: a new tree holding a deep copy of its first child element.
std::unique_ptr<XMLTree> childDocument(const XMLNode& message) {
    auto child = message.getChild();
    if (!child) return nullptr;
    return std::make_unique<XMLTree>(child);
}

}  // namespace

// The session ID stays the same for the life of the session: "sesinit" hands it to the client and
// the login passes it to the store. The socket is locked before each use, because the session does
// not keep it alive.
Session::Session(const std::shared_ptr<kavro::net::Socket>& socket, Server* server)
    : socket(socket), server(server), sessionID(kavro::util::Identifier::createUniqueID()) {}

// The flag is set even when the socket is already gone, so a message still on its way is refused.
void Session::disconnect() {
    terminating = true;
    if (auto connection = socket.lock()) connection->disconnect();
}

// Decides by the count of replies. With 4 before the message and 4 now, no answer is on its way
// and the connection closes at once; with 5 now, closing waits so that the answer can leave.
void Session::closeAfterFailure(uint64_t repliesBefore) {
    if (repliesMade == repliesBefore) return disconnect();
    terminating = true;  // the server closes the session at the connection's next DATA_SENT
}

// Releases the first entry with this exact text and no other. Two saves answered with identical
// text leave two entries, and each report of a send settles one. The return right after the erase
// matters, since the iterator is no longer valid.
void Session::messageSent(const std::string& text) {
    for (auto it = unsent.begin(); it != unsent.end(); ++it) {
        if (it->first == text) {
            it->second.delivered();
            unsent.erase(it);
            return;
        }
    }
}

// The entries are dropped without calling delivered, because their texts were never reported as
// sent.
void Session::connectionClosed() {
    unsent.clear();
}

// One match is removed per call, so a text remembered twice is redacted twice.
bool Session::takeSecret(const std::string& text) {
    for (auto it = secrets.begin(); it != secrets.end(); ++it) {
        if (*it == text) {
            secrets.erase(it);
            return true;
        }
    }
    return false;
}

// Callers pass plain values, because the escaping is done here; escaping them beforehand would do
// it twice. When the socket is gone nothing is sent or counted.
void Session::reply(const std::string& id, const Pairs& pairs) {
    auto connection = socket.lock();
    if (!connection) return;
    kavro::net::Pairs escaped;
    escaped.reserve(pairs.size());
    for (const auto& [name, value] : pairs) escaped.emplace_back(name, XMLTree::addEntities(value));
    ++repliesMade;
    std::string text = kavro::net::Socket::buildMessage(id, pairs.empty() ? nullptr : &escaped, nullptr);
    // The copy has to be taken before the text is moved into the outbox. If a continuation replies
    // twice, only the last text is kept.
    if (capturing) captured = text;
    server->getOutbox().send(connection, std::move(text));
}

// Unlike in reply, the body is handed on without addEntities, so it must already be in the form
// the message needs.
void Session::replyBody(const std::string& id, const std::string& body) {
    auto connection = socket.lock();
    if (!connection) return;
    ++repliesMade;
    std::string text = kavro::net::Socket::buildMessage(id, nullptr, body);
    if (capturing) captured = text;
    server->getOutbox().send(connection, std::move(text));
}

// Wraps a continuation for a save. The shared pointer keeps the session alive until the outcome
// arrives, even if the client has left by then. With setsState, stateSaves rises now and falls
// when the continuation is called, which relies on Server::inPlace also calling it for a dropped
// request.
template <class Value, class Then>
std::function<void(Value)> Session::afterSave(Then then, bool setsState) {
    if (setsState) ++stateSaves;
    return [self = shared_from_this(), then = std::move(then), setsState](Value value) mutable {
        // Lowered before the continuation runs, so an exception from it cannot leave the count too
        // high.
        if (setsState) --self->stateSaves;
        // A failed save's answer reaches the client only when its connection is open and then sends it;
        // otherwise the failure is lost (see messageSent).
        const auto connection = self->socket.lock();
        CommitPipeline::Delivery delivery;
        // Without an open connection the delivery stays empty, and the steps below then neither
        // capture nor store anything.
        if (!self->terminating && connection && connection->getStatus() == kavro::net::Socket::CONNECTED)
            delivery = self->server->outcomeQueued();
        // Capturing is on only while the continuation runs, so replies to other messages are not
        // mistaken for this save's answer.
        self->capturing = static_cast<bool>(delivery);
        self->captured.reset();
        try {
            then(*self, std::move(value));
        } catch (...) {
            // Without this reset, a later and unrelated reply would still be captured after the
            // exception.
            self->capturing = false;
            throw;
        }
        self->capturing = false;
        // The exact text is stored with its delivery, for messageSent to find. A continuation that
        // stays silent, such as a successful "herosave" with ignoreack, captures no text and adds
        // no entry.
        if (delivery && self->captured)
            self->unsent.emplace_back(std::move(*self->captured), std::move(delivery));
        self->captured.reset();
    };
}

// Closing is left to the server, which disconnects a terminating session when a send is reported.
// A message arriving before that closes the connection at once in handleReceiveEvent.
void Session::replyThenClose(const std::string& id, const Pairs& pairs) {
    terminating = true;
    reply(id, pairs);
}

void Session::handleReceiveEvent(const XMLTree& document) {
    auto root = document.getRoot();
    // An empty document and a message after the session began to close are treated alike: logged,
    // then disconnected.
    if (!root || terminating) {
        server->appendLog("Invalid message", Debugger::ERROR);
        disconnect();
        return;
    }
    auto id = root->getAttribute("id");
    // A message without an id is ignored and the connection stays open.
    if (!id) return;
    if (*id == "invalid") {
        server->appendLog("Invalid message (cheater)", Debugger::ERROR);
        disconnect();
        return;
    }
    // username is the mark of a completed login. A fresh account sets only userNode, so its client
    // still lands in the logged-out handler and has to send "seslogin".
    if (!username) {
        handleLoggedOut(*id, *root);
    } else {
        handleLoggedIn(*id, *root);
    }
}

// Accepts three ids and disconnects on any other. A refused login or account creation is answered
// first and then closed.
void Session::handleLoggedOut(const std::string& id, const XMLNode& message) {
    if (id == "sesinit") {
        reply("sesinit", {{"sesid", sessionID}});
    } else if (id == "seslogin") {
        auto name = message.getAttribute("username");
        auto password = message.getAttribute("password");
        if (!name || !password) {
            disconnect();
            return;
        }
        // The continuation may run after the message is gone, so it holds its own copy of the
        // name.
        server->UserVerify(
            name, password, sessionID, message.getAttribute("version"),
            afterSave<Record>(
                [name](Session& self, Record result) {
                    if (isError(result)) {
                        self.replyThenClose("seslogin", {{"error", errorText(result)}});
                        return;
                    }
                    self.userNode = result;
                    // username must be set before the calls below, which register and count the
                    // session under that name.
                    self.username = name;
                    Server& server = *self.server;
                    server.nameSession(self);
                    // The count includes this session, so 1 is the normal case. With 2, an older
                    // session holds the same name: the old ones are closed and this client gets
                    // "sesexit" in place of the login reply.
                    if (server.getSessionCount(self.username) > 1) {
                        server.closeOldSessions(self.username);
                        self.reply("sesexit");
                    } else {
                        self.reply("seslogin",
                                   {{"userid", self.userNode->getAttribute("userid").value_or("null")},
                                    {"sucker", server.isSuckerEnabled() ? "true" : "false"}});
                    }
                },
                SETS_STATE));
    } else if (id == "usercreate") {
        server->UserCreate(message.getAttribute("username"), message.getAttribute("password"),
                           message.getAttribute("version"),
                           afterSave<Record>(
                               [](Session& self, Record result) {
                                   if (isError(result)) {
                                       self.replyThenClose("usercreate", {{"error", errorText(result)}});
                                       return;
                                   }
                                   // username is left unset on purpose of the flow above: the
                                   // client gets the session ID and logs in as a separate step.
                                   self.userNode = result;
                                   self.reply("usercreate", {{"sesid", self.sessionID}});
                               },
                               SETS_STATE));
    } else {
        disconnect();
    }
}

// The helpers at the top cover the common shapes: an immediate reply with an optional error, the
// same reply after a save, and fetching the document. Saves with another shape call afterSave
// directly.
void Session::handleLoggedIn(const std::string& id, const XMLNode& message) {
    // A reply that carries an error sentence when the store gave one.
    auto replyWithError = [this](const std::string& replyId, Pairs pairs,
                                 const std::optional<std::string>& e) {
        if (e) pairs.emplace_back("error", *e);
        reply(replyId, pairs);
    };
    // The same reply once the save's outcome is known.
    auto replyWhenSaved = [this](std::string replyId, Pairs pairs) {
        // The id and the pairs are captured by value, because this runs after the handler has
        // returned. SETS_STATE is not passed, since the continuation only replies.
        return afterSave<std::optional<std::string>>([replyId = std::move(replyId), pairs = std::move(pairs)](
                                                         Session& self, std::optional<std::string> e) {
            Pairs all = pairs;
            if (e) all.emplace_back("error", *e);
            self.reply(replyId, all);
        });
    };
    // The saving messages carry their document as the first child; a message without one ends the session.
    auto documentOrDisconnect = [this, &message]() {
        // When this gives null the session is already disconnecting, so the caller only has to
        // return. Otherwise the caller owns the tree and must keep it until the server call is
        // back.
        std::unique_ptr<XMLTree> document = childDocument(message);
        if (!document) disconnect();
        return document;
    };

    if (id == "ping") {
        reply("ping");
    } else if (id == "seslogout") {
        disconnect();
    } else if (id == "userdelete") {
        // The result is not used: the records are cleared and the connection closes without a
        // reply, whether or not the deletion succeeded.
        server->UserDelete(userNode, message.getBooleanAttribute("cheater"));
        userNode.reset();
        heroNode.reset();
        disconnect();
    } else if (id == "userresetpass") {
        // Accepted and ignored.
    } else if (id == "userchangepass") {
        auto password = message.getAttribute("password");
        // A missing attribute drops the request silently, without a reply and without closing the
        // session.
        if (!password) return;
        server->UserChangePass(userNode, password,
                               replyWhenSaved("userchangepass", {{"username", *username}}));
    } else if (id == "userregister") {
        auto email = message.getAttribute("email");
        auto serial = message.getAttribute("serial");
        if (!email || !serial) return;
        server->UserRegister(userNode, email, serial,
                             replyWhenSaved("userregister", {{"username", *username}}));
    } else if (id == "confdatasave") {
        // The score is added before the document is checked, so a message with a name but no child
        // still records its score and is then disconnected.
        if (message.getAttribute("name")) addScore(message);
        auto document = documentOrDisconnect();
        if (!document) return;
        server->ConfDataSave(userNode, document.get(), replyWhenSaved("confdatasave", {}));
    } else if (id == "confdataload") {
        auto text = server->ConfDataLoad(userNode);
        if (text) {
            replyBody("confdataload", *text);
        } else {
            reply("confdataload", {{"error", "Requested data file was not found."}});
        }
    } else if (id == "herocreate") {
        auto document = documentOrDisconnect();
        if (!document) return;
        server->HeroCreate(userNode, document.get(),
                           afterSave<Record>(
                               [](Session& self, Record result) {
                                   // Unlike a failed account creation, a failed hero creation
                                   // leaves the session open and the previous heroNode in place.
                                   if (isError(result)) {
                                       self.reply("herocreate", {{"error", errorText(result)}});
                                       return;
                                   }
                                   self.heroNode = result;
                                   self.reply("herocreate");
                               },
                               SETS_STATE));
    } else if (id == "herodelete") {
        // The cheater path ends the session without a reply in either case; isKillemEnabled
        // decides only whether the hero is deleted as well.
        if (message.getBooleanAttribute("cheater")) {
            if (server->isKillemEnabled()) server->HeroDelete(userNode, heroNode, true);
            userNode.reset();
            heroNode.reset();
            disconnect();
            return;
        }
        auto e = server->HeroDelete(userNode, heroNode, false);
        // Cleared even when the deletion reports an error. The next "heroload" then fetches the
        // record again from the store.
        heroNode.reset();
        replyWithError("herodelete", {}, e);
    } else if (id == "herosave") {
        auto document = documentOrDisconnect();
        if (!document) return;
        const bool ignoreack = message.getBooleanAttribute("ignoreack");
        server->HeroSave(
            userNode, heroNode, document.get(),
            afterSave<std::optional<std::string>>([ignoreack](Session& self, std::optional<std::string> e) {
                // ignoreack suppresses only the confirmation. A failed save is reported to the
                // client regardless.
                if (e) {
                    self.reply("herosave", {{"error", *e}});
                } else if (!ignoreack) {
                    self.reply("herosave");
                }
            }));
    } else if (id == "heroload") {
        // The record is fetched on first use and kept for later messages. Without a text for the
        // hero, the client gets the error and the session then closes.
        if (!heroNode) heroNode = server->HeroLoad(userNode);
        auto text = server->HeroLoad(userNode, heroNode);
        if (text) {
            replyBody("heroload", *text);
        } else {
            replyThenClose("heroload", {{"error", "Hero loading failed due to a fatal server error."}});
        }
    } else if (id == "herocrown") {
        server->HeroCrown(
            userNode, heroNode, message.getBooleanAttribute("female"),
            afterSave<std::optional<std::string>>([](Session& self, std::optional<std::string> e) {
                // Success brings no reply of its own; the client is answered only on an error,
                // while Server::HeroCrown does the broadcast.
                if (e) self.reply("herocrown", {{"error", *e}});
            }));
    } else if (id == "tempdatasave") {
        auto document = documentOrDisconnect();
        if (!document) return;
        server->TempDataSave(userNode, document.get(), replyWhenSaved("tempdatasave", {}));
    } else if (id == "mapdatasave") {
        auto document = documentOrDisconnect();
        if (!document) return;
        server->MapDataSave(userNode, document.get(), replyWhenSaved("mapdatasave", {}));
    } else if (id == "mapdataload") {
        auto text = server->MapDataLoad(message.getAttribute("mapid"));
        if (text) {
            replyBody("mapdataload", *text);
        } else {
            reply("mapdataload", {{"error", "Requested data file was not found."}});
        }
    } else if (id == "highscorelist") {
        auto text = server->HighscoreList();
        if (text) {
            replyBody("highscorelist", *text);
        } else {
            reply("highscorelist", {{"error", "Highscore list is not available at this time."}});
        }
    } else if (id == "broadcast") {
        auto text = message.getAttribute("message");
        // A missing level is caught here, before it is read as a number below. Both attributes are
        // required, the language and the title are not.
        if (!text || !message.getAttribute("level")) {
            disconnect();
            return;
        }
        auto r = server->Broadcast(userNode, heroNode, text, message.getAttribute("language"),
                                   message.getAttribute("title"), message.getIntAttribute("level"));
        if (!r) return;
        // Asked after Broadcast and before the reply, so the flag belongs to this answer and the
        // text is on the list before it can be reported as sent.
        if (server->takeSecretReply()) {
            // A serial or a new password: remember the exact text so its "Message sent" line is redacted.
            kavro::net::Pairs pairs = {{"error", XMLTree::addEntities(*r)}};
            // Built with the same id, pair name and escaping as the reply below. takeSecret
            // compares whole texts, so any difference between the two would let the secret into
            // the log.
            secrets.push_back(kavro::net::Socket::buildMessage("broadcast", &pairs, nullptr));
        }
        reply("broadcast", {{"error", *r}});
    }
    // Any other message, also "sesinit", "seslogin" and "usercreate", is ignored while logged in.
}

void Session::addScore(const XMLNode& message) {
    std::optional<std::string> name = message.getAttribute("name");
    int32_t value = message.getIntAttribute("value");
    bool female = message.getBooleanAttribute("female");
    // This exact pair of name and value stands for a special entry: the name is replaced by one
    // from the user's record, while the value is stored as it came.
    if (name == "Invisible creature" && value == 1000000000 && userNode) {
        auto queen = userNode->getAttribute("queen");
        auto king = userNode->getAttribute("king");
        // With female set and a queen attribute, the queen's name is used. With female set and
        // only a king, the king's name is used. With neither attribute the name stays as sent.
        if (female && queen) {
            name = queen;
        } else if (king) {
            name = king;
        }
    }
    // No reply depends on the result; the store still reports it once the list is written.
    server->HighscoreAdd(userNode, name, value, female, message.getBooleanAttribute("level20"),
                         [](const std::optional<std::string>&) {});
}
