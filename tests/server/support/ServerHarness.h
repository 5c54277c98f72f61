// ServerHarness: runs the real Server inside a test process on a loopback port picked by the system, in a
// fresh temporary data folder, with the process exit and the shutdown countdown injected, and offers the
// client-side steps the end-to-end tests repeat (session start, account creation, login with the challenge).
//
// The Server is built and destroyed on the test's main thread (the Qt main thread); the game logic runs on
// its dispatcher thread as in production. Every wait is bounded and polls its condition.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnvironment.h"
#include "Server.h"
#include "TestClient.h"
#include "kavro/net/ServerSocket.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/SecureHash.h"
#include "kavro/xml/XMLNode.h"
#include "kavro/xml/XMLTree.h"

namespace testsupport {

inline constexpr const char* CLIENT_VERSION = "Version 1.06 (140112)";
inline constexpr const char* ADMIN_PASSWORD = "Adm1n-Test-Pass";
inline constexpr const char* ADMIN_EMAIL = "admin@example.org";

// Waits up to waitMs for condition, checking every few milliseconds (by default as long as a client's waits).
inline bool waitFor(const std::function<bool()>& condition, int waitMs = TestClient::DEFAULT_WAIT_MS) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The root element of a message text, or null.
inline kavro::xml::XMLNodePtr parse(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return kavro::xml::XMLTree(*text).getRoot();
}

inline std::optional<std::string> attribute(const std::optional<std::string>& text, const std::string& name) {
    auto root = parse(text);
    if (!root) return std::nullopt;
    return root->getAttribute(name);
}

inline std::string digest(const std::string& password) {
    return kavro::util::SecureHash::createHash(password).value_or("");
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ServerHarness : public ::testing::Test {
  protected:
    void SetUp() override {
        originalDirectory = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "vorlheim-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dataDirectory = pattern;
        environment.set("VORLHEIM_ADMIN_PASSWORD", std::string(ADMIN_PASSWORD));
        environment.set("VORLHEIM_ADMIN_EMAIL", std::string(ADMIN_EMAIL));
        debugLevel = kavro::util::Debugger::getDebugLevel();
        kavro::util::Debugger::setDebugLevel(kavro::util::Debugger::ERROR);
    }

    void TearDown() override {
        if (server && exitStatus.load() == NOT_ENDED) {
            server->windowClosing();
            waitFor([this] { return exitStatus.load() != NOT_ENDED; });
        }
        server.reset();
        kavro::util::Debugger::setDebugLevel(debugLevel);
        environment.restore();
        std::filesystem::current_path(originalDirectory);
        std::error_code ignored;
        std::filesystem::remove_all(dataDirectory, ignored);
    }

    // Starts the server with these options (plus "-port 0") and waits until it is listening: accepting, and
    // the client-count monitor started (the last step of handling the listening socket's CONNECTED), so no
    // start-up thread begins later, in the middle of a test.
    void startServer(std::vector<std::string> options = {}, int32_t shutdownInterval = 60000) {
        options.insert(options.begin(), {"-port", "0"});
        Server::Settings settings;
        settings.dataDirectory = dataDirectory;
        settings.exit = [this](int status) { exitStatus.store(status); };
        settings.shutdownInterval = shutdownInterval;
        settings.random = randomSource;
        server = std::make_unique<Server>(options, settings);
        port = server->getBoundPort();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(waitFor([this] { return server->getServerSocket().isAccepting(); }));
        ASSERT_TRUE(waitFor([this] { return server->getMonitor().isRunning(); }));
    }

    std::unique_ptr<TestClient> connect() {
        auto client = std::make_unique<TestClient>(port);
        EXPECT_TRUE(client->isOpen());
        return client;
    }

    // The next message that is not a relayed chat or announcement (those reach every client at any time).
    static std::optional<std::string> receiveReply(TestClient& client) {
        while (true) {
            auto text = client.receive();
            if (!text || attribute(text, "id") != "broadcast") return text;
        }
    }

    // "sesinit": the session id.
    std::string sessionStart(TestClient& client) {
        client.send(msg("sesinit"));
        auto reply = receiveReply(client);
        EXPECT_EQ(attribute(reply, "id"), "sesinit") << reply.value_or("(nothing)");
        return attribute(reply, "sesid").value_or("");
    }

    // Creates an account on its own connection, which stays logged out; the reply text.
    std::optional<std::string> createAccount(const std::string& user, const std::string& password) {
        auto client = connect();
        sessionStart(*client);
        client->send(msg("usercreate",
                         {{"username", user}, {"password", digest(password)}, {"version", CLIENT_VERSION}}));
        return receiveReply(*client);
    }

    // Logs in on the connection with the challenge proof; the reply text.
    std::optional<std::string> login(TestClient& client, const std::string& user, const std::string& password,
                                     const std::string& version = CLIENT_VERSION) {
        std::string sesid = sessionStart(client);
        auto proof = kavro::util::SecureHash::createHash(digest(password), sesid).value_or("");
        client.send(msg("seslogin", {{"username", user}, {"password", proof}, {"version", version}}));
        return receiveReply(client);
    }

    // A new connection, logged into a new account that has a hero of the given name.
    std::unique_ptr<TestClient> playerWithHero(const std::string& user, const std::string& password,
                                               const std::string& hero) {
        auto created = createAccount(user, password);
        EXPECT_EQ(attribute(created, "id"), "usercreate") << created.value_or("(nothing)");
        auto client = connect();
        auto reply = login(*client, user, password);
        EXPECT_EQ(attribute(reply, "id"), "seslogin") << reply.value_or("(nothing)");
        EXPECT_TRUE(attribute(reply, "userid")) << reply.value_or("(nothing)");
        client->send(
            msg("herocreate", {}, "<hero name=\"" + systest::WireFraming::escape(hero) + "\" level=\"7\"/>"));
        auto created2 = receiveReply(*client);
        EXPECT_EQ(created2, "<msg id=\"herocreate\"/>");
        return client;
    }

    // The administrator logged in, with a hero (chat needs one).
    std::unique_ptr<TestClient> adminWithHero(const std::string& hero = "Overseer") {
        auto client = connect();
        auto reply = login(*client, "admin", ADMIN_PASSWORD);
        EXPECT_EQ(attribute(reply, "id"), "seslogin") << reply.value_or("(nothing)");
        client->send(msg("herocreate", {}, "<hero name=\"" + systest::WireFraming::escape(hero) + "\"/>"));
        EXPECT_EQ(receiveReply(*client), "<msg id=\"herocreate\"/>");
        return client;
    }

    // Everything written to the log files so far.
    std::string logText() const {
        std::string all;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dataDirectory / "logs", error)) {
            all += readFile(entry.path());
        }
        return all;
    }

    // The account directory of a user, found by scanning the data folder's account files.
    std::optional<std::filesystem::path> accountDirectory(const std::string& user) const {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(dataDirectory, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->path().filename() != "userdata.xml") continue;
            auto root = kavro::xml::XMLTree(readFile(it->path())).getRoot();
            if (root && root->getAttribute("username") == user) return it->path().parent_path();
        }
        return std::nullopt;
    }

    std::optional<std::string> storedAttribute(const std::string& user, const std::string& name) const {
        auto directory = accountDirectory(user);
        if (!directory) return std::nullopt;
        auto root = kavro::xml::XMLTree(readFile(*directory / "userdata.xml")).getRoot();
        return root ? root->getAttribute(name) : std::nullopt;
    }

    static constexpr int NOT_ENDED = -1000;

    // The store's random source for the next startServer (empty: the operating system's).
    std::function<double()> randomSource;

    testenv::ScopedEnvironment environment;
    int32_t debugLevel = 0;

    std::filesystem::path originalDirectory;
    std::filesystem::path dataDirectory;
    std::unique_ptr<Server> server;
    std::atomic<int> exitStatus{NOT_ENDED};
    int port = -1;
};

}  // namespace testsupport
