// LoadPlayer: one simulated player of the load program, a non-blocking state machine over one
// WireConnection that walks the road of a real player: sesinit, usercreate on the first run (an existing
// account makes the server close; the player then connects again), seslogin with the challenge, heroload
// (herocreate when it has no hero), then holds, logged in, until released; then herosave, confdatasave,
// highscorelist, a chat line for the chatters (waiting for its own relay), ping and seslogout. Every reply
// is checked; the first wrong or missing one fails the player with a description.
//
// A player that saves with ignoreack sends its herosave with ignoreack="true" and a ping right behind it,
// without waiting (the save has no reply), and counts the ping's round trip as "ignoreack herosave+ping";
// its other round trips are counted under "ignoreack " and their type, apart from the other players'. With
// tempData it sends a tempdatasave right behind the save instead of the ping ("ignoreack
// herosave+tempdatasave").
//
// Owned by the load program; used by its one thread.
#pragma once

#include <cstdint>
#include <string>

#include "LatencyTable.h"
#include "WireConnection.h"
#include "WireMessage.h"

class LoadPlayer {
  public:
    enum class Step {
        Idle,
        Connecting,
        Sesinit,
        Usercreate,
        Seslogin,
        Heroload,
        Herocreate,
        Holding,
        Herosave,
        Confdatasave,
        Highscorelist,
        Broadcast,
        Ping,
        Seslogout,
        Done,
        Failed
    };

    // thinkMs: the pause before each step after the hold, drawn from 0.5 to 1.5 times it (0: none).
    LoadPlayer(int index, bool chatter, double replyTimeoutMs, double thinkMs = 0, bool ignoreAck = false,
               bool tempData = false);

    // Starts the connection. False (and failed) when no socket could be made.
    bool start(int port, double nowMs);
    // The socket is ready; reads, writes and moves on as far as it can.
    void onEvent(bool readable, bool writable, double nowMs, LatencyTable& latencies);
    // Leaves Holding and goes on with the road.
    void release(double nowMs);
    // Fails the player when a reply is overdue; sends a step whose thinking pause is over.
    void checkTimeout(double nowMs);
    void tick(double nowMs);

    int fd() const { return connection.fd(); }
    bool wantsWrite() const { return step == Step::Connecting || connection.hasOutgoing(); }
    Step getStep() const { return step; }
    bool isFinished() const { return step == Step::Done || step == Step::Failed; }
    bool hasLoggedIn() const { return loggedIn; }
    double loginAtMs() const { return loginTime; }
    const std::string& failure() const { return why; }
    long relaysSeen() const { return relays; }

  private:
    // Sends before (when not empty) and text, and waits for the reply of the given type.
    void request(Step next, const std::string& type, const std::string& text, double nowMs,
                 const std::string& before = "");
    // request after the thinking pause.
    void later(Step next, const std::string& type, const std::string& text, double nowMs,
               const std::string& before = "");
    // The latency table's name of a round trip of this player.
    std::string named(const std::string& type) const { return ignoreAck ? "ignoreack " + type : type; }
    void handle(const systest::WireMessage& message, double nowMs, LatencyTable& latencies);
    void fail(const std::string& text);
    void connect(double nowMs);

    int index;
    bool chatter;
    bool ignoreAck;
    bool tempData;
    double timeoutMs;
    double thinkMs;
    uint64_t randomState;
    bool pending = false;
    double dueAtMs = 0;
    Step pendingStep = Step::Idle;
    std::string pendingType;
    std::string pendingText;
    std::string pendingBefore;
    std::string username;
    std::string passwordDigest;
    std::string heroName;
    std::string chatLine;
    std::string sessionId;
    int port = 0;
    bool triedCreate = false;
    bool loggedIn = false;
    double loginTime = 0;
    long relays = 0;

    systest::WireConnection connection;
    Step step = Step::Idle;
    std::string awaitedType;
    double sentAtMs = 0;
    std::string why;
};
