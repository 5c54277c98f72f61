// ListenSocket: one connection accepted by a ServerSocket. Created CONNECTED by the network thread, driven by
// it once per pass (proceed), closed by it at the pass after disconnect(), and never reused after that.
//
// Its events go to the listening socket's dispatcher and listener. Threads: proceed, getChannel and the
// channel itself belong to the network thread (or the helper it gives this connection for one pass); any
// thread may send, sendMessage, disconnect and use the handler slot (see Socket). The ServerSocket's list
// holds the connection while it is open; events and the application share it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kavro/net/Channel.h"
#include "kavro/net/Socket.h"

namespace kavro::net {

class ServerSocket;

class ListenSocket : public Socket {
  public:
    // Host and port are the channel's peer (numeric, dotted for IPv4). The limit is 1048576 unless size lies
    // in 1024..1073741824.
    ListenSocket(Channel channel, const std::shared_ptr<ServerSocket>& socket);
    ListenSocket(Channel channel, const std::shared_ptr<ServerSocket>& socket, int32_t size);
    ~ListenSocket() override;

    std::string toString() const override;
    // As Socket's, and the network thread looks at this connection at its next pass.
    void send(std::string text) override;
    void disconnect() override;
    // One pass: closes a DISCONNECTING connection (posting DISCONNECTED, returning true), or writes at most
    // one block and reads at most 8192 bytes of a CONNECTED one. The network thread (or its pass's helper).
    virtual bool proceed();
    virtual const Channel& getChannel() const;
    // The listening socket, or null once it is gone.
    virtual std::shared_ptr<ServerSocket> getSocket() const;

  private:
    friend class ServerSocket;

    // The listening socket's take gate, if it has one.
    void textTaken() override;

    Channel channel;
    const std::weak_ptr<ServerSocket> socket;
    ServerSocket* const owner;  // valid while the owner's network thread drives this connection
    // Asks the listening socket's thread to look at this connection at its next pass.
    void callAttention();
    // True while this connection must be looked at in the next pass even without news: a text is going out or
    // waiting, or it is being closed.
    bool needsAttention() const;

    SendState sending;
    uint64_t sequence = 0;   // acceptance order, set by the listening socket
    uint64_t readyPass = 0;  // the network thread's pass in which the poller saw the channel readable
};

}  // namespace kavro::net
