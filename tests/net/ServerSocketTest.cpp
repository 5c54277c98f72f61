// The listening socket and its network thread over real loopback connections.
#include "kavro/net/ServerSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "NetTestSupport.h"
#include "kavro/net/ListenSocket.h"
#include "kavro/net/Protocol.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/EventDispatcher.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using kavro::net::ListenSocket;
using kavro::net::Protocol;
using kavro::net::ServerSocket;
using kavro::net::Socket;
using kavro::net::SocketEvent;
using nettest::byte;
using nettest::RawClient;
using nettest::Recorder;
using nettest::waitUntil;

namespace {

// Holds the network thread at a seam: before its passes (ServerSocket::setPassGate) or after a take from a
// connection's queue (setTakeGate). Open, the thread goes on; held, it waits at the gate each time until it
// is let through: at the pass gate nothing is taken from a queue or written meanwhile.
class Gate {
  public:
    std::function<void()> gate() {
        return [this] { enter(); };
    }
    void hold() {
        std::lock_guard lock(guard);
        held = true;
    }
    void open() {
        std::lock_guard lock(guard);
        held = false;
        changed.notify_all();
    }
    // Waits until the network thread waits at the gate.
    bool waitHeld() {
        std::unique_lock lock(guard);
        return changed.wait_for(lock, std::chrono::milliseconds(nettest::WAIT_MS), [&] { return waiting; });
    }
    // Lets exactly one pass through and waits until the thread is back at the gate.
    bool letOnePass() {
        std::unique_lock lock(guard);
        allowed = 1;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::milliseconds(nettest::WAIT_MS),
                                [&] { return allowed == 0 && waiting; });
    }

  private:
    void enter() {
        std::unique_lock lock(guard);
        waiting = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !held || allowed > 0; });
        if (held) --allowed;
        waiting = false;
        changed.notify_all();
    }

    std::mutex guard;
    std::condition_variable changed;
    bool held = false;
    bool waiting = false;
    int allowed = 0;
};

class ServerSocketTest : public ::testing::Test {
  protected:
    void SetUp() override { Socket::setBlockSize(1024); }

    void TearDown() override {
        takeGate.open();
        passGate.open();
        if (server && server->getStatus() != Socket::DISCONNECTED) {
            const size_t before = listeningDisconnects();
            server->disconnect();
            EXPECT_TRUE(waitUntil([&] { return listeningDisconnects() > before; }));
        }
        Socket::setBlockSize(1024);
    }

    size_t listeningDisconnects() const {
        return recorder.countFrom(SocketEvent::DISCONNECTED, server.get());
    }

    // Listens on a free port and waits for the listening CONNECTED; gated: the passes go through passGate and
    // the takes through takeGate.
    void start(int32_t size = 1048576, bool gated = false) {
        server = std::make_shared<ServerSocket>(dispatcher, &recorder, size);
        if (gated) {
            server->setPassGate(passGate.gate());
            server->setTakeGate(takeGate.gate());
        }
        server->listen(0);
        ASSERT_TRUE(recorder.waitCount(SocketEvent::CONNECTED, 1));
        ASSERT_TRUE(server->isListening());
        port = server->getLocalPort();
        ASSERT_GT(port, 0);
    }

    // Connects a raw client and accepts it; returns the connection.
    std::shared_ptr<ListenSocket> admit(RawClient& client) {
        EXPECT_TRUE(client.connected);
        const size_t before = recorder.count(SocketEvent::CONNECTED);
        server->accept();
        EXPECT_TRUE(recorder.waitCount(SocketEvent::CONNECTED, before + 1));
        auto connected = recorder.withId(SocketEvent::CONNECTED);
        if (connected.size() <= before) return nullptr;
        return std::dynamic_pointer_cast<ListenSocket>(connected.back()->getSocket());
    }

    std::vector<std::string> received() const {
        std::vector<std::string> texts;
        for (const auto& e : recorder.withId(SocketEvent::DATA_RECEIVED))
            texts.push_back(e->getData().value_or("?"));
        return texts;
    }

    // Waits until the network thread has made n more passes.
    void passes(uint64_t n) {
        const uint64_t target = server->getPassCount() + n;
        ASSERT_TRUE(waitUntil([&] { return server->getPassCount() >= target; }));
    }

    Recorder recorder;
    kavro::util::EventDispatcher dispatcher;
    // They outlive the server's passes: TearDown opens them before the server stops.
    Gate passGate;
    Gate takeGate;
    std::shared_ptr<ServerSocket> server;
    int port = 0;
};

TEST_F(ServerSocketTest, ListenRefusesBadPortsAndTakenPorts) {
    server = std::make_shared<ServerSocket>(dispatcher, &recorder);
    server->listen(70000);
    server->listen(-1);
    ASSERT_TRUE(recorder.waitCount(SocketEvent::INVALID_PORT, 2));
    EXPECT_EQ(recorder.withId(SocketEvent::INVALID_PORT)[0]->getPort(), 70000);
    EXPECT_EQ(recorder.withId(SocketEvent::INVALID_PORT)[1]->getPort(), -1);
    EXPECT_EQ(server->getStatus(), Socket::DISCONNECTED);

    auto first = std::make_shared<ServerSocket>(dispatcher, &recorder);
    first->listen(0);
    ASSERT_TRUE(recorder.waitCount(SocketEvent::CONNECTED, 1));
    const int taken = first->getLocalPort();
    server->listen(taken);
    ASSERT_TRUE(recorder.waitCount(SocketEvent::LISTEN_FAILED, 1));
    const auto failed = recorder.withId(SocketEvent::LISTEN_FAILED)[0];
    EXPECT_EQ(failed->getPort(), taken);
    EXPECT_FALSE(failed->getHost().has_value());
    EXPECT_EQ(server->getStatus(), Socket::DISCONNECTED);
    first->disconnect();
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 1));
    EXPECT_EQ(recorder.withId(SocketEvent::DISCONNECTED)[0]->getPort(), 0)
        << "the port it was asked to listen on";
}

TEST_F(ServerSocketTest, ListeningEventsAndTextForms) {
    start();
    const auto connected = recorder.withId(SocketEvent::CONNECTED)[0];
    EXPECT_EQ(connected->getSource(), static_cast<const Socket*>(server.get()));
    EXPECT_EQ(connected->toString(), "SocketEvent (id=CONNECTED, data=[null], source=[localhost:0])");
    EXPECT_EQ(server->toString(), "[sockets=0, accepting=false]");
    EXPECT_EQ(server->getPort(), 0);
    // A second listen does nothing.
    server->listen(0);
    passes(1);
    EXPECT_EQ(recorder.count(SocketEvent::CONNECTED), 1u);
    EXPECT_EQ(recorder.count(SocketEvent::LISTEN_FAILED), 0u);
    server->accept();
    EXPECT_TRUE(server->isAccepting());
    EXPECT_EQ(server->toString(), "[sockets=0, accepting=true]");
}

TEST_F(ServerSocketTest, EachAcceptAdmitsExactlyOneConnection) {
    start();
    RawClient a(port), b(port), c(port);
    passes(2);
    EXPECT_EQ(recorder.count(SocketEvent::CONNECTED), 1u) << "nobody is admitted while accepting is off";
    auto first = admit(a);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getHost(), "127.0.0.1");
    EXPECT_EQ(first->getPort(), a.localPort());
    EXPECT_FALSE(server->isAccepting());
    passes(3);
    EXPECT_EQ(recorder.count(SocketEvent::CONNECTED), 2u);
    auto second = admit(b);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getPort(), b.localPort());
    EXPECT_EQ(second->getSocket(), server);
    EXPECT_EQ(server->toString(), "[sockets=2, accepting=false]");
    const auto event = recorder.withId(SocketEvent::CONNECTED).back();
    EXPECT_EQ(event->toString(), "SocketEvent (id=CONNECTED, data=[null], source=[127.0.0.1:" +
                                     std::to_string(b.localPort()) + "])");
}

TEST_F(ServerSocketTest, ExactBytesBothWays) {
    start();
    RawClient client(port);
    auto connection = admit(client);
    ASSERT_TRUE(connection);
    connection->sendMessage("ping", {{"time", "5"}});
    const std::string expected = byte(63) + "&lt;msg id&equal;&quot;ping&quot; time&equal;&quot;5&quot;/&gt;";
    EXPECT_EQ(client.read(expected.size()), expected);
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DATA_SENT, 1));
    EXPECT_EQ(recorder.withId(SocketEvent::DATA_SENT)[0]->getData(), "<msg id=\"ping\" time=\"5\"/>");

    ASSERT_TRUE(client.write(byte(41) + "&lt;msg id&equal;&quot;sesinit&quot;/&gt;"));
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DATA_RECEIVED, 1));
    const auto event = recorder.withId(SocketEvent::DATA_RECEIVED)[0];
    EXPECT_EQ(event->getData(), "<msg id=\"sesinit\"/>");
    EXPECT_EQ(event->getSocket(), connection);
    EXPECT_EQ(event->getHost(), "127.0.0.1");
    EXPECT_EQ(event->getPort(), client.localPort());
}

TEST_F(ServerSocketTest, MessageCutIntoSingleByteReads) {
    start();
    RawClient client(port);
    ASSERT_TRUE(admit(client));
    const std::string framed = byte(41) + "&lt;msg id&equal;&quot;sesinit&quot;/&gt;";
    for (size_t i = 0; i < framed.size(); ++i) {
        ASSERT_TRUE(client.write(framed.substr(i, 1)));
        // A whole pass starts after the byte is in, so every read holds exactly one byte.
        passes(2);
        if (i + 1 < framed.size()) {
            EXPECT_EQ(recorder.count(SocketEvent::DATA_RECEIVED), 0u) << "byte " << i;
        }
    }
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DATA_RECEIVED, 1));
    EXPECT_EQ(received(), std::vector<std::string>{"<msg id=\"sesinit\"/>"});
}

TEST_F(ServerSocketTest, MalformedInputArrivesAsInvalidMessages) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const std::string escapedHead = "&lt;msg a&equal;&quot;";
    const std::string escapedTail = "&quot;/&gt;";
    auto frame = [](const std::string& escaped) {
        std::string out;
        for (size_t s = 0; s < escaped.size(); s += 126) {
            const size_t rest = escaped.size() - s;
            out += byte(rest > 126 ? 127 : static_cast<int>(rest)) +
                   escaped.substr(s, std::min<size_t>(rest, 126));
        }
        return out;
    };
    auto ofLength = [&](size_t n) {
        return escapedHead + std::string(n - escapedHead.size() - escapedTail.size(), 'x') + escapedTail;
    };
    const std::vector<Case> cases = {
        {"header 0", byte(0) + "abc", "<msg id=\"invalid\" error=\"3\"/>"},
        {"header 128", byte(128) + "abc", "<msg id=\"invalid\" error=\"3\"/>"},
        {"header 255", byte(255) + "abc", "<msg id=\"invalid\" error=\"3\"/>"},
        {"not a message", byte(5) + "hello", "<msg id=\"invalid\" error=\"2\"/>"},
        {"exactly the limit", frame(ofLength(1024)), "<msg a=\"" + std::string(1024 - 33, 'x') + "\"/>"},
        {"limit + 1", frame(ofLength(1025)), "<msg id=\"invalid\" error=\"1\"/>"},
        {"content above 127", frame(escapedHead + "\xE9" + escapedTail), "<msg a=\"\xEF\xBF\xA9\"/>"},
    };
    start(1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        RawClient client(port);
        auto connection = admit(client);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(client.write(c.bytes));
        ASSERT_TRUE(recorder.waitCount(SocketEvent::DATA_RECEIVED, 1));
        EXPECT_EQ(received(), std::vector<std::string>{c.text});
        connection->disconnect();
        EXPECT_TRUE(client.waitEnd());
    }
}

TEST_F(ServerSocketTest, BroadcastReachesEveryConnectedClient) {
    start();
    RawClient a(port), b(port);
    auto first = admit(a);
    auto second = admit(b);
    ASSERT_TRUE(first && second);
    server->send("<msg id=\"broadcast\" n=\"1\"/>");
    server->send("<msg id=\"broadcast\" n=\"2\"/>");
    Protocol framing;
    const std::string expected =
        framing.encode("<msg id=\"broadcast\" n=\"1\"/>") + framing.encode("<msg id=\"broadcast\" n=\"2\"/>");
    EXPECT_EQ(a.read(expected.size()), expected);
    EXPECT_EQ(b.read(expected.size()), expected);
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DATA_SENT, 4));
    for (const auto& e : recorder.withId(SocketEvent::DATA_SENT)) EXPECT_NE(e->getSocket(), server);
}

TEST_F(ServerSocketTest, BroadcastQueuesBehindRepliesAndSkipsClosingConnections) {
    start();
    RawClient a(port), b(port);
    auto first = admit(a);
    auto second = admit(b);
    ASSERT_TRUE(first && second);
    const std::string reply = "<msg id=\"reply\" v=\"" + std::string(3000, 'r') + "\"/>";
    const std::string broadcast = "<msg id=\"broadcast\"/>";
    first->send(reply);
    second->disconnect();
    server->send(broadcast);
    Protocol framing;
    const std::string expected = framing.encode(reply) + framing.encode(broadcast);
    EXPECT_EQ(a.read(expected.size()), expected);
    EXPECT_TRUE(b.waitEnd());
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DATA_SENT, 2));
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 1));
    passes(2);
    for (const auto& e : recorder.withId(SocketEvent::DATA_SENT)) EXPECT_EQ(e->getSocket(), first);
    EXPECT_EQ(recorder.count(SocketEvent::SEND_FAILED), 0u);
}

TEST_F(ServerSocketTest, BroadcastWithoutClientsIsDropped) {
    start();
    server->send("<msg id=\"lost\"/>");
    passes(2);
    RawClient client(port);
    ASSERT_TRUE(admit(client));
    passes(3);
    EXPECT_EQ(client.read(1, 100), "");
    EXPECT_EQ(recorder.count(SocketEvent::DATA_SENT), 0u);
}

TEST_F(ServerSocketTest, EmptyTextIsSentAsNothing) {
    start();
    RawClient client(port);
    auto connection = admit(client);
    ASSERT_TRUE(connection);
    connection->send("");
    connection->send("<msg id=\"after\"/>");
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DATA_SENT, 2));
    EXPECT_EQ(recorder.withId(SocketEvent::DATA_SENT)[0]->getData(), "");
    Protocol framing;
    const std::string expected = framing.encode("<msg id=\"after\"/>");
    EXPECT_EQ(client.read(expected.size() + 1, 200), expected);
}

// The passes are held from the first send to the late one, so that the close comes at the pass after them.
TEST_F(ServerSocketTest, DisconnectClosesAtTheNextPassAndDropsTheQueue) {
    start(1048576, true);
    RawClient client(port);
    auto connection = admit(client);
    ASSERT_TRUE(connection);
    passGate.hold();
    ASSERT_TRUE(passGate.waitHeld());
    const std::string big(100000, 'q');
    connection->send("<msg id=\"a\" v=\"" + big + "\"/>");
    connection->send("<msg id=\"b\"/>");
    connection->disconnect();
    EXPECT_EQ(connection->getStatus(), Socket::DISCONNECTING);
    connection->send("<msg id=\"late\"/>");
    ASSERT_TRUE(recorder.waitCount(SocketEvent::SEND_FAILED, 1));
    EXPECT_EQ(recorder.withId(SocketEvent::SEND_FAILED)[0]->getData(), "<msg id=\"late\"/>");
    EXPECT_EQ(recorder.count(SocketEvent::DISCONNECTED), 0u);
    passGate.open();
    EXPECT_TRUE(client.waitEnd());
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 1));
    passes(2);
    EXPECT_EQ(recorder.count(SocketEvent::DATA_SENT), 0u);
    const auto all = recorder.all();
    const auto closed = recorder.withId(SocketEvent::DISCONNECTED)[0];
    EXPECT_EQ(closed->getHost(), "127.0.0.1");
    EXPECT_EQ(closed->getPort(), client.localPort());
    EXPECT_EQ(all.back(), closed) << "DISCONNECTED is the connection's last event";
    EXPECT_FALSE(connection->getHost().has_value());
    EXPECT_EQ(connection->getPort(), -1);
    EXPECT_EQ(connection->getStatus(), Socket::DISCONNECTED);
}

TEST_F(ServerSocketTest, PeerCloseGivesDisconnected) {
    start();
    RawClient client(port);
    auto connection = admit(client);
    ASSERT_TRUE(connection);
    const int peerPort = client.localPort();
    client.close();
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 1));
    const auto closed = recorder.withId(SocketEvent::DISCONNECTED)[0];
    EXPECT_EQ(closed->getSocket(), connection);
    EXPECT_EQ(closed->getHost(), "127.0.0.1");
    EXPECT_EQ(closed->getPort(), peerPort);
    EXPECT_FALSE(connection->getHost().has_value());
    EXPECT_EQ(recorder.count(SocketEvent::RECEIVE_FAILED), 0u);
}

TEST_F(ServerSocketTest, DisconnectClosesEveryConnectionInOrderThenItself) {
    start();
    RawClient a(port), b(port), c(port);
    std::vector<std::shared_ptr<ListenSocket>> connections = {admit(a), admit(b), admit(c)};
    server->accept();
    server->disconnect();
    EXPECT_FALSE(server->isAccepting());
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 4));
    const auto closed = recorder.withId(SocketEvent::DISCONNECTED);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(closed[i]->getSocket(), connections[i]) << i;
    EXPECT_EQ(closed[3]->getSocket(), server);
    EXPECT_EQ(closed[3]->getPort(), 0);
    EXPECT_FALSE(closed[3]->getHost().has_value());
    EXPECT_TRUE(a.waitEnd() && b.waitEnd() && c.waitEnd());
    EXPECT_EQ(server->getPort(), -1);
    EXPECT_EQ(server->getStatus(), Socket::DISCONNECTED);
    server->accept();
    EXPECT_FALSE(server->isAccepting());
    // The same object can listen again.
    recorder.clear();
    server->listen(0);
    ASSERT_TRUE(recorder.waitCount(SocketEvent::CONNECTED, 1));
}

TEST_F(ServerSocketTest, BlockSizeLimitsEachPassWrite) {
    start();
    RawClient client(port);
    auto connection = admit(client);
    ASSERT_TRUE(connection);
    // 2500 framed bytes: 2480 characters escaped + 20 headers.
    const std::string text = "<msg id=\"big\" v=\"" + std::string(2480 - 58, 'b') + "\"/>";
    Protocol framing;
    ASSERT_EQ(framing.encode(text).size(), 2500u);
    const uint64_t before = server->getPassCount();
    connection->send(text);
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DATA_SENT, 1));
    EXPECT_GE(server->getPassCount() - before, 3u) << "1024 + 1024 + 452 bytes take three passes";
    EXPECT_EQ(client.read(2500).size(), 2500u);

    Socket::setBlockSize(65536);
    EXPECT_EQ(Socket::getBlockSize(), 65536);
    Socket::setBlockSize(1023);
    Socket::setBlockSize(1048577);
    EXPECT_EQ(Socket::getBlockSize(), 65536);
}

TEST_F(ServerSocketTest, EachPassLogsTheBytesSentSoFar) {
    char directory[] = "/tmp/kavro-net-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string log = std::string(directory) + "/flood.txt";
    kavro::util::Debugger::setOutputStream(log);
    const int32_t level = kavro::util::Debugger::getDebugLevel();
    kavro::util::Debugger::setDebugLevel(kavro::util::Debugger::FLOOD);
    start();
    RawClient client(port);
    auto connection = admit(client);
    ASSERT_TRUE(connection);
    connection->send("<msg id=\"big\" v=\"" + std::string(2480 - 58, 'b') + "\"/>");
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DATA_SENT, 1));
    EXPECT_EQ(client.read(2500).size(), 2500u);
    kavro::util::Debugger::setDebugLevel(level);
    kavro::util::Debugger::setOutputStream(std::nullopt);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Bytes sent", 0) == 0) lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Bytes sent = 1024, remaining = 1476",
                                               "Bytes sent = 2048, remaining = 452",
                                               "Bytes sent = 2500, remaining = 0"}));
    std::remove(log.c_str());
    ::rmdir(directory);
}

// Diagnostic lines written at ERROR level into a file while it lives; the level and standard output return
// afterwards.
class CapturedDiagnostics {
  public:
    CapturedDiagnostics() : level(kavro::util::Debugger::getDebugLevel()) {
        char pattern[] = "/tmp/kavro-net-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) directory = pattern;
        kavro::util::Debugger::setOutputStream(directory + "/diagnostics.txt");
        kavro::util::Debugger::setDebugLevel(kavro::util::Debugger::ERROR);
    }
    ~CapturedDiagnostics() {
        kavro::util::Debugger::setDebugLevel(level);
        kavro::util::Debugger::setOutputStream(std::nullopt);
        std::remove((directory + "/diagnostics.txt").c_str());
        ::rmdir(directory.c_str());
    }
    std::vector<std::string> lines() const {
        std::fflush(kavro::util::Debugger::getOutputStream());
        std::ifstream in(directory + "/diagnostics.txt");
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);) found.push_back(line);
        return found;
    }

  private:
    int32_t level;
    std::string directory;
};

// Sends text on connection until it leaves CONNECTED, 40 sends in all at most (made counts those made
// before); each send keeps the unsent output within the bound. Returns the sends made in all.
int sendUntilClosed(Socket& connection, const std::string& text, int made) {
    while (made < 40 && connection.getStatus() == Socket::CONNECTED) {
        connection.send(text);
        ++made;
        EXPECT_LE(connection.getUnsentBytes(), connection.getOutputBound());
    }
    return made;
}

// The line a connection to client writes when it closes for its bound.
std::vector<std::string> closedPastTheBound(const RawClient& client) {
    return {"Connection closed, its unsent output would pass 16777216 bytes: 127.0.0.1:" +
            std::to_string(client.localPort())};
}

// A peer that never reads: when a text would take the connection's unsent output past the bound, the
// connection closes as if the peer had vanished, with one line at ERROR level; the queue is dropped and
// nothing more is queued. The rest of the text being written counts: those bytes are held for the peer as
// much as the queued ones. The passes are held while the texts are sent, so the count is exact.
TEST_F(ServerSocketTest, UnreadOutputPastTheBoundClosesTheConnection) {
    const CapturedDiagnostics diagnostics;
    start(1048576, true);
    RawClient client(port);
    auto connection = admit(client);
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->getOutputBound(), 16 * 1048576);
    EXPECT_EQ(server->getOutputBound(), 16 * 1048576);
    EXPECT_EQ(ServerSocket(dispatcher, &recorder, 4 << 20).getOutputBound(), 64 << 20)
        << "16 times the limit";
    passGate.hold();
    ASSERT_TRUE(passGate.waitHeld());
    // One pass takes the first text of 960 KiB and writes one block of it (990,842 bytes framed).
    const std::string text(960 * 1024, 'x');
    const auto rest = static_cast<int64_t>(Protocol().encode(text).size()) - 1024;
    connection->send(text);
    ASSERT_TRUE(passGate.letOnePass());
    ASSERT_EQ(connection->getUnsentBytes(), rest);
    // 16 more fit beside the rest of the first (16,718,458 bytes); the 17th would pass the bound. Were the
    // text being written not counted, 17 would fit.
    EXPECT_EQ(sendUntilClosed(*connection, text, 1), 18);
    EXPECT_EQ(connection->getStatus(), Socket::DISCONNECTING);
    EXPECT_EQ(connection->getUnsentBytes(), rest) << "only the text being written is left";
    passGate.open();
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 1));
    EXPECT_TRUE(client.waitEnd());
    EXPECT_EQ(recorder.count(SocketEvent::DATA_SENT), 0u);
    EXPECT_EQ(recorder.withId(SocketEvent::DISCONNECTED)[0]->getSocket(), connection);
    EXPECT_EQ(diagnostics.lines(), closedPastTheBound(client));
}

// A peer that never reads, and the network thread held after it took the first text from the queue, before
// it framed it: the taken text counts as unsent at its own size from the take on, so 16 more of the same size
// fit and the 17th closes the connection. Were it not counted until it is framed, 17 would fit.
TEST_F(ServerSocketTest, ATextTakenButNotYetFramedCountsTowardsTheBound) {
    const CapturedDiagnostics diagnostics;
    start(1048576, true);
    RawClient client(port);
    auto connection = admit(client);
    ASSERT_TRUE(connection);
    const std::string text(960 * 1024, 'x');
    const auto size = static_cast<int64_t>(text.size());
    takeGate.hold();
    connection->send(text);
    ASSERT_TRUE(takeGate.waitHeld());
    EXPECT_EQ(connection->getUnsentBytes(), size);
    EXPECT_EQ(sendUntilClosed(*connection, text, 1), 18);
    EXPECT_EQ(connection->getStatus(), Socket::DISCONNECTING);
    EXPECT_EQ(connection->getUnsentBytes(), size) << "only the taken text is left";
    takeGate.open();
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 1));
    EXPECT_EQ(recorder.withId(SocketEvent::DISCONNECTED)[0]->getSocket(), connection);
    EXPECT_EQ(diagnostics.lines(), closedPastTheBound(client));
}

// Broadcasts queued faster than the passes hand them out: past the bound the oldest are dropped, so the
// clients get the newest, in order, without a gap. The passes are held while the 48 are queued; the pass
// that admits the client hands it the oldest that is left.
TEST_F(ServerSocketTest, BroadcastQueuePastTheBoundDropsTheOldest) {
    Socket::setBlockSize(Socket::MAX_BLOCK_SIZE);
    const CapturedDiagnostics diagnostics;
    start(65536, true);
    ASSERT_EQ(server->getOutputBound(), 16 * 1048576);
    passGate.hold();
    ASSERT_TRUE(passGate.waitHeld());
    for (int i = 0; i < 48; ++i) {
        server->send("<msg id=\"broadcast\" n=\"" + std::to_string(i) + "\" v=\"" +
                     std::string(512 * 1024 - 40, 'b') + "\"/>");
        EXPECT_LE(server->getUnsentBytes(), server->getOutputBound());
    }
    EXPECT_EQ(diagnostics.lines(), std::vector<std::string>{"Broadcast queue past 16777216 bytes: the oldest "
                                                            "broadcasts are dropped."});
    RawClient client(port);
    ASSERT_TRUE(client.connected);
    server->accept();
    ASSERT_TRUE(passGate.letOnePass());
    ASSERT_TRUE(recorder.waitCount(SocketEvent::CONNECTED, 2)) << "the listening socket's and the client's";
    passGate.open();
    Protocol framing(1 << 20);
    std::vector<int> tags;
    // Bounded only against a hang: 16 MiB through loopback ends long before.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((tags.empty() || tags.back() != 47) && std::chrono::steady_clock::now() < deadline) {
        const std::string bytes = client.read(1 << 20, 200);
        auto texts = framing.decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (!texts) continue;
        for (const std::string& text : *texts) {
            const size_t at = text.find("n=\"") + 3;
            tags.push_back(std::stoi(text.substr(at, text.find('"', at) - at)));
        }
    }
    std::vector<int> expected;
    for (int i = 16; i < 48; ++i) expected.push_back(i);
    EXPECT_EQ(tags, expected) << "32 broadcasts of 512 KiB fit";
}

// A broadcast that a pass has handed out (to every connection, or to none when there are none) no longer
// counts as the listening socket's unsent output: its count is back to what is queued, and a queue filled to
// just under the bound afterwards drops nothing. The passes are held but for the one that hands it out.
TEST_F(ServerSocketTest, ABroadcastHandedOutNoLongerCountsAsUnsent) {
    for (const int connections : {0, 2}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        const CapturedDiagnostics diagnostics;
        ASSERT_NO_FATAL_FAILURE(start(1048576, true));
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < connections; ++i) {
            clients.push_back(std::make_unique<RawClient>(port));
            ASSERT_TRUE(admit(*clients.back()));
        }
        passGate.hold();
        ASSERT_TRUE(passGate.waitHeld());
        const std::string first = "<msg id=\"broadcast\" n=\"first\"/>";
        server->send(first);
        ASSERT_EQ(server->getUnsentBytes(), static_cast<int64_t>(first.size()));
        ASSERT_TRUE(passGate.letOnePass());
        EXPECT_EQ(server->getUnsentBytes(), 0);
        const std::string framed = Protocol().encode(first);
        for (const auto& client : clients) EXPECT_EQ(client->read(framed.size()), framed);
        // 16 texts of 1 MiB less one byte: 16 bytes short of the bound.
        const std::string text(1048575, 'b');
        for (int i = 0; i < 16; ++i) server->send(text);
        EXPECT_EQ(server->getUnsentBytes(), 16 * static_cast<int64_t>(text.size()));
        EXPECT_EQ(diagnostics.lines(), std::vector<std::string>{}) << "nothing dropped";
        TearDown();
        recorder.clear();
    }
}

TEST_F(ServerSocketTest, WritingToAVanishedPeerFailsWithoutSignal) {
    Socket::setBlockSize(1048576);
    start();
    RawClient client(port);
    auto connection = admit(client);
    ASSERT_TRUE(connection);
    // Queued before the peer vanishes: a send after the connection has closed would add a SEND_FAILED of its
    // own after the DISCONNECTED.
    for (int i = 0; i < 4; ++i) connection->send("<msg id=\"big\" v=\"" + std::string(1 << 20, 'r') + "\"/>");
    client.resetOnClose();
    client.close();
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 1));
    EXPECT_GE(recorder.count(SocketEvent::SEND_FAILED) + recorder.count(SocketEvent::RECEIVE_FAILED), 1u);
    // DISCONNECTED is the connection's last event from the network thread; a text this thread gave it after
    // the close comes back in a SEND_FAILED of its own, which may follow.
    const auto all = recorder.all();
    const auto closed = std::find_if(all.begin(), all.end(),
                                     [](const auto& e) { return e->getID() == SocketEvent::DISCONNECTED; });
    for (auto later = closed + 1; later < all.end(); ++later) {
        EXPECT_EQ((*later)->getID(), SocketEvent::SEND_FAILED) << (*later)->toString();
        EXPECT_TRUE((*later)->getData().has_value()) << "a text given after the close";
    }
    // The server goes on: a new client is admitted and answered.
    RawClient next(port);
    auto again = admit(next);
    ASSERT_TRUE(again);
    again->send("<msg id=\"hi\"/>");
    Protocol framing;
    EXPECT_EQ(next.read(framing.encode("<msg id=\"hi\"/>").size()), framing.encode("<msg id=\"hi\"/>"));
}

// A pass clock: a connection with many short texts queued sends one of them in every pass, and the network
// thread posts its events in order, so the DATA_SENT events of that connection count the passes between any
// two other events of the same thread. The clock's connection is accepted first, so within a pass its events
// come before those of the connections accepted after it.
class PassClock {
  public:
    static constexpr const char* TICK = "<msg id=\"tick\"/>";

    explicit PassClock(const std::shared_ptr<ListenSocket>& connection, int passes) : connection(connection) {
        for (int i = 0; i < passes; ++i) connection->send(TICK);
    }
    // The passes the clock counted strictly between two events of the recorded list.
    int passesBetween(const std::vector<nettest::EventPtr>& all, size_t from, size_t to) const {
        int ticks = 0;
        for (size_t i = from + 1; i < to && i < all.size(); ++i) {
            ticks += all[i]->getID() == SocketEvent::DATA_SENT && all[i]->getSocket() == connection &&
                     all[i]->getData() == TICK;
        }
        return ticks;
    }

  private:
    std::shared_ptr<ListenSocket> connection;
};

// The index of the first event of the connection with this id (and text, when given), or the list's size.
size_t indexOf(const std::vector<nettest::EventPtr>& all, const std::shared_ptr<ListenSocket>& connection,
               int32_t id, const std::optional<std::string>& data = std::nullopt) {
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i]->getID() == id && all[i]->getSocket() == connection &&
            (!data || all[i]->getData() == data))
            return i;
    }
    return all.size();
}

// Listening, with the clock's connection admitted first and then the connection under test.
class PassCountTest : public ServerSocketTest {
  protected:
    void admitWithClock(RawClient& ticking, RawClient& peer, int passes) {
        clockConnection = admit(ticking);
        connection = admit(peer);
        ASSERT_TRUE(clockConnection && connection);
        clock.emplace(clockConnection, passes);
    }
    std::shared_ptr<ListenSocket> clockConnection;
    std::shared_ptr<ListenSocket> connection;
    std::optional<PassClock> clock;
};

// A peer that sends a message and closes: the message is read in one pass, the end of stream in the next
// (one read per pass), and DISCONNECTED comes one pass after that.
TEST_F(PassCountTest, PeerCloseIsClosedOnePassAfterTheEndOfStreamWasRead) {
    start();
    RawClient ticking(port), closing(port);
    ASSERT_NO_FATAL_FAILURE(admitWithClock(ticking, closing, 40));
    const int peerPort = closing.localPort();
    ASSERT_TRUE(closing.write(byte(41) + "&lt;msg id&equal;&quot;sesinit&quot;/&gt;"));
    closing.close();
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 1));
    const auto all = recorder.all();
    const size_t read = indexOf(all, connection, SocketEvent::DATA_RECEIVED);
    const size_t closed = indexOf(all, connection, SocketEvent::DISCONNECTED);
    ASSERT_LT(read, closed);
    // The clock still ran after the close, so it counted every pass in between.
    ASSERT_TRUE(waitUntil([&] { return clock->passesBetween(recorder.all(), closed, SIZE_MAX) > 0; }));
    EXPECT_EQ(clock->passesBetween(all, read, closed), 2) << "end of stream read one pass after the message, "
                                                             "closed at the pass after that";
    EXPECT_EQ(all[closed]->getPort(), peerPort);
    EXPECT_EQ(all[closed]->getHost(), "127.0.0.1");
}

// Texts sent to the listening socket are handed out one per pass: two reach a client in two consecutive
// passes, each behind what was queued for that client already.
TEST_F(PassCountTest, TwoBroadcastsReachAClientInTwoConsecutivePasses) {
    start();
    RawClient ticking(port), listening(port);
    ASSERT_NO_FATAL_FAILURE(admitWithClock(ticking, listening, 8));
    const std::string first = "<msg id=\"broadcast\" n=\"1\"/>";
    const std::string second = "<msg id=\"broadcast\" n=\"2\"/>";
    server->send(first);
    server->send(second);
    Protocol framing;
    const std::string expected = framing.encode(first) + framing.encode(second);
    EXPECT_EQ(listening.read(expected.size()), expected);
    ASSERT_TRUE(waitUntil([&] {
        const auto all = recorder.all();
        return indexOf(all, clockConnection, SocketEvent::DATA_SENT, second) < all.size();
    }));
    const auto all = recorder.all();
    const size_t one = indexOf(all, connection, SocketEvent::DATA_SENT, first);
    const size_t two = indexOf(all, connection, SocketEvent::DATA_SENT, second);
    ASSERT_LT(one, two);
    EXPECT_EQ(clock->passesBetween(all, one, two), 1) << "the second broadcast went out at the next pass";
    // The clock's connection got both behind its own queue, after every tick.
    EXPECT_EQ(
        clock->passesBetween(all, indexOf(all, clockConnection, SocketEvent::DATA_SENT, first), all.size()),
        0);
}

// A pass with many connections to look at is shared out between threads. Each connection still writes at
// most one block per pass, and the events reach the dispatcher in the order of the connection list.
TEST_F(PassCountTest, APassOfManyConnectionsKeepsTheListOrder) {
    start();
    constexpr size_t COUNT = 200;
    RawClient ticking(port);
    clockConnection = admit(ticking);
    ASSERT_TRUE(clockConnection);
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<std::shared_ptr<ListenSocket>> connections;
    for (size_t i = 0; i < COUNT; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        connections.push_back(admit(*clients.back()));
        ASSERT_TRUE(connections.back());
    }
    clock.emplace(clockConnection, 80);
    // The clock's ticks among the first n events.
    auto ticks = [&](const std::vector<nettest::EventPtr>& all, size_t n) {
        return clock->passesBetween(all, SIZE_MAX, n);
    };
    // 2500 framed bytes: three blocks of at most 1024.
    const std::string reply = "<msg id=\"big\" v=\"" + std::string(2480 - 58, 'b') + "\"/>";
    for (const auto& connection : connections) connection->send(reply);
    const std::vector<nettest::EventPtr> queuedAt = recorder.all();
    const int ticksAtQueue = ticks(queuedAt, queuedAt.size());
    for (const auto& client : clients)
        ASSERT_TRUE(client->write(byte(41) + "&lt;msg id&equal;&quot;sesinit&quot;/&gt;"));
    for (const auto& client : clients) EXPECT_EQ(client->read(2500).size(), 2500u);
    ASSERT_TRUE(recorder.waitCount(SocketEvent::DATA_RECEIVED, COUNT));
    ASSERT_TRUE(waitUntil([&] {
        size_t sent = 0;
        for (const auto& e : recorder.withId(SocketEvent::DATA_SENT)) sent += e->getData() == reply;
        return sent == COUNT;
    }));

    const auto all = recorder.all();
    std::map<const Socket*, size_t> order;
    for (size_t i = 0; i < COUNT; ++i) order[connections[i].get()] = i;
    // Within a pass (from one tick of the clock to the next) the connections' events come in list order.
    long last = -1;
    int pass = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& e = all[i];
        if (e->getSocket() == clockConnection && e->getID() == SocketEvent::DATA_SENT) {
            last = -1;
            ++pass;
            continue;
        }
        const auto found = order.find(e->getSocket().get());
        if (found == order.end()) continue;
        EXPECT_GE(static_cast<long>(found->second), last) << "event " << i << " in pass " << pass;
        last = static_cast<long>(found->second);
        // The first block may go out in the pass under way when the reply was queued.
        if (e->getID() == SocketEvent::DATA_SENT) {
            EXPECT_GE(ticks(all, i), ticksAtQueue + 2) << "three blocks take three passes";
        }
    }
}

// No descriptor left: the accept fails, ACCEPT_FAILED carries the port listened on, accepting is off, and
// re-armed it tries (and fails) again. With descriptors again the waiting client is admitted.
TEST_F(ServerSocketTest, FailedAcceptIsReportedAndTheNextAcceptAdmits) {
    start();
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // Leave this process exactly one free descriptor, which the client takes. No thread may start until the
    // limit is back: the sanitizers' runtime needs a descriptor to check a new thread.
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(spare, 0);
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(spare) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    ::close(spare);
    RawClient client(port);
    const bool connected = client.connected;
    server->accept();
    const bool failed = recorder.waitCount(SocketEvent::ACCEPT_FAILED, 1);
    const bool disarmed = !server->isAccepting();
    server->accept();
    const bool failedAgain = recorder.waitCount(SocketEvent::ACCEPT_FAILED, 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(disarmed) << "a failed accept turns accepting off";
    EXPECT_TRUE(failedAgain);
    const auto event = recorder.withId(SocketEvent::ACCEPT_FAILED)[0];
    EXPECT_EQ(event->getSource(), static_cast<const Socket*>(server.get()));
    EXPECT_EQ(event->getPort(), 0) << "the port it was asked to listen on";
    EXPECT_FALSE(event->getHost().has_value());
    EXPECT_EQ(recorder.count(SocketEvent::CONNECTED), 1u) << "only the listening socket's";
    EXPECT_TRUE(server->isListening());
    // The client waited in the backlog; the next accept lets it in.
    auto connection = admit(client);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->getPort(), client.localPort());
    connection->send("<msg id=\"hi\"/>");
    Protocol framing;
    EXPECT_EQ(client.read(framing.encode("<msg id=\"hi\"/>").size()), framing.encode("<msg id=\"hi\"/>"));
}

// Listening stopped at once ends with one DISCONNECTED. The next listen joins the network thread that
// posted it, so a late second DISCONNECTED of that thread would arrive before the next CONNECTED.
TEST_F(ServerSocketTest, ListenThenDisconnectAtOnceEndsWithOneDisconnected) {
    server = std::make_shared<ServerSocket>(dispatcher, &recorder);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        recorder.clear();
        server->listen(0);
        server->disconnect();
        ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 1));
        EXPECT_EQ(server->getStatus(), Socket::DISCONNECTED);
        const size_t before = recorder.all().size();
        server->listen(0);
        ASSERT_TRUE(waitUntil([&] {
            const auto all = recorder.all();
            return all.size() > before && all.back()->getID() == SocketEvent::CONNECTED;
        }));
        EXPECT_EQ(recorder.count(SocketEvent::DISCONNECTED), 1u);
        server->disconnect();
        ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 2));
    }
}

// Racing listen calls: one of them listens, the others do nothing (no LISTEN_FAILED, no second channel).
TEST_F(ServerSocketTest, ConcurrentListenListensOnce) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        recorder.clear();
        server = std::make_shared<ServerSocket>(dispatcher, &recorder);
        std::atomic<int> ready{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < 4; ++i) {
            callers.emplace_back([&] {
                ++ready;
                while (ready.load() < 4) std::this_thread::yield();
                server->listen(0);
            });
        }
        for (auto& caller : callers) caller.join();
        ASSERT_TRUE(recorder.waitCount(SocketEvent::CONNECTED, 1));
        passes(1);
        EXPECT_EQ(recorder.count(SocketEvent::LISTEN_FAILED), 0u);
        EXPECT_EQ(recorder.count(SocketEvent::CONNECTED), 1u);
        server->disconnect();
        ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 1));
    }
}

// An accept racing the end of listening never leaves accepting armed, so the next listen accepts nobody
// until asked.
TEST_F(ServerSocketTest, AcceptRacingDisconnectLeavesAcceptingOff) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        recorder.clear();
        server = std::make_shared<ServerSocket>(dispatcher, &recorder);
        server->listen(0);
        ASSERT_TRUE(recorder.waitCount(SocketEvent::CONNECTED, 1));
        std::atomic<bool> stop{false};
        std::thread armer([&] {
            while (!stop.load()) server->accept();
        });
        server->disconnect();
        ASSERT_TRUE(recorder.waitCount(SocketEvent::DISCONNECTED, 1));
        ASSERT_TRUE(waitUntil([&] { return server->getStatus() == Socket::DISCONNECTED; }));
        stop.store(true);
        armer.join();
        EXPECT_FALSE(server->isAccepting());
    }
    // A fresh listen starts with accepting off: a waiting client is not let in before accept().
    recorder.clear();
    server->listen(0);
    ASSERT_TRUE(recorder.waitCount(SocketEvent::CONNECTED, 1));
    RawClient client(server->getLocalPort());
    passes(3);
    EXPECT_EQ(recorder.count(SocketEvent::CONNECTED), 1u);
}

TEST(SocketEventTest, TextForms) {
    struct Case {
        int32_t id;
        std::optional<std::string> data;
        std::optional<std::string> host;
        bool withSource;
        std::string text;
    };
    kavro::util::EventDispatcher dispatcher;
    auto socket = std::make_shared<ServerSocket>(dispatcher, nullptr);
    const std::vector<Case> cases = {
        {SocketEvent::DATA_RECEIVED, "<msg/>", "10.0.0.1", true,
         "SocketEvent (id=DATA_RECEIVED, data=[<msg/>], source=[10.0.0.1:7])"},
        {SocketEvent::CONNECTED, std::nullopt, std::nullopt, true,
         "SocketEvent (id=CONNECTED, data=[null], source=[localhost:7])"},
        {SocketEvent::SEND_FAILED, "x", std::nullopt, false,
         "SocketEvent (id=SEND_FAILED, data=[x], source=[localhost:null])"},
        {SocketEvent::INVALID_PACKET, std::nullopt, "h", true,
         "SocketEvent (id=INVALID_PACKET, data=[null], source=[h:7])"},
        {99, std::nullopt, "h", true, "SocketEvent (id=UNKNOWN_EVENT, data=[null], source=[h:7])"},
    };
    for (const auto& c : cases) {
        SocketEvent event(c.id, c.withSource ? socket : nullptr, nullptr, c.data, c.host, 7);
        EXPECT_EQ(event.toString(), c.text);
    }
    EXPECT_STREQ(SocketEvent::idName(SocketEvent::ACCEPT_FAILED), "ACCEPT_FAILED");
}

// A connected socket whose queue a test takes from as the network pass does.
class TakingSocket : public Socket {
  public:
    explicit TakingSocket(kavro::util::EventDispatcher& dispatcher) : Socket(dispatcher, nullptr, 1048576) {
        status = CONNECTED;
    }
    using Socket::takeQueued;
};

// The text a pass has taken still counts while it is framed, before its rest is known: a send in that moment
// cannot take the unsent output past the bound.
TEST(SocketTest, ATextTakenForWritingCountsAsUnsentBeforeItIsFramed) {
    kavro::util::EventDispatcher dispatcher;
    auto socket = std::make_shared<TakingSocket>(dispatcher);
    socket->send(std::string(1000, 'x'));
    ASSERT_EQ(socket->getUnsentBytes(), 1000);
    ASSERT_TRUE(socket->takeQueued());
    EXPECT_EQ(socket->getUnsentBytes(), 1000);
}

TEST(SocketTest, SendMessageLayout) {
    EXPECT_EQ(Socket::buildMessage("ping", nullptr, nullptr), "<msg id=\"ping\"/>");
    const kavro::net::Pairs pairs = {{"time", "5"}, {"gone", std::nullopt}};
    EXPECT_EQ(Socket::buildMessage("ping", &pairs, nullptr), "<msg id=\"ping\" time=\"5\" gone=\"null\"/>");
    const std::optional<std::string> body = "<hero/>\n";
    EXPECT_EQ(Socket::buildMessage("heroload", &pairs, &body),
              "<msg id=\"heroload\" time=\"5\" gone=\"null\"><hero/>\n</msg>");
    EXPECT_EQ(Socket::buildMessage("heroload", &pairs, std::string_view(*body)),
              Socket::buildMessage("heroload", &pairs, &body));
    EXPECT_EQ(Socket::buildMessage("confdataload", nullptr, std::string_view()),
              "<msg id=\"confdataload\"></msg>");
}

}  // namespace
