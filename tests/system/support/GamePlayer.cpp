/*
 * Takes one account through the login handshake over a blocking client. connect stores the session
 * id that login hashes into its proof and that create compares with the reply, so connect has to
 * succeed before either. enter chains the three, and reads the sentence that login left in
 * lastError to choose between giving up and creating the account.
 */
#include "GamePlayer.h"

#include "GameMessages.h"

namespace systest {

GamePlayer::GamePlayer(int port, std::string username, std::string password, int timeoutMs)
    : port(port),
      user(std::move(username)),
      digest(GameMessages::passwordDigest(password)),
      timeoutMs(timeoutMs) {}

std::optional<WireMessage> GamePlayer::call(std::string_view text, std::string_view replyId) {
    auto reply = client.request(text, timeoutMs);
    if (!reply) {
        // The two endings tell a server that hung up from one that is merely slow.
        lastError = user + ": no reply to " + std::string(replyId) +
                    (client.isClosed() ? " (connection closed)" : " (timeout)");
        return std::nullopt;
    }
    if (reply->id() != replyId) {
        lastError = user + ": expected a " + std::string(replyId) + " reply, got: " + reply->text;
        return std::nullopt;
    }
    return reply;
}

bool GamePlayer::connect() {
    // Cleared first, so a failed handshake cannot leave the previous connection's id for a later
    // proof.
    session.clear();
    if (!client.connect(port, timeoutMs)) {
        lastError = user + ": cannot connect to port " + std::to_string(port);
        return false;
    }
    auto reply = call(GameMessages::sesinit(), "sesinit");
    if (!reply) return false;
    const auto id = reply->get("sesid");
    if (!id || id->size() != 19) {
        lastError = user + ": sesinit without a 19-character sesid: " + reply->text;
        return false;
    }
    session = *id;
    return true;
}

bool GamePlayer::create() {
    auto reply = call(GameMessages::usercreate(user, digest), "usercreate");
    if (!reply) return false;
    if (auto error = reply->get("error")) {
        lastError = user + ": usercreate refused: " + *error;
        return false;
    }
    // A reply without any sesid compares unequal as well and is refused here.
    if (reply->get("sesid") != session) {
        lastError = user + ": usercreate reply with a wrong sesid: " + reply->text;
        return false;
    }
    return true;
}

bool GamePlayer::login() {
    // Uses request instead of call because two reply ids are acceptable here, seslogin and
    // sesexit.
    auto reply =
        client.request(GameMessages::seslogin(user, GameMessages::loginProof(digest, session)), timeoutMs);
    if (!reply) {
        lastError = user + ": no reply to seslogin";
        return false;
    }
    if (reply->id() == "sesexit") return true;
    if (reply->id() != "seslogin") {
        lastError = user + ": expected a seslogin reply, got: " + reply->text;
        return false;
    }
    if (auto error = reply->get("error")) {
        lastError = user + ": seslogin refused: " + *error;
        return false;
    }
    const auto sucker = reply->get("sucker");
    if (!reply->has("userid") || !sucker || (*sucker != "true" && *sucker != "false")) {
        lastError = user + ": seslogin reply without userid and sucker: " + reply->text;
        return false;
    }
    return true;
}

bool GamePlayer::enter() {
    if (!connect()) return false;
    if (login()) return true;
    // Only a login refused with this phrase leads to account creation; any other failure ends here
    // with its description kept.
    if (lastError.find("invalid user id") == std::string::npos) return false;
    // The new connection brings a new session id, so login computes a fresh proof over it.
    if (!connect() || !create() || !login()) return false;
    return true;
}

bool GamePlayer::logout() {
    if (!client.send(GameMessages::seslogout(), timeoutMs)) {
        lastError = user + ": cannot send seslogout";
        return false;
    }
    if (!client.waitClosed(timeoutMs)) {
        lastError = user + ": the server did not close the connection after seslogout";
        return false;
    }
    return true;
}

}  // namespace systest
