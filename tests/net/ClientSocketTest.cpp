// The outgoing socket: argument checks, connecting, end-to-end against a ServerSocket, reconnecting, pacing.
#include "kavro/net/ClientSocket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetTestSupport.h"
#include "kavro/net/ListenSocket.h"
#include "kavro/net/Protocol.h"
#include "kavro/net/ServerSocket.h"
#include "kavro/util/EventDispatcher.h"

using kavro::net::Channel;
using kavro::net::ClientSocket;
using kavro::net::ListenSocket;
using kavro::net::Protocol;
using kavro::net::ServerSocket;
using kavro::net::Socket;
using kavro::net::SocketEvent;
using nettest::Recorder;
using nettest::waitUntil;

namespace {

// A port on loopback where nothing listens: bound, never listening, closed again.
int closedPort() {
    // The address is zeroed apart from family and host, so bind() gets port 0 and the kernel picks
    // a free port. Closing the socket gives that port up again, and a later connect to it is
    // refused because nothing listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The kernel stores the port in network byte order, while connect() in the tests takes a plain
    // number.
    return ntohs(address.sin_port);
}

// Members are destroyed in reverse order of declaration: the sockets first, then the dispatcher,
// then the recorders. The sockets hold pointers to the recorders, so keep the recorders declared
// first when adding members.
class ClientSocketTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (client) {
            client->disconnect();
            EXPECT_TRUE(waitUntil([&] { return client->getStatus() == Socket::DISCONNECTED; }));
        }
        // The server's thread posts its DISCONNECTED event to this fixture's dispatcher after its status has
        // changed, so the fixture waits for the event, not for the status.
        if (server && server->getStatus() != Socket::DISCONNECTED) {
            // The count is taken before disconnect(), since the event can be recorded at once.
            // Counted afterwards, it might already include that event, and the wait for one more
            // would run to its full bound and fail.
            const size_t before = serverDisconnects();
            server->disconnect();
            EXPECT_TRUE(waitUntil([&] { return serverDisconnects() > before; }));
        }
    }

    // Filtering by source matters because serverEvents also records what happens on accepted
    // connections, such as the DATA_RECEIVED that TextsTravelBothWaysUnchanged waits for.
    size_t serverDisconnects() const {
        return serverEvents.countFrom(SocketEvent::DISCONNECTED, server.get());
    }

    // Listening on port 0 takes any free port, which tests then read with getLocalPort(). The
    // server's own CONNECTED is awaited first, so it is already counted before a client connects.
    // One accept() is issued here; a test that connects a second time issues another.
    void startServer() {
        server = std::make_shared<ServerSocket>(dispatcher, &serverEvents);
        server->listen(0);
        ASSERT_TRUE(serverEvents.waitCount(SocketEvent::CONNECTED, 1));
        server->accept();
    }

    // Connects the client to the server and returns the server side of the connection.
    std::shared_ptr<ListenSocket> connectClient() {
        client = std::make_shared<ClientSocket>(dispatcher, &clientEvents);
        // After startServer() this is normally 1, the event for listening itself, so the
        // connection's event is the second. The count has to be read before connect() for the same
        // reason as in TearDown().
        const size_t before = serverEvents.count(SocketEvent::CONNECTED);
        client->connect("127.0.0.1", server->getLocalPort());
        EXPECT_TRUE(clientEvents.waitCount(SocketEvent::CONNECTED, 1));
        EXPECT_TRUE(serverEvents.waitCount(SocketEvent::CONNECTED, before + 1));
        // EXPECT only records a failure and carries on, and ASSERT cannot be used in a function
        // that returns a value. So a missing event, or a socket of another type, comes back as a
        // null pointer, which callers assert on before using it.
        const auto events = serverEvents.withId(SocketEvent::CONNECTED);
        if (events.size() <= before) return nullptr;
        return std::dynamic_pointer_cast<ListenSocket>(events.back()->getSocket());
    }

    Recorder serverEvents;
    Recorder clientEvents;
    kavro::util::EventDispatcher dispatcher;
    std::shared_ptr<ServerSocket> server;
    std::shared_ptr<ClientSocket> client;
};

TEST_F(ClientSocketTest, ConnectChecksItsArgumentsInOrder) {
    client = std::make_shared<ClientSocket>(dispatcher, &clientEvents);
    // Both arguments are bad, and only UNKNOWN_HOST may come: the host is checked before the port.
    client->connect(std::nullopt, 70000);
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::UNKNOWN_HOST, 1));
    // These are the nearest values outside 0 to 65535. Each gives its own INVALID_PORT, so with
    // the first event three are recorded, in call order, and each carries the arguments exactly as
    // passed.
    for (int32_t port : {-1, 65536}) client->connect("127.0.0.1", port);
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::INVALID_PORT, 2));
    const auto all = clientEvents.all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_FALSE(all[0]->getHost().has_value());
    EXPECT_EQ(all[0]->getPort(), 70000);
    EXPECT_EQ(all[1]->getHost(), "127.0.0.1");
    EXPECT_EQ(all[1]->getPort(), -1);
    EXPECT_EQ(all[2]->getPort(), 65536);
    EXPECT_EQ(client->getStatus(), Socket::DISCONNECTED);
}

TEST_F(ClientSocketTest, UnresolvableHostFailsOnTheCallingThread) {
    client = std::make_shared<ClientSocket>(dispatcher, &clientEvents);
    // Returning a default Channel makes the connection fail without any name lookup, so the result
    // does not depend on the machine's resolver.
    client->setConnector([](const std::string&, int32_t) { return Channel(); });
    client->connect("nowhere.invalid", 80);
    // The status is read straight after connect(), with no wait, because the failure has been
    // dealt with by the time the call returns.
    EXPECT_EQ(client->getStatus(), Socket::DISCONNECTED);
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::CONNECT_FAILED, 1));
    const auto failed = clientEvents.withId(SocketEvent::CONNECT_FAILED)[0];
    EXPECT_EQ(failed->getHost(), "nowhere.invalid");
    EXPECT_EQ(failed->getPort(), 80);
    // No thread runs, so no DISCONNECTED follows.
    EXPECT_FALSE(clientEvents.waitCount(SocketEvent::DISCONNECTED, 1, 300));
    // An empty host name does not resolve either.
    client->setConnector(nullptr);
    client->connect("", 80);
    // The recorder is never cleared, so counts add up: this is the second failure, after the one
    // from the replaced connector.
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::CONNECT_FAILED, 2));
}

TEST_F(ClientSocketTest, ConnectWhileConnectingDoesNothing) {
    // The read end of a pipe whose write end stays open never becomes writable, so the connection stays
    // under way.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    int connectorCalls = 0;
    client = std::make_shared<ClientSocket>(dispatcher, &clientEvents);
    // Only the first call hands out the pipe. A second attempt that got through would raise
    // connectorCalls to 2 and is caught below, whatever it returned.
    client->setConnector([&](const std::string&, int32_t) {
        ++connectorCalls;
        return connectorCalls == 1 ? Channel(ends[0]) : Channel();
    });
    client->connect("pending.example", 4000);
    EXPECT_EQ(client->getStatus(), Socket::CONNECTING);
    // One call has good arguments and one has bad ones. Neither may have any effect: the state is
    // checked before the arguments, so the null host gives no UNKNOWN_HOST.
    client->connect("other.example", 4001);
    client->connect(std::nullopt, 70000);
    EXPECT_EQ(connectorCalls, 1);
    EXPECT_EQ(client->getHost(), "pending.example");
    EXPECT_EQ(client->getPort(), 4000);
    // A wait that is expected to fail takes its whole bound, so it is cut to 200 ms here instead
    // of the default 30 seconds.
    EXPECT_FALSE(clientEvents.waitCount(SocketEvent::UNKNOWN_HOST, 1, 200));
    // Closing while connecting gives DISCONNECTED only, with the host and port asked for.
    client->disconnect();
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::DISCONNECTED, 1));
    const auto all = clientEvents.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->getHost(), "pending.example");
    EXPECT_EQ(all[0]->getPort(), 4000);
    // The event keeps the host and port of the attempt, while the socket itself has gone back to
    // no host, port -1 and status 0.
    EXPECT_EQ(client->toString(), "[host=null, port=-1, status=0]");
    ::close(ends[1]);
}

TEST_F(ClientSocketTest, RefusedConnectionGivesConnectFailedThenDisconnected) {
    client = std::make_shared<ClientSocket>(dispatcher, &clientEvents);
    const int port = closedPort();
    client->connect("127.0.0.1", port);
    // DISCONNECTED is the last of the two events, so once it has arrived both can be checked by
    // index. Unlike an unresolvable host, a refused connection does end with DISCONNECTED.
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::DISCONNECTED, 1));
    const auto all = clientEvents.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->getID(), SocketEvent::CONNECT_FAILED);
    EXPECT_EQ(all[1]->getID(), SocketEvent::DISCONNECTED);
    EXPECT_EQ(all[1]->getHost(), "127.0.0.1");
    EXPECT_EQ(all[1]->getPort(), port);
    EXPECT_EQ(client->getPort(), -1);
}

// The client's own CONNECTED carries the host and port as they were asked for: a name stays a name.
TEST_F(ClientSocketTest, ConnectedCarriesTheHostAndPortAsked) {
    startServer();
    client = std::make_shared<ClientSocket>(dispatcher, &clientEvents);
    client->connect("localhost", server->getLocalPort());
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::CONNECTED, 1));
    const auto connected = clientEvents.withId(SocketEvent::CONNECTED)[0];
    // The event's source is a pointer to the base class, hence the cast before comparing.
    EXPECT_EQ(connected->getSource(), static_cast<const Socket*>(client.get()));
    EXPECT_EQ(connected->getHost(), "localhost");
    EXPECT_EQ(connected->getPort(), server->getLocalPort());
    EXPECT_FALSE(connected->getData().has_value());
}

TEST_F(ClientSocketTest, TextsTravelBothWaysUnchanged) {
    startServer();
    auto connection = connectClient();
    ASSERT_TRUE(connection);
    EXPECT_EQ(client->toString(),
              "[host=127.0.0.1, port=" + std::to_string(server->getLocalPort()) + ", status=2]");
    // A second connect while connected does nothing.
    const size_t eventsBefore = clientEvents.all().size();
    client->connect("127.0.0.1", server->getLocalPort());
    client->connect(std::nullopt, -1);
    EXPECT_EQ(clientEvents.all().size(), eventsBefore);
    EXPECT_EQ(client->getStatus(), Socket::CONNECTED);
    // The first text holds entities and an equals sign, which framing escapes again. The second
    // has two-byte and four-byte UTF-8 and a line break. The third grows to 3056 characters once
    // escaped, so it goes out as 25 chunks, 3081 bytes with their headers.
    const std::vector<std::string> texts = {
        "<msg id=\"a\" v=\"&quot; &amp; &lt; &gt; =\"/>",
        "<msg id=\"b\" v=\"\xC3\xA9 \xF0\x9F\x98\x80\">line\nnext</msg>",
        "<msg id=\"c\" v=\"" + std::string(3000, 'c') + "\"/>",
    };
    // Both sides queue everything before anything is awaited, so the two directions are under way
    // together. Comparing by index below also checks that order is kept, and that DATA_SENT
    // carries the text as given rather than its framed bytes.
    for (const auto& text : texts) client->send(text);
    for (const auto& text : texts) connection->send(text);
    ASSERT_TRUE(serverEvents.waitCount(SocketEvent::DATA_RECEIVED, texts.size()));
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::DATA_RECEIVED, texts.size()));
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::DATA_SENT, texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(serverEvents.withId(SocketEvent::DATA_RECEIVED)[i]->getData(), texts[i]);
        EXPECT_EQ(clientEvents.withId(SocketEvent::DATA_RECEIVED)[i]->getData(), texts[i]);
        EXPECT_EQ(clientEvents.withId(SocketEvent::DATA_SENT)[i]->getData(), texts[i]);
    }
}

TEST_F(ClientSocketTest, PeerCloseThenReconnectStartsWithFreshFraming) {
    startServer();
    auto connection = connectClient();
    ASSERT_TRUE(connection);
    // Half a frame, then the server closes: the client's reassembly is left in the middle of a message.
    Protocol framing;
    // Escaped, this text has 459 characters, framed as 463 bytes. Half of that is 231: one full
    // chunk of 127 bytes, then a header and 103 of its 126 characters. The client is thus left
    // waiting for 23 more characters.
    const std::string framed = framing.encode("<msg id=\"half\" v=\"" + std::string(400, 'h') + "\"/>");
    // The bytes go straight to the descriptor, because send() on the connection would frame a
    // complete message. The loop retries until the kernel takes some bytes, and MSG_NOSIGNAL turns
    // a broken connection into an error return instead of a signal that ends the process.
    ASSERT_TRUE(waitUntil([&] {
        return ::send(connection->getChannel().getDescriptor(), framed.data(), framed.size() / 2,
                      MSG_NOSIGNAL) > 0;
    }));
    connection->disconnect();
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::DISCONNECTED, 1));
    const auto closed = clientEvents.withId(SocketEvent::DISCONNECTED)[0];
    EXPECT_EQ(closed->getHost(), "127.0.0.1");
    EXPECT_EQ(closed->getPort(), server->getLocalPort());
    EXPECT_FALSE(client->getHost().has_value());
    EXPECT_EQ(clientEvents.count(SocketEvent::DATA_RECEIVED), 0u);

    // The accept() from startServer() served the first connection, so another is needed before the
    // client comes back. connectClient() would not do here: it makes a new ClientSocket, and the
    // point is that the same one starts afresh.
    server->accept();
    const size_t before = serverEvents.count(SocketEvent::CONNECTED);
    client->connect("127.0.0.1", server->getLocalPort());
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::CONNECTED, 2));
    ASSERT_TRUE(serverEvents.waitCount(SocketEvent::CONNECTED, before + 1));
    auto second = std::dynamic_pointer_cast<ListenSocket>(
        serverEvents.withId(SocketEvent::CONNECTED).back()->getSocket());
    ASSERT_TRUE(second);
    // If the 23 missing characters were still expected, the start of this frame would be swallowed
    // as content and the text would not arrive whole.
    second->send("<msg id=\"whole\"/>");
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::DATA_RECEIVED, 1));
    EXPECT_EQ(clientEvents.withId(SocketEvent::DATA_RECEIVED)[0]->getData(), "<msg id=\"whole\"/>");
}

TEST_F(ClientSocketTest, DisconnectWhileConnectedGivesDisconnectedOnly) {
    startServer();
    ASSERT_TRUE(connectClient());
    client->send("<msg id=\"dropped\"/>");
    client->disconnect();
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::DISCONNECTED, 1));
    EXPECT_EQ(clientEvents.count(SocketEvent::CONNECT_FAILED), 0u);
    EXPECT_EQ(clientEvents.all().back()->getID(), SocketEvent::DISCONNECTED);
    client->send("<msg id=\"late\"/>");
    // The first SEND_FAILED belongs to the late text, which shows that the text queued just before
    // disconnect() gave none of its own.
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::SEND_FAILED, 1));
    EXPECT_EQ(clientEvents.withId(SocketEvent::SEND_FAILED)[0]->getData(), "<msg id=\"late\"/>");
}

TEST_F(ClientSocketTest, IdlePassesSleepLongerThanSendingOnes) {
    startServer();
    auto connection = connectClient();
    ASSERT_TRUE(connection);
    const uint64_t start = client->getPassCount();
    // Two further passes make sure that at least one ran entirely after the connection was set up,
    // so the sleep read next is that of an idle pass.
    ASSERT_TRUE(waitUntil([&] { return client->getPassCount() >= start + 2; }));
    EXPECT_EQ(client->getLastSleep(), 250);
    // 20 KiB framed at 1024 bytes per pass keeps the thread busy for many 50 ms passes.
    client->send("<msg id=\"big\" v=\"" + std::string(20000, 'b') + "\"/>");
    // Framed, the text is 20218 bytes, or 20 passes and about a second of sending. Polling every 2
    // ms therefore has ample time to see the shorter sleep.
    ASSERT_TRUE(waitUntil([&] { return client->getLastSleep() == 50; }));
    ASSERT_TRUE(clientEvents.waitCount(SocketEvent::DATA_SENT, 1, 10000));
    ASSERT_TRUE(serverEvents.waitCount(SocketEvent::DATA_RECEIVED, 1));
}

}  // namespace
