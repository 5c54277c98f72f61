// End-to-end tests of the logged-in message table: messages that close, messages that are ignored, the score
// step of "confdatasave", the cheater reports and the log copies of client texts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/ServerHarness.h"
#include "support/TestClient.h"

namespace {

using testsupport::attribute;
using testsupport::digest;
using testsupport::msg;
using testsupport::readFile;
using testsupport::TestClient;
using testsupport::waitFor;

// The fixture adds nothing of its own; members such as server, exitStatus and dataDirectory come
// from ServerHarness. GoogleTest builds a new fixture object for each test, so no test can rely on
// members another one has set.
class EndToEndSessionTest : public testsupport::ServerHarness {};

// Each case gets its own account and connection, because the message under test ends the session
// it is sent on.
TEST_F(EndToEndSessionTest, MessagesWithoutWhatTheyNeedCloseTheSession) {
    startServer();
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"herocreate without a child", msg("herocreate")},
        {"herosave without a child", msg("herosave")},
        {"tempdatasave without a child", msg("tempdatasave")},
        {"mapdatasave without a child", msg("mapdatasave")},
        {"confdatasave without a child", msg("confdatasave")},
        {"broadcast without a message", msg("broadcast", {{"level", "3"}, {"language", "en"}})},
        {"broadcast without a level", msg("broadcast", {{"message", "hi"}, {"language", "en"}})},
        {"seslogout", msg("seslogout")},
        {"the framing's invalid message", "<msg id=\"invalid\" error=\"1\"/>"},
    };
    // The counter keeps user and hero names distinct on the one server: the first case plays as
    // user0 with hero Herouser0, the second as user1 with Herouser1.
    int n = 0;
    for (const auto& c : cases) {
        std::string user = "user" + std::to_string(n++);
        auto client = playerWithHero(user, "pw", "Hero" + user);
        client->send(c.text);
        EXPECT_TRUE(client->waitClosed()) << c.what;
        // Nothing may be left to read after the close, so a case that answers first and then
        // closes fails here.
        EXPECT_EQ(client->pendingMessages(), 0u) << c.what;
    }
    // Looked up once after the loop, so it holds as soon as one of the cases has logged the line.
    EXPECT_NE(logText().find("Invalid message (cheater)"), std::string::npos);
}

// All texts go through one session. Each is followed by a ping, and the next message read must be
// the ping's answer: a reply to the ignored text would arrive first and fail the comparison, and a
// closed session would give no answer. No fixed waiting time is needed to show silence.
TEST_F(EndToEndSessionTest, MessagesThatAreIgnoredWhileLoggedIn) {
    startServer();
    auto client = playerWithHero("quinn", "pq", "Quinn");
    // The two userregister entries each carry only one half of a registration, the email or the
    // serial. The usercreate and seslogin entries have all three attributes filled in.
    const std::vector<std::string> ignored = {
        msg("userchangepass"),
        msg("userregister", {{"email", "q@example.org"}}),
        msg("userregister", {{"serial", "ABCDEFGH"}}),
        msg("userresetpass"),
        msg("sesinit"),
        msg("usercreate",
            {{"username", "other"}, {"password", digest("x")}, {"version", testsupport::CLIENT_VERSION}}),
        msg("seslogin", {{"username", "quinn"}, {"password", "x"}, {"version", testsupport::CLIENT_VERSION}}),
        msg("nosuchmessage"),
        "<msg noid=\"1\"/>",
    };
    for (const auto& text : ignored) {
        client->send(text);
        client->send(msg("ping"));
        EXPECT_EQ(client->receive(), "<msg id=\"ping\"/>") << text;
    }
    // Silence alone would not show that nothing happened, so the stored data is checked too:
    // usercreate made no directory for "other", and the registration with only an email stored
    // none.
    EXPECT_FALSE(accountDirectory("other"));
    EXPECT_FALSE(storedAttribute("quinn", "email"));
}

TEST_F(EndToEndSessionTest, StoreRefusalsAreRepliedAndTheSessionStays) {
    startServer();
    auto client = playerWithHero("rita", "pr", "Rita");
    struct Case {
        std::string text;
        std::string reply;
    };
    // The replies are compared as whole strings, so a change to the wording, the attribute order
    // or the echoed username in the server has to be made here as well.
    const std::vector<Case> cases = {
        {msg("herocreate", {}, "<hero name=\"Other\"/>"),
         "<msg id=\"herocreate\" error=\"Hero creation failed due to an existing hero.\"/>"},
        {msg("userregister", {{"email", "rita@example.org"}, {"serial", "WRONG123"}}),
         "<msg id=\"userregister\" username=\"rita\" error=\"Account registration failed due to an invalid "
         "serial "
         "key.\"/>"},
        {msg("mapdataload", {{"mapid", "20200101T000000M000"}}),
         "<msg id=\"mapdataload\" error=\"Requested data file was not found.\"/>"},
    };
    for (const auto& c : cases) {
        client->send(c.text);
        auto reply = client->receive();
        EXPECT_EQ(reply, c.reply) << c.text;
    }
    // The ping's answer must be the very next message, which shows both that the session is still
    // open and that each refusal produced exactly one reply.
    client->send(msg("ping"));
    EXPECT_EQ(client->receive(), "<msg id=\"ping\"/>");
}

TEST_F(EndToEndSessionTest, ScoreOfConfigurationSaveEvenWithoutDataThenClose) {
    startServer();
    auto queen = playerWithHero("sara", "ps", "Sarabi");
    // The crowning has to come before the score, since the score sent as "Invisible creature" can
    // only go to a ruler who already exists.
    queen->send(msg("herocrown", {{"female", "true"}}));
    ASSERT_EQ(attribute(queen->receiveContaining("crier"), "message"),
              "King Quendo is dead. Long live Queen Sarabi!");
    EXPECT_EQ(storedAttribute("sara", "queen"), "Sarabi");

    // The ruler's hidden score is stored under the ruler's name, with a data document and a reply.
    queen->send(
        msg("confdatasave",
            {{"name", "Invisible creature"}, {"value", "1000000000"}, {"female", "true"}, {"level20", "y"}},
            "<conf/>"));
    EXPECT_EQ(queen->receive(), "<msg id=\"confdatasave\"/>");

    // A score without a data document is still added; then the session is closed without a reply.
    auto plain = playerWithHero("tom", "pt", "Tomas");
    // Unlike the queen's message, this one has no child element; that is the only reason the
    // session is closed.
    plain->send(msg("confdatasave", {{"name", "Tomas"}, {"value", "777"}}));
    EXPECT_TRUE(plain->waitClosed());
    EXPECT_EQ(plain->pendingMessages(), 0u);

    // The queen asks for the list because Tomas's session has ended. Her entry must appear as
    // "Sarabi", and the name she sent must not appear at all.
    queen->send(msg("highscorelist"));
    auto list = queen->receive();
    ASSERT_TRUE(list);
    EXPECT_NE(list->find("Sarabi"), std::string::npos) << *list;
    EXPECT_EQ(list->find("Invisible creature"), std::string::npos) << *list;
    EXPECT_NE(list->find("Tomas"), std::string::npos) << *list;
    EXPECT_NE(list->find("777"), std::string::npos) << *list;
    // The same names must be in the file under the data directory, so the scores are shown to be
    // stored and not just held for the reply.
    std::string scores = readFile(dataDirectory / "scores.xml");
    EXPECT_NE(scores.find("Sarabi"), std::string::npos);
    EXPECT_NE(scores.find("Tomas"), std::string::npos);
}

TEST_F(EndToEndSessionTest, CheaterReportsCloseAndDeleteAsConfigured) {
    startServer();
    // "Kill 'em all" off: the hero stays.
    auto spared = playerWithHero("uma", "pu", "Uma");
    // The path is fetched once and used again further down, because the same account logs in a
    // second time to be caught.
    auto directory = accountDirectory("uma");
    ASSERT_TRUE(directory);
    spared->send(msg("herodelete", {{"cheater", "true"}}));
    EXPECT_TRUE(spared->waitClosed());
    EXPECT_EQ(spared->pendingMessages(), 0u);
    EXPECT_TRUE(std::filesystem::exists(*directory / "herodata.xml"));

    // Switched on by the administrator: the hero is deleted.
    auto admin = adminWithHero();
    // The administrator's command travels as the text of an ordinary broadcast, and its result
    // comes back in the error attribute of the reply.
    admin->send(msg("broadcast", {{"message", "/killem"}, {"level", "1"}, {"language", "en"}}));
    EXPECT_EQ(attribute(admin->receive(), "error"), "Kill 'em all is now enabled.");
    // The first report closed the old connection, so the account logs in anew and loads its hero
    // before reporting again.
    auto caught = connect();
    ASSERT_EQ(attribute(login(*caught, "uma", "pu"), "id"), "seslogin");
    caught->send(msg("heroload"));
    ASSERT_EQ(attribute(caught->receive(), "id"), "heroload");
    caught->send(msg("herodelete", {{"cheater", "yes"}}));
    EXPECT_TRUE(caught->waitClosed());
    // Polled, because the client may see the close before the file is gone.
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(*directory / "herodata.xml"); }));
    // Only the hero is removed by herodelete; the account's own file must survive, in contrast to
    // userdelete below, which takes the whole directory.
    EXPECT_TRUE(std::filesystem::exists(*directory / "userdata.xml"));

    // A cheating account deletes itself.
    auto cheat = playerWithHero("vic", "pv", "Victor");
    auto cheatDirectory = accountDirectory("vic");
    ASSERT_TRUE(cheatDirectory);
    cheat->send(msg("userdelete", {{"cheater", "true"}}));
    EXPECT_TRUE(cheat->waitClosed());
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(*cheatDirectory); }));
}

TEST_F(EndToEndSessionTest, MessagesAfterAClosingReplyAreInvalid) {
    startServer({"-debug"});
    ASSERT_EQ(attribute(createAccount("walt", "pw"), "id"), "usercreate");
    auto client = connect();
    sessionStart(*client);
    // A wrong proof and a ping in one write: the ping meets a closing session.
    std::string bytes =
        systest::WireFraming::frame(msg("seslogin", {{"username", "walt"},
                                                     {"password", std::string(40, '0')},
                                                     {"version", testsupport::CLIENT_VERSION}}));
    // Both frames are joined into one buffer so that the ping is already on its way when the login
    // is refused. Waiting for the refusal between two sends would lose the overlap this test is
    // about.
    bytes += systest::WireFraming::frame(msg("ping"));
    ASSERT_TRUE(client->sendRaw(bytes));
    EXPECT_TRUE(client->waitClosed());
    // The line break is part of the search text, so a line reading "Invalid message (cheater)"
    // does not count as a match.
    EXPECT_TRUE(waitFor([this] { return logText().find("Invalid message\n") != std::string::npos; }));
    // The ping got no answer. (The refusal itself may be dropped: the invalid ping closes the session at
    // once, with what is still queued for it.)
    for (auto answer = client->receive(0); answer; answer = client->receive(0))
        EXPECT_EQ(attribute(answer, "id"), "seslogin") << *answer;
}

TEST_F(EndToEndSessionTest, ClientLineBreaksNeverStartALogLine) {
    // At level 2 the received texts are logged; at level 3 the relayed chat is.
    for (bool debug : {true, false}) {
        SCOPED_TRACE(debug ? "level 2" : "level 3");
        // There is no server yet in the first pass. In the second, the old one must report its
        // exit status before it is destroyed, and the status is then set back to NOT_ENDED for the
        // next server. The logs are removed so that the second pass reads only its own lines; the
        // accounts remain, hence a different user for each pass.
        if (server) {
            server->windowClosing();
            ASSERT_TRUE(waitFor([this] { return exitStatus.load() != NOT_ENDED; }));
            server.reset();
            exitStatus = NOT_ENDED;
            std::filesystem::remove_all(dataDirectory / "logs");
            // The debug level is not held by the server object, so it would otherwise carry over
            // from the "-debug" pass into the level 3 pass.
            kavro::util::Debugger::setDebugLevel(kavro::util::Debugger::ERROR);
        }
        startServer(debug ? std::vector<std::string>{"-debug"} : std::vector<std::string>{});
        std::string user = debug ? "xena" : "yuri";
        auto client = playerWithHero(user, "px", debug ? "Forger" : "Faker");
        const std::string forged = "hello\n2030.01.01 10:00:00: Database closed\r\nok";
        client->send(
            msg("broadcast", {{"message", forged}, {"level", "3"}, {"language", "en"}, {"title", "T\nx"}}));
        // Waiting for the relayed message makes sure the server has handled the text before the
        // log is read.
        ASSERT_TRUE(client->receiveContaining("id=\"broadcast\""));
        std::string log = logText();
        // The search begins with a line break: the forged date may appear inside a line, but not
        // at the start of one.
        EXPECT_EQ(log.find("\n2030.01.01"), std::string::npos) << log;
        // Each break must show up as a character reference: "\n" as &#10; and "\r\n" as
        // &#13;&#10;.
        EXPECT_NE(log.find("hello&#10;2030.01.01 10:00:00: Database closed&#13;&#10;ok"), std::string::npos)
            << log;
        if (!debug) {
            // The title is client text as well, so its break in "T\nx" must come out as "T&#10;x".
            EXPECT_NE(log.find("Broadcast (Faker T&#10;x): hello&#10;"), std::string::npos) << log;
        }
    }
}

}  // namespace

namespace {

class EndToEndLifecycleTest : public testsupport::ServerHarness {};

TEST_F(EndToEndLifecycleTest, SecretRepliesAreRedactedInTheSentLog) {
    startServer({"-debug"});
    auto admin = adminWithHero();
    ASSERT_EQ(attribute(createAccount("zoe", "pz"), "id"), "usercreate");
    const std::string serial = storedAttribute("zoe", "serial").value_or("?");
    admin->send(msg("broadcast", {{"message", "/serial zoe"}, {"level", "1"}, {"language", "en"}}));
    auto serialReply = attribute(admin->receive(), "error").value_or("");
    EXPECT_NE(serialReply.find(serial), std::string::npos) << serialReply;
    admin->send(msg("broadcast", {{"message", "/reset zoe"}, {"level", "1"}, {"language", "en"}}));
    auto resetReply = attribute(admin->receive(), "error").value_or("");
    // Guards the subtraction below: with a reply shorter than eight characters, size() - 8 would
    // wrap around and substr would throw.
    ASSERT_GT(resetReply.size(), 8u);
    // The new password is taken from the last eight characters of the reply, so the reply must end
    // with it.
    const std::string password = resetReply.substr(resetReply.size() - 8);
    // Another reply of the same session after them, so both sent lines are written by now.
    admin->send(msg("ping"));
    EXPECT_EQ(admin->receive(), "<msg id=\"ping\"/>");
    ASSERT_TRUE(waitFor([this] { return logText().find("<msg id=\"ping\"/>") != std::string::npos; }));
    std::string log = logText();
    EXPECT_EQ(log.find(serial), std::string::npos);
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_NE(log.find("]\n[redacted]"), std::string::npos) << log;
    // Confirms that the eight characters really are the new password; without this, their absence
    // from the log would prove nothing.
    EXPECT_EQ(storedAttribute("zoe", "password"), digest(password));
}

TEST_F(EndToEndLifecycleTest, PortInUseShowsTheDialogAndItsButtonEndsTheProcess) {
    int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    // With IPV6_V6ONLY off, the socket takes the port for IPv4 as well as IPv6.
    int off = 0;
    ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    // The port in address is still zero, so the system picks a free one; getsockname then reads it
    // back, in network byte order. The holder stays open to the end of the test to keep the port
    // taken.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const int taken = ntohs(address.sin6_port);

    Server::Settings settings;
    settings.dataDirectory = dataDirectory;
    // The callback only records the status, so the test can watch the server end while its own
    // process carries on.
    settings.exit = [this](int status) { exitStatus.store(status); };
    server = std::make_unique<Server>(std::vector<std::string>{"-port", std::to_string(taken)}, settings);
    // The dialog and the exit depend on Qt events, so each poll handles pending events before it
    // checks the condition.
    auto processed = [this](const std::function<bool()>& condition) {
        return waitFor([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    };
    ASSERT_TRUE(processed([this] { return server->getDialog() != nullptr; }));
    EXPECT_TRUE(server->isTerminating());
    EXPECT_NE(logText().find("Listen failed"), std::string::npos);
    // A failed listen alone must not end the process; the exit status appears only after the
    // action below.
    EXPECT_EQ(exitStatus.load(), NOT_ENDED);
    server->actionPerformed("FileMenuExit");
    EXPECT_TRUE(processed([this] { return exitStatus.load() == 0; }));
    ::close(holder);
}

}  // namespace
