/*
 * Drives one player through a chain of requests, with one reply awaited at a time. Socket
 * readiness comes in through onEvent and time through tick and checkTimeout. onEvent parses what
 * arrived; handle checks it against step and awaitedType, records the round trip and sends the
 * next request, at once through request or after a pause through later. The chain rests at Holding
 * until release starts its second half. An error goes to fail, which closes the connection and
 * ends the player for good.
 */
#include "LoadPlayer.h"

#include "GameMessages.h"

using systest::GameMessages;
using systest::WireMessage;

// tempData takes effect only together with ignoreAck. The random state is seeded from index + 1
// because xorshift never leaves zero, which index 0 would otherwise give.
LoadPlayer::LoadPlayer(int index, bool chatter, double replyTimeoutMs, double thinkMs, bool ignoreAck,
                       bool tempData)
    : index(index),
      chatter(chatter),
      ignoreAck(ignoreAck),
      tempData(ignoreAck && tempData),
      timeoutMs(replyTimeoutMs),
      thinkMs(thinkMs),
      randomState(0x9E3779B97F4A7C15ull * static_cast<uint64_t>(index + 1)),
      username("load" + std::to_string(index)),
      passwordDigest(GameMessages::passwordDigest("loadpw" + std::to_string(index))),
      heroName("LoadHero" + std::to_string(index)),
      chatLine("hello from " + std::to_string(index) + " & co <ok>") {}

// The port is kept because a refused usercreate leads to a second connect.
bool LoadPlayer::start(int serverPort, double nowMs) {
    port = serverPort;
    connect(nowMs);
    return step != Step::Failed;
}

// sentAtMs starts both the latency sample and the timeout of the connection attempt; awaitedType
// only serves the timeout's text here.
void LoadPlayer::connect(double nowMs) {
    if (!connection.open(port)) return fail("cannot open a socket");
    step = Step::Connecting;
    awaitedType = "connect";
    sentAtMs = nowMs;
}

// Keeps the first reason: once the player is Done or Failed, a later failure changes nothing.
void LoadPlayer::fail(const std::string& text) {
    if (isFinished()) return;
    why = username + ": " + text;
    step = Step::Failed;
    connection.close();
}

// Both texts are queued before the one flush, so they leave in order and back to back. Bytes still
// queued afterwards make wantsWrite true, and onEvent flushes them.
void LoadPlayer::request(Step next, const std::string& type, const std::string& text, double nowMs,
                         const std::string& before) {
    if (!before.empty()) connection.queueMessage(before);
    connection.queueMessage(text);
    step = next;
    awaitedType = type;
    sentAtMs = nowMs;
    if (!connection.flush()) fail("write failed while sending " + type);
}

// Until the pause is over, step and awaitedType keep their old values; only the pending fields
// describe what comes next. With thinkMs 200 the share of 0 to 1 gives a pause of 100 to 300 ms.
void LoadPlayer::later(Step next, const std::string& type, const std::string& text, double nowMs,
                       const std::string& before) {
    if (thinkMs <= 0) return request(next, type, text, nowMs, before);
    // xorshift: a cheap, repeatable pause per player.
    randomState ^= randomState << 13;
    randomState ^= randomState >> 7;
    randomState ^= randomState << 17;
    const double share = static_cast<double>(randomState % 1000001) / 1000000.0;
    pending = true;
    dueAtMs = nowMs + thinkMs * (0.5 + share);
    pendingStep = next;
    pendingType = type;
    pendingText = text;
    pendingBefore = before;
}

// request stamps sentAtMs with the time of the actual sending, so the thinking pause never counts
// as latency.
void LoadPlayer::tick(double nowMs) {
    if (!pending || isFinished() || nowMs < dueAtMs) return;
    pending = false;
    request(pendingStep, pendingType, pendingText, nowMs, pendingBefore);
}

void LoadPlayer::release(double nowMs) {
    if (step != Step::Holding) return;
    const std::string hero = "<hero name=\"" + heroName + "\" level=\"5\" saved=\"load\"/>";
    if (tempData) {
        // The temporary data of the game in progress, right behind the save that deletes the old one.
        const std::string temp = "<temp checksum=\"" + std::to_string(index) + "\"/>";
        later(Step::Herosave, "tempdatasave", GameMessages::compose("tempdatasave", {}, temp), nowMs,
              GameMessages::herosave(hero, true));
    } else if (ignoreAck) {
        // No reply to the save: the ping sent right behind it is what comes back.
        later(Step::Herosave, "ping", GameMessages::ping(), nowMs, GameMessages::herosave(hero, true));
    } else {
        later(Step::Herosave, "herosave", GameMessages::herosave(hero), nowMs);
    }
}

// While a pause runs, and in Holding or Idle, no reply is due and sentAtMs is stale, so measuring
// from it would fail a healthy player.
void LoadPlayer::checkTimeout(double nowMs) {
    if (isFinished() || pending || step == Step::Holding || step == Step::Idle) return;
    if (nowMs - sentAtMs > timeoutMs) fail("no answer to " + awaitedType + " in time");
}

void LoadPlayer::onEvent(bool readable, bool writable, double nowMs, LatencyTable& latencies) {
    if (isFinished()) return;
    if (step == Step::Connecting) {
        // Either flag can announce the outcome of the attempt; finishConnect tells success from
        // failure.
        if (!writable && !readable) return;
        if (!connection.finishConnect()) return fail("connect failed");
        latencies.add("connect", nowMs - sentAtMs);
        request(Step::Sesinit, "sesinit", GameMessages::sesinit(), nowMs);
        return;
    }
    if (writable && connection.hasOutgoing() && !connection.flush()) return fail("write failed");
    if (!readable) return;
    for (const auto& text : connection.receive()) {
        auto message = WireMessage::parse(text);
        if (!message) return fail("unreadable message: " + text);
        handle(*message, nowMs, latencies);
        if (isFinished()) return;
    }
    // Checked only after the received messages are handled, so a reply that arrives together with
    // the close still counts. For seslogout the close itself is the answer. A close during the
    // pause before it still finds step at Ping and fails the player.
    if (connection.isClosed() && !isFinished()) {
        if (step == Step::Seslogout) {
            latencies.add(named("seslogout"), nowMs - sentAtMs);
            step = Step::Done;
            connection.close();
        } else if (step == Step::Usercreate && triedCreate) {
            // The account exists from an earlier run: the refusal closed the connection; log in anew.
            connection.close();
            connect(nowMs);
        } else {
            fail("the server closed the connection while waiting for " + awaitedType);
        }
    }
}

void LoadPlayer::handle(const WireMessage& message, double nowMs, LatencyTable& latencies) {
    const std::string id = message.id();
    // Relays of chat can arrive at any step, so they are taken out before the type check, which
    // would fail the player. Only its own line, matched by hero name and exact text, ends the
    // Broadcast step.
    if (id == "broadcast" && message.has("source")) {
        ++relays;
        if (step == Step::Broadcast && message.get("source") == heroName &&
            message.get("message") == chatLine) {
            latencies.add(named("broadcast relay"), nowMs - sentAtMs);
            later(Step::Ping, "ping", GameMessages::ping(), nowMs);
        }
        return;
    }
    if (id != awaitedType) return fail("expected " + awaitedType + ", got " + message.text);
    const double elapsed = nowMs - sentAtMs;
    const auto error = message.get("error");
    switch (step) {
        case Step::Sesinit: {
            const auto sesid = message.get("sesid");
            if (!sesid || sesid->size() != 19) return fail("sesinit without sesid: " + message.text);
            // Needed for the login proof and for checking the usercreate reply; a second
            // connection replaces it with its own.
            sessionId = *sesid;
            latencies.add("sesinit", elapsed);
            // triedCreate outlives a reconnect, so the second connection goes straight to seslogin
            // instead of being refused again.
            if (!triedCreate) {
                triedCreate = true;
                request(Step::Usercreate, "usercreate", GameMessages::usercreate(username, passwordDigest),
                        nowMs);
            } else {
                request(Step::Seslogin, "seslogin",
                        GameMessages::seslogin(username, GameMessages::loginProof(passwordDigest, sessionId)),
                        nowMs);
            }
            return;
        }
        case Step::Usercreate:
            if (error) {
                // An existing account is the one refusal accepted. step stays Usercreate and
                // sentAtMs is untouched, so if the close does not follow, checkTimeout still fails
                // the player.
                if (error->find("existing user") == std::string::npos)
                    return fail("usercreate refused: " + *error);
                return;  // the close follows; onEvent connects again
            }
            // A missing sesid compares unequal too and fails here.
            if (message.get("sesid") != sessionId)
                return fail("usercreate with a wrong sesid: " + message.text);
            latencies.add("usercreate", elapsed);
            request(Step::Seslogin, "seslogin",
                    GameMessages::seslogin(username, GameMessages::loginProof(passwordDigest, sessionId)),
                    nowMs);
            return;
        case Step::Seslogin:
            if (error || !message.has("userid")) return fail("seslogin refused: " + message.text);
            latencies.add("seslogin", elapsed);
            loggedIn = true;
            loginTime = nowMs;
            request(Step::Heroload, "heroload", GameMessages::heroload(), nowMs);
            return;
        case Step::Heroload:
            if (error || !message.body) return fail("heroload failed: " + message.text);
            latencies.add("heroload", elapsed);
            // rfind from position 0 is a prefix test. The name check below includes the closing
            // quote, so LoadHero1 is not found in a body that names LoadHero12.
            if (message.body->rfind("<hero/>", 0) == 0) {
                const std::string hero = "<hero name=\"" + heroName + "\" level=\"5\"/>";
                request(Step::Herocreate, "herocreate", GameMessages::herocreate(hero), nowMs);
            } else if (message.body->find("name=\"" + heroName + "\"") == std::string::npos) {
                return fail("heroload gave another hero: " + message.text);
            } else {
                // Nothing is awaited from here on; relays are still counted until release is
                // called.
                step = Step::Holding;
            }
            return;
        case Step::Herocreate:
            if (error) return fail("herocreate refused: " + *error);
            latencies.add("herocreate", elapsed);
            step = Step::Holding;
            return;
        // The reply here is herosave, tempdatasave or ping, whichever release chose to wait for.
        // In the last two cases elapsed covers the unanswered save as well, hence the joined
        // names.
        case Step::Herosave: {
            if (error) return fail("herosave refused: " + *error);
            latencies.add(tempData    ? named("herosave+tempdatasave")
                          : ignoreAck ? named("herosave+ping")
                                      : "herosave",
                          elapsed);
            const std::string conf = "<conf><score name=\"" + heroName + "\" value=\"" +
                                     std::to_string(index) + "\" female=\"false\"/></conf>";
            later(Step::Confdatasave, "confdatasave",
                  GameMessages::confdatasave(heroName, index, false, false, conf), nowMs);
            return;
        }
        case Step::Confdatasave:
            if (error) return fail("confdatasave refused: " + *error);
            latencies.add(named("confdatasave"), elapsed);
            later(Step::Highscorelist, "highscorelist", GameMessages::highscorelist(), nowMs);
            return;
        case Step::Highscorelist:
            if (error || !message.body || message.body->rfind("<list name=\"Highscore list\">", 0) != 0) {
                return fail("highscorelist failed: " + message.text);
            }
            latencies.add(named("highscorelist"), elapsed);
            if (chatter) {
                // The wait ends in the relay branch at the top of handle, not in the Broadcast
                // case below.
                later(Step::Broadcast, "broadcast", GameMessages::broadcast(chatLine, 5), nowMs);
            } else {
                later(Step::Ping, "ping", GameMessages::ping(), nowMs);
            }
            return;
        // Relays carry a source and never get this far, so a broadcast message without one is
        // taken as a refusal.
        case Step::Broadcast:
            return fail("chat refused: " + message.text);
        case Step::Ping:
            latencies.add(named("ping"), elapsed);
            later(Step::Seslogout, "seslogout", GameMessages::seslogout(), nowMs);
            return;
        // Catches a message in Holding, where awaitedType still names the last request, and one in
        // Seslogout, where only the close is expected.
        default:
            return fail("unexpected message " + message.text);
    }
}
