#include "Session.h"

#include "Server.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/Identifier.h"

using kavro::util::Debugger;
using kavro::xml::XMLNode;
using kavro::xml::XMLTree;

namespace {

bool isError(const Session::Record& result) {
    return !result || result->getName() == "error";
}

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

Session::Session(const std::shared_ptr<kavro::net::Socket>& socket, Server* server)
    : socket(socket), server(server), sessionID(kavro::util::Identifier::createUniqueID()) {}

void Session::disconnect() {
    terminating = true;
    if (auto connection = socket.lock()) connection->disconnect();
}

bool Session::takeSecret(const std::string& text) {
    for (auto it = secrets.begin(); it != secrets.end(); ++it) {
        if (*it == text) {
            secrets.erase(it);
            return true;
        }
    }
    return false;
}

void Session::reply(const std::string& id, const Pairs& pairs) {
    auto connection = socket.lock();
    if (!connection) return;
    kavro::net::Pairs escaped;
    escaped.reserve(pairs.size());
    for (const auto& [name, value] : pairs) escaped.emplace_back(name, XMLTree::addEntities(value));
    if (pairs.empty()) {
        connection->sendMessage(id);
    } else {
        connection->sendMessage(id, escaped);
    }
}

void Session::replyBody(const std::string& id, const std::string& body) {
    if (auto connection = socket.lock()) connection->sendMessage(id, {}, body);
}

void Session::replyThenClose(const std::string& id, const Pairs& pairs) {
    terminating = true;
    reply(id, pairs);
}

void Session::handleReceiveEvent(const XMLTree& document) {
    auto root = document.getRoot();
    if (!root || terminating) {
        server->appendLog("Invalid message", Debugger::ERROR);
        disconnect();
        return;
    }
    auto id = root->getAttribute("id");
    if (!id) return;
    if (*id == "invalid") {
        server->appendLog("Invalid message (cheater)", Debugger::ERROR);
        disconnect();
        return;
    }
    if (!username) {
        handleLoggedOut(*id, *root);
    } else {
        handleLoggedIn(*id, *root);
    }
}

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
        auto result = server->UserVerify(name, password, sessionID, message.getAttribute("version"));
        if (isError(result)) {
            replyThenClose("seslogin", {{"error", errorText(result)}});
            return;
        }
        userNode = result;
        username = name;
        if (server->getSessionCount(username) > 1) {
            server->closeOldSessions(username);
            reply("sesexit");
        } else {
            reply("seslogin", {{"userid", userNode->getAttribute("userid").value_or("null")},
                               {"sucker", server->isSuckerEnabled() ? "true" : "false"}});
        }
    } else if (id == "usercreate") {
        auto result = server->UserCreate(message.getAttribute("username"), message.getAttribute("password"),
                                         message.getAttribute("version"));
        if (isError(result)) {
            replyThenClose("usercreate", {{"error", errorText(result)}});
            return;
        }
        userNode = result;
        reply("usercreate", {{"sesid", sessionID}});
    } else {
        disconnect();
    }
}

void Session::handleLoggedIn(const std::string& id, const XMLNode& message) {
    // A reply that carries an error sentence when the store gave one.
    auto replyWithError = [this](const std::string& replyId, Pairs pairs,
                                 const std::optional<std::string>& e) {
        if (e) pairs.emplace_back("error", *e);
        reply(replyId, pairs);
    };
    // The saving messages carry their document as the first child; a message without one ends the session.
    auto documentOrDisconnect = [this, &message]() {
        std::unique_ptr<XMLTree> document = childDocument(message);
        if (!document) disconnect();
        return document;
    };

    if (id == "ping") {
        reply("ping");
    } else if (id == "seslogout") {
        disconnect();
    } else if (id == "userdelete") {
        server->UserDelete(userNode, message.getBooleanAttribute("cheater"));
        userNode.reset();
        heroNode.reset();
        disconnect();
    } else if (id == "userresetpass") {
        // Accepted and ignored.
    } else if (id == "userchangepass") {
        auto password = message.getAttribute("password");
        if (!password) return;
        auto e = server->UserChangePass(userNode, password);
        replyWithError("userchangepass", {{"username", *username}}, e);
    } else if (id == "userregister") {
        auto email = message.getAttribute("email");
        auto serial = message.getAttribute("serial");
        if (!email || !serial) return;
        auto e = server->UserRegister(userNode, email, serial);
        replyWithError("userregister", {{"username", *username}}, e);
    } else if (id == "confdatasave") {
        if (message.getAttribute("name")) addScore(message);
        auto document = documentOrDisconnect();
        if (!document) return;
        replyWithError("confdatasave", {}, server->ConfDataSave(userNode, document.get()));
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
        auto result = server->HeroCreate(userNode, document.get());
        if (isError(result)) {
            reply("herocreate", {{"error", errorText(result)}});
            return;
        }
        heroNode = result;
        reply("herocreate");
    } else if (id == "herodelete") {
        if (message.getBooleanAttribute("cheater")) {
            if (server->isKillemEnabled()) server->HeroDelete(userNode, heroNode, true);
            userNode.reset();
            heroNode.reset();
            disconnect();
            return;
        }
        auto e = server->HeroDelete(userNode, heroNode, false);
        heroNode.reset();
        replyWithError("herodelete", {}, e);
    } else if (id == "herosave") {
        auto document = documentOrDisconnect();
        if (!document) return;
        auto e = server->HeroSave(userNode, heroNode, document.get());
        if (e) {
            reply("herosave", {{"error", *e}});
        } else if (!message.getBooleanAttribute("ignoreack")) {
            reply("herosave");
        }
    } else if (id == "heroload") {
        if (!heroNode) heroNode = server->HeroLoad(userNode);
        auto text = server->HeroLoad(userNode, heroNode);
        if (text) {
            replyBody("heroload", *text);
        } else {
            replyThenClose("heroload", {{"error", "Hero loading failed due to a fatal server error."}});
        }
    } else if (id == "herocrown") {
        auto e = server->HeroCrown(userNode, heroNode, message.getBooleanAttribute("female"));
        if (e) reply("herocrown", {{"error", *e}});
    } else if (id == "tempdatasave") {
        auto document = documentOrDisconnect();
        if (!document) return;
        replyWithError("tempdatasave", {}, server->TempDataSave(userNode, document.get()));
    } else if (id == "mapdatasave") {
        auto document = documentOrDisconnect();
        if (!document) return;
        replyWithError("mapdatasave", {}, server->MapDataSave(userNode, document.get()));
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
        if (!text || !message.getAttribute("level")) {
            disconnect();
            return;
        }
        auto r = server->Broadcast(userNode, heroNode, text, message.getAttribute("language"),
                                   message.getAttribute("title"), message.getIntAttribute("level"));
        if (!r) return;
        if (server->takeSecretReply()) {
            // A serial or a new password: remember the exact text so its "Message sent" line is redacted.
            kavro::net::Pairs pairs = {{"error", XMLTree::addEntities(*r)}};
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
    if (name == "Invisible creature" && value == 1000000000 && userNode) {
        auto queen = userNode->getAttribute("queen");
        auto king = userNode->getAttribute("king");
        if (female && queen) {
            name = queen;
        } else if (king) {
            name = king;
        }
    }
    server->HighscoreAdd(userNode, name, value, female, message.getBooleanAttribute("level20"));
}
