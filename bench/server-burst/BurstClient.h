// BurstClient: one player of the burst program, a non-blocking state machine over one WireConnection. It
// logs in (usercreate the first time, seslogin with the challenge), then waits for the program's orders: ask
// a number of highscore lists at once and read every reply; ask a number of maps at once and never read
// again (a client that stops reading); log out; or vanish. Every reply it reads is checked; the first wrong
// or missing one fails the client with a description.
//
// Owned by the burst program; used by its one thread.
#pragma once

#include <cstdint>
#include <string>

#include "WireConnection.h"
#include "WireMessage.h"

class BurstClient {
  public:
    enum class State {
        Idle,
        Connecting,
        Sesinit,
        Usercreate,
        Seslogin,
        LoggedIn,
        Lists,
        Deaf,
        Seslogout,
        Gone,
        Failed
    };

    BurstClient(int index, double replyTimeoutMs);

    // Connects and logs in, creating the account on the first call.
    void enter(int port, double nowMs);
    // Sends count highscorelist requests at once and reads every reply.
    void askLists(int count, double nowMs);
    // Sends count mapdataload requests for the map at once and reads nothing from then on.
    void askMaps(int count, const std::string& mapId, double nowMs);
    // Sends seslogout and waits for the server to close.
    void leave(double nowMs);
    // Closes the connection at once, whatever is unread.
    void vanish();

    // The socket is ready; reads (unless deaf), writes and moves on as far as it can.
    void onEvent(bool readable, bool writable, double nowMs);
    // Fails the client when a reply is overdue.
    void checkTimeout(double nowMs);

    int fd() const { return connection.fd(); }
    bool wantsRead() const { return state != State::Deaf; }
    bool wantsWrite() const { return state == State::Connecting || connection.hasOutgoing(); }
    State getState() const { return state; }
    // Logged in and waiting for orders, deaf, gone or failed: nothing outstanding.
    bool isSettled() const {
        return state == State::LoggedIn || state == State::Deaf || state == State::Gone ||
               state == State::Failed;
    }
    bool isFailed() const { return state == State::Failed; }
    const std::string& failure() const { return why; }
    // The body size of the highscore lists read (they must all be the same).
    size_t listSize() const { return listBytes; }
    double lastReplyMs() const { return lastReply; }

  private:
    // Queues text (when not empty), writes what the socket takes and moves to next.
    void send(State next, const std::string& text, double nowMs);
    void handle(const systest::WireMessage& message, double nowMs);
    void fail(const std::string& text);

    std::string username;
    std::string passwordDigest;
    double timeoutMs;
    int port = 0;
    bool created = false;
    std::string sessionId;
    int listsDue = 0;
    size_t listBytes = 0;
    double sentAtMs = 0;
    double lastReply = 0;

    systest::WireConnection connection;
    State state = State::Idle;
    std::string why;
};
