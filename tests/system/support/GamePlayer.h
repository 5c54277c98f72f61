// GamePlayer: one well-behaved player for tests, over a blocking WireClient: the login handshake (account
// created on first use) and request/reply pairs whose replies are checked by id. Every failure leaves a
// readable description in lastError, so a test can show what the server did.
//
// Used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "WireClient.h"
#include "WireMessage.h"

namespace systest {

class GamePlayer {
  public:
    GamePlayer(int port, std::string username, std::string password, int timeoutMs = 10000);

    // Connects and sends "sesinit"; keeps the session id.
    bool connect();
    // "usercreate" on the current connection; false with the server's sentence in lastError.
    bool create();
    // "seslogin" with the proof over the current session id.
    bool login();
    // connect + login; when the account does not exist yet: create, then log in on a new connection.
    bool enter();

    // Sends the text and waits for the reply with that id; absent (and lastError) otherwise.
    std::optional<WireMessage> call(std::string_view text, std::string_view replyId);
    // Sends "seslogout" and waits until the server closes the connection.
    bool logout();

    void setPort(int newPort) { port = newPort; }
    const std::string& username() const { return user; }
    const std::string& sessionId() const { return session; }
    WireClient& wire() { return client; }

    std::string lastError;

  private:
    int port;
    std::string user;
    std::string digest;
    int timeoutMs;
    std::string session;
    WireClient client;
};

}  // namespace systest
