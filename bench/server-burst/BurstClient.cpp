/*
 * Drives one simulated player through connecting, logging in and the requests of the burst
 * program, without ever waiting itself. The caller's orders are accepted only in the logged-in
 * state; each one queues messages, notes the time and moves to the state that names the reply due
 * next. Socket events then lead through onEvent to handle, which checks a reply against that state
 * and either sends the next request or returns to logged in. Failures end in one state that later
 * calls leave alone.
 */
#include "BurstClient.h"

#include "GameMessages.h"

using systest::GameMessages;
using systest::WireMessage;

BurstClient::BurstClient(int index, double replyTimeoutMs)
    : username("burst" + std::to_string(index)),
      passwordDigest(GameMessages::passwordDigest("burstpw" + std::to_string(index))),
      timeoutMs(replyTimeoutMs) {}

void BurstClient::fail(const std::string& text) {
    // Only the first failure is kept, so an error that follows from it can't replace the
    // description.
    if (state == State::Failed) return;
    why = username + ": " + text;
    state = State::Failed;
    connection.close();
}

void BurstClient::send(State next, const std::string& text, double nowMs) {
    if (!text.empty()) connection.queueMessage(text);
    state = next;
    sentAtMs = nowMs;
    // The state is set before writing, because a failed write must end in Failed and not be
    // overwritten by next.
    if (!connection.flush()) fail("write failed");
}

// Also used to come back after vanish: created and listBytes survive, so the player skips
// usercreate and its new lists are still compared with the old ones.
void BurstClient::enter(int serverPort, double nowMs) {
    port = serverPort;
    if (!connection.open(port)) return fail("cannot open a socket");
    state = State::Connecting;
    sentAtMs = nowMs;
}

void BurstClient::askLists(int count, double nowMs) {
    if (state != State::LoggedIn) return;
    for (int i = 0; i < count; ++i) connection.queueMessage(GameMessages::highscorelist());
    listsDue = count;
    // The text is empty because the requests are already queued; they share one start time, so the
    // whole batch has to be answered within timeoutMs.
    send(State::Lists, "", nowMs);
}

void BurstClient::askMaps(int count, const std::string& mapId, double nowMs) {
    if (state != State::LoggedIn) return;
    for (int i = 0; i < count; ++i) {
        connection.queueMessage(GameMessages::compose("mapdataload", {{"mapid", mapId}}));
    }
    // Deaf counts as settled, so no timeout runs while the replies stay unread.
    send(State::Deaf, "", nowMs);
}

void BurstClient::leave(double nowMs) {
    if (state != State::LoggedIn) return;
    send(State::Seslogout, GameMessages::seslogout(), nowMs);
}

void BurstClient::vanish() {
    if (state == State::Failed) return;
    connection.close();
    state = State::Gone;
}

void BurstClient::checkTimeout(double nowMs) {
    if (isSettled() || state == State::Idle) return;
    if (nowMs - sentAtMs > timeoutMs) fail("no answer in time");
}

void BurstClient::onEvent(bool readable, bool writable, double nowMs) {
    if (state == State::Failed || state == State::Gone || state == State::Idle) return;
    if (state == State::Connecting) {
        // A refused connection may show up as readable only, so either event leads to
        // finishConnect, which decides.
        if (!writable && !readable) return;
        if (!connection.finishConnect()) return fail("connect failed");
        return send(State::Sesinit, GameMessages::sesinit(), nowMs);
    }
    if (writable && connection.hasOutgoing() && !connection.flush()) return fail("write failed");
    // Comes after the flush above, so a deaf client still sends the rest of its requests.
    if (!readable || state == State::Deaf) return;
    for (const auto& text : connection.receive()) {
        auto message = WireMessage::parse(text);
        if (!message) return fail("unreadable message: " + text.substr(0, 200));
        handle(*message, nowMs);
        if (state == State::Failed) return;
    }
    // Checked after the messages, so replies that arrived together with the close are still
    // handled.
    if (connection.isClosed()) {
        if (state != State::Seslogout) return fail("the server closed the connection");
        connection.close();
        state = State::Gone;
    }
}

void BurstClient::handle(const WireMessage& message, double nowMs) {
    const std::string id = message.id();
    // Skipped before lastReply is set, so it neither counts as an answer nor fails a state that
    // expects none.
    if (id == "broadcast") return;  // an announcement to everyone
    lastReply = nowMs;
    switch (state) {
        case State::Sesinit: {
            const auto sesid = message.get("sesid");
            if (id != "sesinit" || !sesid) return fail("sesinit without sesid: " + message.text);
            sessionId = *sesid;
            if (created) {
                return send(
                    State::Seslogin,
                    GameMessages::seslogin(username, GameMessages::loginProof(passwordDigest, sessionId)),
                    nowMs);
            }
            return send(State::Usercreate, GameMessages::usercreate(username, passwordDigest), nowMs);
        }
        case State::Usercreate:
            if (id != "usercreate" || message.has("error"))
                return fail("usercreate refused: " + message.text);
            created = true;
            return send(State::Seslogin,
                        GameMessages::seslogin(username, GameMessages::loginProof(passwordDigest, sessionId)),
                        nowMs);
        case State::Seslogin:
            // sesexit: logged in, and the session the same player left a moment ago was still there and is
            // closed now.
            if (id != "sesexit" && (id != "seslogin" || !message.has("userid")))
                return fail("seslogin refused: " + message.text);
            state = State::LoggedIn;
            return;
        case State::Lists:
            if (id != "highscorelist" || !message.body ||
                message.body->rfind("<list name=\"Highscore list\">", 0) != 0) {
                return fail("highscorelist failed: " + message.text.substr(0, 200));
            }
            if (listBytes != 0 && message.body->size() != listBytes) return fail("highscore lists differ");
            listBytes = message.body->size();
            // With ten lists asked, the tenth good reply brings this to 0 and frees the client for
            // new orders.
            if (--listsDue == 0) state = State::LoggedIn;
            return;
        default:
            return fail("unexpected message " + message.text.substr(0, 200));
    }
}
