// End-to-end tests: the real server on a loopback port in a fresh data folder, real TCP clients speaking the
// framed protocol, then the files on disk and the log checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kavro/net/ServerSocket.h"
#include "support/ServerHarness.h"
#include "support/TestClient.h"

namespace {

using testsupport::attribute;
using testsupport::digest;
using testsupport::msg;
using testsupport::readFile;
using testsupport::TestClient;
using testsupport::waitFor;

// Runs a live server and checks it from outside: what clients receive, when their connections
// close, and what ends up in the data folder and the log. A test begins with startServer, which
// takes command line options and in some tests a countdown length, then opens clients and makes
// the accounts it needs. Messages wait at a client until they are read, so a test must consume
// relayed chat that it does not care about before it reads the next reply. Where no reply is
// expected, a ping follows, and its answer must be the next message. A refusal that closes the
// connection is checked by waiting for the close and counting what is still pending.
class EndToEndTest : public testsupport::ServerHarness {
  protected:
    // The one message the administrator gets for a command: the reply ("broadcast" with "error") or the
    // relayed text (admin="true").
    struct Answer {
        // Set when the answer has an "error" attribute. Failures arrive this way, and so do
        // results meant for the administrator alone, such as "/mutes: Bobby".
        std::optional<std::string> reply;
        // Set when the answer is a broadcast marked admin="true". Ordinary chat and the town crier
        // leave both fields empty.
        std::optional<std::string> relayed;
    };

    // Sends the text as level 1 chat and takes the next message waiting at the administrator as
    // its answer, without checking that the two belong together. Broadcasts from others must
    // therefore be read off this client first, or an older chat is taken for the answer and later
    // calls are one message behind.
    Answer command(TestClient& admin, const std::string& text) {
        admin.send(msg("broadcast", {{"message", text}, {"level", "1"}, {"language", "en"}}));
        auto answer = admin.receive();
        EXPECT_TRUE(answer) << "no answer to " << text;
        return {attribute(answer, "error"),
                attribute(answer, "admin") == "true" ? attribute(answer, "message") : std::nullopt};
    }

    // Searches the whole log for the given values, and also for the attribute names "password="
    // and "serial=", which catches a logged attribute even if its value is not in the list.
    void expectNoSecretsInLog(const std::vector<std::string>& secrets) {
        std::string log = logText();
        for (const auto& secret : secrets) {
            // Searching for an empty string succeeds at position 0, so an empty entry would be
            // reported as a leak in any log.
            if (secret.empty()) continue;
            EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds the secret " << secret;
        }
        EXPECT_EQ(log.find("password="), std::string::npos);
        EXPECT_EQ(log.find("serial="), std::string::npos);
    }

    // Builds the expected reply around a child element. The body goes in unescaped because it is
    // markup itself.
    static std::string bodyReply(const std::string& id, const std::string& body) {
        return "<msg id=\"" + id + "\">" + body + "</msg>";
    }
};

TEST_F(EndToEndTest, AccountHeroPlayerDataMapsAndHighscoresReachTheDisk) {
    // With "-debug" the text of received messages is logged too, which gives the search for
    // secrets at the end of this test something to find.
    startServer({"-debug"});
    auto created = createAccount("bob", "secret");
    ASSERT_EQ(attribute(created, "id"), "usercreate") << created.value_or("(nothing)");
    EXPECT_EQ(attribute(created, "sesid")->size(), 19u);

    auto client = connect();
    std::string sesid = sessionStart(*client);
    // The proof hashes the password's digest together with the session id of this connection. The
    // client must therefore ask for its session id before it can log in, and a proof made for
    // another session id does not fit.
    auto proof = kavro::util::SecureHash::createHash(digest("secret"), sesid).value_or("");
    client->send(msg("seslogin",
                     {{"username", "bob"}, {"password", proof}, {"version", testsupport::CLIENT_VERSION}}));
    auto loginReply = client->receive();
    ASSERT_EQ(attribute(loginReply, "id"), "seslogin") << loginReply.value_or("(nothing)");
    auto userid = attribute(loginReply, "userid");
    ASSERT_TRUE(userid);
    // Compares the whole reply, so the order of the attributes and the lack of any further one are
    // checked as well.
    EXPECT_EQ(*loginReply, "<msg id=\"seslogin\" userid=\"" + *userid + "\" sucker=\"false\"/>");

    client->send(msg("ping"));
    EXPECT_EQ(client->receive(), "<msg id=\"ping\"/>");

    // Nothing stored yet.
    client->send(msg("heroload"));
    // Loading without a stored hero is no error: the reply holds an empty hero element. Missing
    // configuration data, by contrast, is answered with an error.
    EXPECT_EQ(client->receive(), bodyReply("heroload", "<hero/>\n"));
    client->send(msg("confdataload"));
    EXPECT_EQ(client->receive(), "<msg id=\"confdataload\" error=\"Requested data file was not found.\"/>");

    client->send(msg("herocreate", {}, "<hero name=\"Bobby\" level=\"3\"/>"));
    EXPECT_EQ(client->receive(), "<msg id=\"herocreate\"/>");
    // The refused second creation must leave the first hero in place. The load further down still
    // expects the name "Bobby".
    client->send(msg("herocreate", {}, "<hero name=\"Bobby2\"/>"));
    EXPECT_EQ(attribute(client->receive(), "error"), "Hero creation failed due to an existing hero.");

    client->send(msg("herosave", {}, "<hero name=\"Bobby\" level=\"4\"/>"));
    EXPECT_EQ(client->receive(), "<msg id=\"herosave\"/>");
    // Level 5 is saved without an acknowledgement. A reply to this message would reach the client
    // before the ping's and fail the check below, and the level is looked for again in the loaded
    // hero and in the file.
    client->send(msg("herosave", {{"ignoreack", "yes"}}, "<hero name=\"Bobby\" level=\"5\"/>"));
    client->send(msg("ping"));
    EXPECT_EQ(client->receive(), "<msg id=\"ping\"/>") << "a saved hero with ignoreack gets no reply";

    client->send(msg("tempdatasave", {}, "<temp checksum=\"c0ffee\"/>"));
    EXPECT_EQ(client->receive(), "<msg id=\"tempdatasave\"/>");

    client->send(msg("heroload"));
    auto hero = testsupport::parse(client->receive());
    ASSERT_TRUE(hero);
    ASSERT_TRUE(hero->getChild());
    EXPECT_EQ(hero->getChild()->getAttribute("name"), "Bobby");
    EXPECT_EQ(hero->getChild()->getAttribute("level"), "5");
    // The client sent neither "king" nor "tempdata" with its hero; both are added on loading. The
    // king is "Quendo" as long as nobody has been crowned, and "tempdata" is the checksum from the
    // tempdatasave above.
    EXPECT_EQ(hero->getChild()->getAttribute("king"), "Quendo");
    EXPECT_EQ(hero->getChild()->getAttribute("tempdata"), "c0ffee");

    client->send(msg("confdatasave",
                     {{"name", "Bobby"}, {"value", "1234"}, {"female", "false"}, {"level20", "no"}},
                     "<conf sound=\"on\"><score name=\"Bobby\" value=\"1234\" female=\"false\"/></conf>"));
    EXPECT_EQ(client->receive(), "<msg id=\"confdatasave\"/>");
    client->send(msg("confdataload"));
    auto conf = testsupport::parse(client->receive());
    ASSERT_TRUE(conf && conf->getChild());
    EXPECT_EQ(conf->getChild()->getAttribute("sound"), "on");

    client->send(msg("highscorelist"));
    auto scores = client->receive();
    ASSERT_TRUE(scores);
    // With a start position of 0, rfind can match only at the very beginning, so this tests for a
    // prefix without searching the rest.
    EXPECT_EQ(scores->rfind("<msg id=\"highscorelist\">", 0), 0u) << *scores;
    EXPECT_NE(scores->find("Bobby"), std::string::npos) << *scores;
    EXPECT_NE(scores->find("1234"), std::string::npos) << *scores;

    client->send(msg("mapdatasave", {}, "<map title=\"Cave &amp; Lake\" size=\"9\"/>"));
    EXPECT_EQ(client->receive(), "<msg id=\"mapdatasave\"/>");
    // The reply to mapdatasave does not tell the id of the new map. The folder is fresh, so the
    // single file in it must be this map, and its name without the extension is the id to load it
    // by.
    std::vector<std::filesystem::path> maps;
    for (const auto& entry : std::filesystem::directory_iterator(dataDirectory / "maps"))
        maps.push_back(entry.path());
    ASSERT_EQ(maps.size(), 1u);
    std::string mapid = maps[0].stem().string();
    client->send(msg("mapdataload", {{"mapid", mapid}}));
    auto map = testsupport::parse(client->receive());
    ASSERT_TRUE(map && map->getChild());
    // Sent as "Cave &amp; Lake", the title must have survived storing and loading with its
    // escaping intact, so that one parse gives the plain ampersand.
    EXPECT_EQ(map->getChild()->getAttribute("title"), "Cave & Lake");
    EXPECT_EQ(map->getChild()->getAttribute("file"), mapid + ".vhm");
    EXPECT_FALSE(map->getChild()->getAttribute("userid"));

    // The serial is not in any reply checked here, so it is read from the stored account.
    // Registering sends it back together with the email address.
    auto serial = storedAttribute("bob", "serial");
    ASSERT_TRUE(serial);
    client->send(msg("userregister", {{"email", "bob@example.org"}, {"serial", *serial}}));
    EXPECT_EQ(client->receive(), "<msg id=\"userregister\" username=\"bob\"/>");
    // A password change carries the digest of the new password, not a proof, and the same digest
    // is what the account stores.
    client->send(msg("userchangepass", {{"password", digest("better")}}));
    EXPECT_EQ(client->receive(), "<msg id=\"userchangepass\" username=\"bob\"/>");
    client->send(msg("userresetpass"));
    client->send(msg("ping"));
    EXPECT_EQ(client->receive(), "<msg id=\"ping\"/>") << "userresetpass is accepted and ignored";

    // On disk.
    auto directory = accountDirectory("bob");
    ASSERT_TRUE(directory);
    for (const char* file : {"userdata.xml", "herodata.xml", "confdata.xml", "tempdata.xml"}) {
        EXPECT_TRUE(std::filesystem::exists(*directory / file)) << file;
    }
    EXPECT_EQ(storedAttribute("bob", "email"), "bob@example.org");
    EXPECT_EQ(storedAttribute("bob", "password"), digest("better"));
    // The last save counts: level 5 replaced the 3 it was created with and the 4 saved in between.
    EXPECT_NE(readFile(*directory / "herodata.xml").find("level=\"5\""), std::string::npos);
    EXPECT_NE(readFile(dataDirectory / "scores.xml").find("Bobby"), std::string::npos);
    EXPECT_NE(readFile(maps[0]).find("size=\"9\""), std::string::npos);

    // The new password works on a new connection; the hero is deleted, then the account.
    auto again = connect();
    // The old client is still connected, so this login is answered with "sesexit" in place of
    // "seslogin". The connection is logged in all the same, as the heroload below shows.
    EXPECT_EQ(login(*again, "bob", "better"), "<msg id=\"sesexit\"/>") << "bob was logged in already";
    EXPECT_TRUE(client->waitClosed()) << "the newer login closes the older session";
    again->send(msg("heroload"));
    EXPECT_EQ(attribute(again->receive(), "id"), "heroload");
    again->send(msg("herodelete"));
    EXPECT_EQ(again->receive(), "<msg id=\"herodelete\"/>");
    EXPECT_FALSE(std::filesystem::exists(*directory / "herodata.xml"));
    // Deleting the account is answered by closing the connection, with no message before it. The
    // folder is polled for because the close does not tell whether the files are gone yet.
    again->send(msg("userdelete"));
    EXPECT_TRUE(again->waitClosed());
    EXPECT_FALSE(again->pendingMessages());
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(*directory); }));

    // Covers both stored digests, the proof that went over the wire and the serial, all of which
    // passed through a server logging message texts.
    expectNoSecretsInLog({digest("secret"), digest("better"), proof, *serial});
}

TEST_F(EndToEndTest, RefusedLoginsAreAnsweredThenClosed) {
    startServer();
    ASSERT_EQ(attribute(createAccount("carol", "right"), "id"), "usercreate");
    const std::string versionRefusal =
        "Your client software needs to be updated.\nThis server requires Version 1.06 (140112) or newer.";
    struct Case {
        const char* what;
        std::string password;
        std::string version;
        std::string error;
    };
    // The version is a minimum. "Version 1.05 (130101)" is refused although its password is right,
    // while "Version 1.07 (150101)" gets past the version check and fails on the password instead.
    const std::vector<Case> cases = {
        {"wrong password", "wrong", testsupport::CLIENT_VERSION,
         "User verification failed due to a wrong password."},
        {"old client", "right", "Version 1.05 (130101)", versionRefusal},
        {"newer client is fine but wrong password", "nope", "Version 1.07 (150101)",
         "User verification failed due to a wrong password."},
    };
    for (const auto& c : cases) {
        // A refusal ends the connection, so every case needs a new one.
        auto client = connect();
        auto reply = login(*client, "carol", c.password, c.version);
        EXPECT_EQ(attribute(reply, "id"), "seslogin") << c.what;
        EXPECT_EQ(attribute(reply, "error"), c.error) << c.what;
        EXPECT_TRUE(client->waitClosed()) << c.what;
    }

    // Without a version: the same refusal as an old client.
    auto client = connect();
    std::string sesid = sessionStart(*client);
    auto proof = kavro::util::SecureHash::createHash(digest("right"), sesid).value_or("");
    client->send(msg("seslogin", {{"username", "carol"}, {"password", proof}}));
    EXPECT_EQ(attribute(client->receive(), "error"), versionRefusal);
    EXPECT_TRUE(client->waitClosed());

    // An upper-case proof is not the proof.
    auto upper = connect();
    sesid = sessionStart(*upper);
    proof = kavro::util::SecureHash::createHash(digest("right"), sesid).value_or("");
    // The cast to unsigned char keeps toupper defined, since it does not accept negative values
    // other than EOF.
    for (auto& ch : proof) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    upper->send(msg("seslogin",
                    {{"username", "carol"}, {"password", proof}, {"version", testsupport::CLIENT_VERSION}}));
    EXPECT_EQ(attribute(upper->receive(), "error"), "User verification failed due to a wrong password.");
    EXPECT_TRUE(upper->waitClosed());

    // An old client cannot create an account either.
    auto creator = connect();
    // The version is checked before anything is stored: the name "dan" is free, yet no folder for
    // it may exist afterwards.
    creator->send(
        msg("usercreate", {{"username", "dan"}, {"password", digest("x")}, {"version", "Version 1.0"}}));
    EXPECT_EQ(attribute(creator->receive(), "error"), versionRefusal);
    EXPECT_TRUE(creator->waitClosed());
    EXPECT_FALSE(accountDirectory("dan"));
}

TEST_F(EndToEndTest, LoggedOutSessionsAnswerOnlyTheirThreeMessages) {
    startServer();
    {
        // The three messages are sesinit, seslogin and usercreate. Anything else with an id, here
        // a ping, closes a logged-out session without a reply.
        auto client = connect();
        std::string first = sessionStart(*client);
        EXPECT_EQ(sessionStart(*client), first) << "sesinit twice gives the same session id";
        client->send(msg("ping"));
        EXPECT_TRUE(client->waitClosed()) << "ping before logging in closes";
        EXPECT_EQ(client->pendingMessages(), 0u);
    }
    {
        // An account made on a connection leaves it logged out.
        auto client = connect();
        client->send(msg(
            "usercreate",
            {{"username", "erin"}, {"password", digest("pw")}, {"version", testsupport::CLIENT_VERSION}}));
        EXPECT_EQ(attribute(client->receive(), "id"), "usercreate");
        client->send(msg("ping"));
        EXPECT_TRUE(client->waitClosed());
        EXPECT_EQ(client->pendingMessages(), 0u);
    }
    {
        auto client = connect();
        client->send(msg("seslogin", {{"username", "erin"}}));
        EXPECT_TRUE(client->waitClosed()) << "a login without a password closes without a reply";
        EXPECT_EQ(client->pendingMessages(), 0u);
    }
    {
        // A message without an id is ignored; the session goes on.
        auto client = connect();
        client->send("<msg name=\"x\"/>");
        EXPECT_EQ(sessionStart(*client).size(), 19u);
    }
    {
        auto client = connect();
        // Unlike the silent closes above, a taken name is answered with an error under the same
        // message id, and the connection closes after that.
        client->send(msg(
            "usercreate",
            {{"username", "erin"}, {"password", digest("pw")}, {"version", testsupport::CLIENT_VERSION}}));
        auto reply = client->receive();
        EXPECT_EQ(attribute(reply, "id"), "usercreate");
        EXPECT_TRUE(attribute(reply, "error")) << "an existing name is refused: " << reply.value_or("");
        EXPECT_TRUE(client->waitClosed());
    }
}

TEST_F(EndToEndTest, SecondLoginSupersedesTheFirst) {
    startServer();
    ASSERT_EQ(attribute(createAccount("fred", "pw"), "id"), "usercreate");
    auto first = connect();
    ASSERT_EQ(attribute(login(*first, "fred", "pw"), "id"), "seslogin");
    auto second = connect();
    EXPECT_EQ(login(*second, "fred", "pw"), "<msg id=\"sesexit\"/>");
    EXPECT_TRUE(first->waitClosed());
    second->send(msg("ping"));
    EXPECT_EQ(second->receive(), "<msg id=\"ping\"/>") << "the newcomer stays logged in";

    // Logging in on a connection older than the account's other session: the most recently connected
    // session stays, so the one logging in is closed and its "sesexit" never arrives.
    ASSERT_EQ(attribute(createAccount("gail", "pg"), "id"), "usercreate");
    auto older = connect();
    sessionStart(*older);
    auto newer = connect();
    ASSERT_EQ(attribute(login(*newer, "gail", "pg"), "id"), "seslogin");
    // No reply comes at all, because the session logging in is the one that gets closed. Compare
    // the case above, where the newcomer had the later connection and did receive "sesexit".
    EXPECT_EQ(login(*older, "gail", "pg"), std::nullopt);
    EXPECT_TRUE(older->waitClosed());
    EXPECT_EQ(older->pendingMessages(), 0u);
    newer->send(msg("ping"));
    EXPECT_EQ(newer->receive(), "<msg id=\"ping\"/>") << "the later connection stays logged in";
    EXPECT_EQ(server->getSessionCount(std::string("gail")), 1);

    // A session that is closing no longer counts: logging out and at once in again on a connection made
    // before is a plain login, not a second session of the account.
    auto again = connect();
    // The session id is fetched and the proof computed before the logout, so that the login can be
    // sent right behind it, while the old session may still be closing.
    std::string sesid = sessionStart(*again);
    auto proof = kavro::util::SecureHash::createHash(digest("pg"), sesid).value_or("");
    newer->send(msg("seslogout"));
    again->send(msg("seslogin",
                    {{"username", "gail"}, {"password", proof}, {"version", testsupport::CLIENT_VERSION}}));
    auto relogin = receiveReply(*again);
    EXPECT_EQ(attribute(relogin, "id"), "seslogin") << relogin.value_or("(nothing)");
    EXPECT_TRUE(attribute(relogin, "userid"));
    EXPECT_TRUE(newer->waitClosed());
    again->send(msg("ping"));
    EXPECT_EQ(again->receive(), "<msg id=\"ping\"/>");
}

TEST_F(EndToEndTest, ChatIsRelayedToEveryClientWithFiltersAndMutes) {
    startServer();
    auto admin = adminWithHero("Overseer");
    auto alice = playerWithHero("alice", "pa", "Alicia");
    auto bob = playerWithHero("bob", "pb", "Bobby");
    auto stranger = connect();  // not logged in: still receives the relayed chat
    sessionStart(*stranger);

    // Holds the characters that need escaping in an attribute, plus UTF-8 letters beyond ASCII.
    // The escape \xA9 ends before the "t" because that is not a hexadecimal digit.
    const std::string text = "Hi \"all\" & <you> = \xC3\xA9t\xC3\xA9";
    alice->send(msg("broadcast", {{"message", text}, {"level", "5"}, {"language", "en"}, {"title", "Sir"}}));
    // The source is the hero's name, not the account's. The declared level is not passed on, and a
    // title appears only if the sender gave one, as the later chat from Bobby shows.
    const std::string relayed = "<msg id=\"broadcast\" admin=\"false\" source=\"Alicia\" message=\"" +
                                systest::WireFraming::escape(text) + "\" language=\"en\" title=\"Sir\"/>";
    for (TestClient* client : {alice.get(), bob.get(), admin.get(), stranger.get()}) {
        EXPECT_EQ(client->receiveContaining("id=\"broadcast\""), relayed);
    }

    bob->send(msg("broadcast", {{"message", "low"}, {"level", "0"}, {"language", "en"}}));
    EXPECT_EQ(attribute(bob->receive(), "error"),
              "Your messages are blocked until you have reached level 1.");
    // A level that is not a number is treated like one that is too low and the session goes on. A
    // missing level, near the end of this test, closes it.
    bob->send(msg("broadcast", {{"message", "abc"}, {"level", "abc"}, {"language", "en"}}));
    EXPECT_EQ(attribute(bob->receive(), "error"),
              "Your messages are blocked until you have reached level 1.");

    EXPECT_EQ(command(*admin, "/mute Bobby").relayed, "Bobby is hit by a kiss of muting.");
    EXPECT_EQ(storedAttribute("bob", "muted"), "true");
    bob->send(msg("broadcast", {{"message", "let me talk"}, {"level", "20"}, {"language", "en"}}));
    // Bob's queue also holds the announcement of his own muting, which goes to everyone, so the
    // refusal has to be picked out by its error attribute.
    EXPECT_EQ(attribute(bob->receiveContaining("error="), "error"),
              "Your messages are blocked until you are unmuted by the admin.");
    EXPECT_EQ(command(*admin, "/mutes").reply, "/mutes: Bobby");
    EXPECT_EQ(command(*admin, "/mute Alicia").relayed, "Alicia is hit by a kiss of muting.");
    // Alicia was muted after Bobby but is listed first, so the list does not follow the order of
    // muting.
    EXPECT_EQ(command(*admin, "/mutes").reply, "/mutes: Alicia, Bobby") << "in the order of the accounts";
    EXPECT_EQ(command(*admin, "/unmute Alicia").relayed, "Alicia is no longer muted.");
    EXPECT_EQ(command(*admin, "/unmute Bobby").relayed, "Bobby is no longer muted.");
    EXPECT_EQ(command(*admin, "/mutes").reply, "/mutes:");
    bob->send(msg("broadcast", {{"message", "thanks"}, {"level", "2"}, {"language", "de"}}));
    EXPECT_EQ(alice->receiveContaining("thanks"),
              "<msg id=\"broadcast\" admin=\"false\" source=\"Bobby\" message=\"thanks\" language=\"de\"/>");

    // The administrator is relayed as such, whatever level it declares.
    admin->send(msg("broadcast", {{"message", "Order!"}, {"level", "-3"}, {"language", "en"}}));
    EXPECT_EQ(
        alice->receiveContaining("Order!"),
        "<msg id=\"broadcast\" admin=\"true\" source=\"Overseer\" message=\"Order!\" language=\"en\"/>");
    // Takes the administrator's own copy of the chat, and "thanks" before it, off the queue.
    // Otherwise the next command would read one of them as its answer.
    ASSERT_TRUE(admin->receiveContaining("Order!"));

    // The new filter is told to everyone in the administrator's name, then holds for everyone else.
    EXPECT_EQ(command(*admin, "/filter 5").relayed, "Chat filter has been set to level 5.");
    EXPECT_EQ(
        alice->receiveContaining("Chat filter"),
        "<msg id=\"broadcast\" admin=\"true\" source=\"Overseer\" message=\"Chat filter has been set to "
        "level 5.\" language=\"en\"/>");
    // The filter level itself is allowed: with the filter at 5, level 4 is refused and level 5 is
    // relayed.
    bob->send(msg("broadcast", {{"message", "four"}, {"level", "4"}, {"language", "en"}}));
    EXPECT_EQ(attribute(bob->receiveContaining("error="), "error"),
              "Your messages are blocked until you have reached level 5.");
    bob->send(msg("broadcast", {{"message", "five"}, {"level", "5"}, {"language", "en"}}));
    EXPECT_EQ(attribute(alice->receiveContaining("five"), "message"), "five");
    ASSERT_TRUE(admin->receiveContaining("five"));
    EXPECT_EQ(command(*admin, "/filter 1").relayed, "Chat filter has been set to level 1.");

    // At the default level each relayed chat is logged with its sender and escaped text, the title after the
    // hero name when one was given.
    std::string log = logText();
    EXPECT_NE(log.find("Broadcast (Alicia Sir): " + systest::WireFraming::escape(text) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Broadcast (Bobby): thanks\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Broadcast (Overseer): Chat filter has been set to level 5.\n"), std::string::npos);
    EXPECT_EQ(log.find("four"), std::string::npos) << "refused chat is not logged";

    // Crowning announces the new king through the town crier, to everyone, the sender included.
    bob->send(msg("herocrown", {{"female", "false"}}));
    // "Quendo" is the king before anyone is crowned. The message has neither an admin nor a
    // language attribute, which sets it apart from relayed chat.
    const std::string crier =
        "<msg id=\"broadcast\" crier=\"true\" source=\"Town crier\" message=\"King Quendo is dead. Long live "
        "King "
        "Bobby!\"/>";
    EXPECT_EQ(bob->receiveContaining("crier"), crier);
    EXPECT_EQ(stranger->receiveContaining("crier"), crier);
    EXPECT_EQ(storedAttribute("bob", "king"), "Bobby");
    EXPECT_EQ(admin->receiveContaining("crier"), crier);
    // King and queen share one throne: crowning a queen ends the king's reign, and the crier names
    // both in a single message.
    alice->send(msg("herocrown", {{"female", "true"}}));
    EXPECT_EQ(attribute(admin->receiveContaining("crier"), "message"),
              "King Bobby is dead. Long live Queen Alicia!");
    // Reads past the earlier announcements in Alicia's queue, so that any crier message found by
    // the loop below must come from the second crowning.
    ASSERT_TRUE(alice->receiveContaining("Long live Queen Alicia!"));
    // The reigning queen crowned again: the ruler did not change, so the crier keeps quiet.
    alice->send(msg("herocrown", {{"female", "true"}}));
    alice->send(msg("ping"));
    // Anything other than the ping's answer may come first as long as it is not from the crier. If
    // nothing arrives, the empty value differs from the expected text, the body runs and its
    // assertion ends the test.
    for (auto next = alice->receive(); next != "<msg id=\"ping\"/>"; next = alice->receive()) {
        ASSERT_TRUE(next) << "no ping after the crowning";
        EXPECT_EQ(next->find("crier"), std::string::npos) << *next;
    }
    // Another queen after the queen.
    admin->send(msg("herocrown", {{"female", "true"}}));
    EXPECT_EQ(attribute(alice->receiveContaining("crier"), "message"),
              "Queen Alicia is dead. Long live Queen Overseer!");
    EXPECT_EQ(storedAttribute("admin", "queen"), "Overseer");
    bob->send(msg("herocrown", {{"female", "false"}}));
    EXPECT_EQ(attribute(alice->receiveContaining("crier"), "message"),
              "Queen Overseer is dead. Long live King Bobby!");

    // Without a hero nobody hears you; without a level the session is closed.
    ASSERT_EQ(attribute(createAccount("mute", "pm"), "id"), "usercreate");
    auto heroless = connect();
    ASSERT_EQ(attribute(login(*heroless, "mute", "pm"), "id"), "seslogin");
    // Chat from an account without a hero is dropped silently. The sender gets neither an error
    // nor its own copy, so the ping's answer is the first message to arrive.
    heroless->send(msg("broadcast", {{"message", "anyone?"}, {"level", "9"}, {"language", "en"}}));
    heroless->send(msg("ping"));
    EXPECT_EQ(heroless->receive(), "<msg id=\"ping\"/>");
    heroless->send(msg("broadcast", {{"message", "no level"}, {"language", "en"}}));
    EXPECT_TRUE(heroless->waitClosed());
    alice->send(msg("ping"));
    EXPECT_EQ(alice->receiveContaining("ping"), "<msg id=\"ping\"/>");
}

TEST_F(EndToEndTest, NonAdministratorShutdownIsPlainChat) {
    startServer();
    auto bob = playerWithHero("bob", "pb", "Bobby");
    auto other = playerWithHero("Admin", "pa", "Pretender");  // not "admin": names are case-sensitive
    // Both texts would act if the server took this account for the administrator. "/kick Bobby"
    // would close Bob's connection, which the ping at the end shows to be still open.
    for (const char* text : {"/shutdown", "/kick Bobby"}) {
        other->send(msg("broadcast", {{"message", text}, {"level", "1"}, {"language", "en"}}));
        EXPECT_EQ(bob->receiveContaining(text),
                  "<msg id=\"broadcast\" admin=\"false\" source=\"Pretender\" message=\"" +
                      std::string(text) + "\" language=\"en\"/>");
    }
    EXPECT_FALSE(server->isShuttingDown());
    bob->send(msg("ping"));
    EXPECT_EQ(bob->receiveContaining("ping"), "<msg id=\"ping\"/>");
}

TEST_F(EndToEndTest, AdministratorCommands) {
    startServer();
    auto admin = adminWithHero("Overseer");
    auto alice = playerWithHero("alice", "pa", "Alicia");
    auto carol = playerWithHero("carol", "pc", "Carla");
    auto erin = playerWithHero("erin", "pe", "Erina");
    // The targets differ on purpose. Alicia stays online, Carla is offline with a stored hero,
    // Erina is offline and loses her hero file below, and dave has no hero at all. Waiting for the
    // closes ensures that "/kick Erina" finds no session.
    carol->send(msg("seslogout"));
    erin->send(msg("seslogout"));
    ASSERT_TRUE(carol->waitClosed());
    ASSERT_TRUE(erin->waitClosed());
    ASSERT_EQ(attribute(createAccount("dave", "pd"), "id"), "usercreate");
    const std::string aliceID = storedAttribute("alice", "userid").value_or("?");
    const std::string daveID = storedAttribute("dave", "userid").value_or("?");
    const std::string adminID = storedAttribute("admin", "userid").value_or("?");
    const std::string aliceSerial = storedAttribute("alice", "serial").value_or("?");

    struct Case {
        std::string command;
        std::optional<std::string> reply;
        std::optional<std::string> relayed;
    };
    const std::string none;
    // The cases share one server and run in order. "/sucker" stays on for a login further down,
    // "/killem" is switched back off, and the bans come last because they delete accounts that
    // earlier cases look up. Filter levels run from 1 to 20. A trailing space matters: "/filter "
    // lacks its level, while "/filter" is not recognized. The administrator's text must parse as
    // markup, so "Tom & Jerry" is refused and "Tom &amp; Jerry" goes out with its "&amp;" intact.
    const std::vector<Case> cases = {
        {"/filter 5", std::nullopt, "Chat filter has been set to level 5."},
        {"/filter 0", "/filter fails due to an invalid level.", std::nullopt},
        {"/filter 21", "/filter fails due to an invalid level.", std::nullopt},
        {"/filter x", "/filter fails due to an invalid level.", std::nullopt},
        {"/filter ", "/filter fails due to a missing level.", std::nullopt},
        {"/filter  5", "/filter fails due to a missing level.", std::nullopt},
        {"/filter", "/filter is not recognized by the server.", std::nullopt},
        {"/filter 1", std::nullopt, "Chat filter has been set to level 1."},
        {"/whois Alicia", "Alicia = alice [" + aliceID + "]", std::nullopt},
        {"/whois " + aliceID, aliceID + " = alice [Alicia]", std::nullopt},
        {"/whois " + daveID, "/whois " + daveID + " fails due to missing user data.", std::nullopt},
        {"/whois ", "/whois  fails due to missing user data.", std::nullopt},
        {"/email alice", "alice = Unregistered [" + aliceID + "]", std::nullopt},
        {"/email admin", "admin = " + std::string(testsupport::ADMIN_EMAIL) + " [" + adminID + "]",
         std::nullopt},
        {"/email nobody", "/email nobody fails due to missing user data.", std::nullopt},
        {"/serial alice", "alice = " + aliceSerial + " [" + aliceID + "]", std::nullopt},
        {"/reset nobody", "/reset nobody fails due to missing user data.", std::nullopt},
        {"/kick Overseer", "/kick Overseer fails due to missing user data.", std::nullopt},
        {"/kick Nobody", "/kick Nobody fails due to missing user data.", std::nullopt},
        {"/kick Erina", "/kick Erina fails due to a missing session.", std::nullopt},
        // Erina's hero file is gone from the disk, so the store refuses the deletion: nothing tells.
        {"/kill Erina", std::nullopt, "Erina is struck by a bolt of lightning."},
        {"/kill Overseer", "/kill Overseer fails due to missing user data.", std::nullopt},
        {"/mute Overseer", "/mute Overseer fails due to missing user data.", std::nullopt},
        {"/ban Overseer", "/ban Overseer fails due to missing user data.", std::nullopt},
        {"/ban " + adminID, "/ban " + adminID + " fails due to missing user data.", std::nullopt},
        {"/kill Carla", std::nullopt, "Carla is struck by a bolt of lightning."},
        {"/kill Alicia", std::nullopt, "Alicia is struck by a bolt of lightning."},
        {"/decay 30", "/decay 30 removed 0 accounts.", std::nullopt},
        {"/decay x", "/decay x fails due to invalid parameter.", std::nullopt},
        {"/decay ", "/decay  fails due to invalid parameter.", std::nullopt},
        {"/mutes", "/mutes:", std::nullopt},
        {"/sucker", "SUCKER tax is now enabled.", std::nullopt},
        {"/killem", "Kill 'em all is now enabled.", std::nullopt},
        {"/killem", "Kill 'em all is now disabled.", std::nullopt},
        {"/unknown thing", "/unknown thing is not recognized by the server.", std::nullopt},
        {"/shutdown now", "/shutdown now is not recognized by the server.", std::nullopt},
        {"Tom & Jerry", "Server was unable to parse the message.", std::nullopt},
        {"Tom &amp; Jerry", std::nullopt, "Tom &amp; Jerry"},
        {"/ban Erina", std::nullopt, "Erina is hit by a club of banning."},
        {"/ban " + daveID, std::nullopt, "An unknown vorl is hit by a club of banning."},
    };
    // Looked up before the commands run, because a banned account can no longer be found by name.
    // The kept paths allow checking the disk afterwards.
    auto erinDirectory = accountDirectory("erin");
    auto carolDirectory = accountDirectory("carol");
    auto aliceDirectory = accountDirectory("alice");
    ASSERT_TRUE(erinDirectory);
    // Removed behind the server's back. The server still knows the name "Erina", so commands on
    // her find a target while the deletion itself has no file to work on.
    std::filesystem::remove(*erinDirectory / "herodata.xml");
    for (const auto& c : cases) {
        Answer answer = command(*admin, c.command);
        EXPECT_EQ(answer.reply, c.reply) << c.command;
        EXPECT_EQ(answer.relayed, c.relayed) << c.command;
    }
    EXPECT_TRUE(server->isSuckerEnabled());
    EXPECT_FALSE(server->isKillemEnabled());
    EXPECT_EQ(server->getLevel(), 1);
    // The offline hero is gone, the online one is not.
    ASSERT_TRUE(carolDirectory && aliceDirectory && erinDirectory);
    // "/kill" is announced in the same words for both heroes, so only the files show the
    // difference between Carla, who was logged out, and Alicia, who was playing.
    EXPECT_FALSE(std::filesystem::exists(*carolDirectory / "herodata.xml"));
    EXPECT_TRUE(std::filesystem::exists(*aliceDirectory / "herodata.xml"));
    EXPECT_FALSE(std::filesystem::exists(*erinDirectory)) << "a ban deletes the account";
    EXPECT_FALSE(accountDirectory("dave"));
    // Other clients heard the relayed texts.
    EXPECT_EQ(attribute(alice->receiveContaining("club of banning"), "message"),
              "Erina is hit by a club of banning.");

    // "/reset": a fresh password, told to the administrator only; the account logs in with it.
    ASSERT_EQ(attribute(createAccount("gina", "old"), "id"), "usercreate");
    // The new password is in the reply, so it can be cut out behind the fixed prefix and used for
    // a real login.
    auto reset = command(*admin, "/reset gina").reply.value_or("");
    const std::string prefix = "/reset gina completed succesfully. New password: ";
    ASSERT_EQ(reset.rfind(prefix, 0), 0u) << reset;
    std::string password = reset.substr(prefix.size());
    EXPECT_EQ(password.size(), 8u);
    auto gina = connect();
    auto ginaLogin = login(*gina, "gina", password);
    EXPECT_EQ(attribute(ginaLogin, "id"), "seslogin");
    EXPECT_EQ(attribute(ginaLogin, "sucker"), "true") << "the SUCKER tax reaches the next login";
    EXPECT_EQ(command(*admin, "/sucker").reply, "SUCKER tax is now disabled.");

    // "/kick": the target is closed and the others hear it; the target itself never gets the text.
    EXPECT_EQ(command(*admin, "/kick Alicia").relayed, "Alicia is hit by a boot of kicking.");
    EXPECT_TRUE(alice->waitClosed());
    EXPECT_EQ(attribute(gina->receiveContaining("boot of kicking"), "message"),
              "Alicia is hit by a boot of kicking.");
    // With a wait of 0 this reads what had already arrived at Alicia's client and stops at the
    // first empty result.
    for (auto before = alice->receive(0); before; before = alice->receive(0))
        EXPECT_EQ(before->find("boot of kicking"), std::string::npos) << *before;

    // Store refusals of "/kill" and "/ban" are ignored, not reported.
    EXPECT_EQ(logText().find("Hero deletion failed"), std::string::npos);

    // The serial and the new password never reach the log.
    expectNoSecretsInLog({aliceSerial, password, digest(password), digest(testsupport::ADMIN_PASSWORD)});
}

TEST_F(EndToEndTest, BanningTheKingAnnouncesTheHeirBeforeTheBan) {
    startServer();
    auto admin = adminWithHero("Overseer");
    auto king = playerWithHero("henry", "ph", "Henry");
    auto listener = playerWithHero("ivy", "pi", "Ivy");
    king->send(msg("herocrown", {{"female", "false"}}));
    ASSERT_EQ(attribute(listener->receiveContaining("crier"), "message"),
              "King Quendo is dead. Long live King Henry!");
    const std::string id = storedAttribute("henry", "userid").value_or("?");
    // The ban of a reigning king sends the administrator two broadcasts. The single read here gets
    // the crier's, which is not marked admin="true", so no relayed text is found.
    EXPECT_EQ(command(*admin, "/ban " + id).relayed, std::nullopt) << "the crier comes first";
    auto first = listener->receiveContaining("id=\"broadcast\"");
    auto second = listener->receiveContaining("id=\"broadcast\"");
    EXPECT_EQ(attribute(first, "message"), "King Henry is dead. Long live King Quendo!");
    // Henry has a hero, yet the text does not name him, because the ban was given by user id.
    // "/ban Erina" in the test above does name its target.
    EXPECT_EQ(attribute(second, "message"), "An unknown vorl is hit by a club of banning.");
    EXPECT_TRUE(king->waitClosed());

    // A reigning player who deletes the account is announced dead as well.
    listener->send(msg("herocrown", {{"female", "false"}}));
    // The administrator still has older announcements waiting. "King Ivy!" with the exclamation
    // mark occurs only in the crowning, and "King Ivy is dead" only in the message after the
    // deletion.
    EXPECT_EQ(attribute(admin->receiveContaining("King Ivy!"), "message"),
              "King Quendo is dead. Long live King Ivy!");
    listener->send(msg("userdelete"));
    EXPECT_TRUE(listener->waitClosed());
    EXPECT_EQ(attribute(admin->receiveContaining("King Ivy is dead"), "message"),
              "King Ivy is dead. Long live King Quendo!");
}

TEST_F(EndToEndTest, MalformedAndOversizedMessagesCloseTheConnection) {
    startServer({"-debug"});
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The first two cases break the framing itself, whose chunk headers must lie between 1 and
    // 127; '\x80' is 128. They are built with std::string(1, ...) because a literal starting with
    // a zero byte would be read as empty. The other two are framed correctly, but one has the
    // wrong root element and the other lacks the space between two attributes.
    const std::vector<Case> cases = {
        {"chunk header 0", std::string(1, '\0') + "abc"},
        {"chunk header above 127", std::string(1, '\x80') + "abc"},
        {"not a message", systest::WireFraming::frame("<note id=\"sesinit\"/>")},
        {"unparsable message", systest::WireFraming::frame("<msg id=\"sesinit\"x=\"1\"/>")},
    };
    for (const auto& c : cases) {
        auto client = connect();
        ASSERT_TRUE(client->sendRaw(c.bytes)) << c.what;
        EXPECT_TRUE(client->waitClosed()) << c.what;
        EXPECT_EQ(client->pendingMessages(), 0u) << c.what;
    }
    // One character more than the limit of 1048576 escaped characters.
    auto client = connect();
    // The padding alone has 1048576 characters and the markup around it adds 26, so the whole text
    // is 1048602 long.
    std::string text = "<msg id=\"sesinit\" pad=\"" + std::string(1048576, 'a') + "\"/>";
    ASSERT_TRUE(client->send(text));
    EXPECT_TRUE(client->waitClosed(60000));
    EXPECT_EQ(client->pendingMessages(), 0u);

    std::string log = logText();
    EXPECT_NE(log.find("Invalid message (cheater)"), std::string::npos);
    // The line break keeps this search from being satisfied by the "(cheater)" line, so both kinds
    // of entry must be there.
    EXPECT_NE(log.find("Invalid message\n"), std::string::npos);
    EXPECT_NE(log.find("[unreadable message]"), std::string::npos);
    // The server is still serving.
    auto after = connect();
    // Uses a new connection, as the ones above are closed. A session id of the usual length shows
    // that the bad input harmed only its own sessions.
    EXPECT_EQ(sessionStart(*after).size(), 19u);
}

TEST_F(EndToEndTest, ShutdownCommandCountsDownThenClosesEverything) {
    // The second argument sets the real length of the countdown, so that the test ends soon. The
    // announced text says 60 seconds regardless.
    startServer({"-debug"}, 1500);
    auto admin = adminWithHero("Overseer");
    auto bob = playerWithHero("bob", "pb", "Bobby");
    auto bobSerial = storedAttribute("bob", "serial").value_or("?");
    // Sends the serial through a server that logs message texts, so its absence from the log at
    // the end means something.
    bob->send(msg("userregister", {{"email", "bob@example.org"}, {"serial", bobSerial}}));
    EXPECT_EQ(bob->receive(), "<msg id=\"userregister\" username=\"bob\"/>");

    EXPECT_EQ(command(*admin, "/shutdown").relayed, "Server is shutting down in 60 seconds.");
    EXPECT_EQ(attribute(bob->receiveContaining("shutting down"), "message"),
              "Server is shutting down in 60 seconds.");
    EXPECT_TRUE(server->isShuttingDown());
    // A second command during the countdown is refused as a reply to the administrator and is not
    // announced to the others.
    EXPECT_EQ(command(*admin, "/shutdown").reply, "Server is already shutting down.");

    EXPECT_TRUE(admin->waitClosed());
    EXPECT_TRUE(bob->waitClosed());
    // The exit status is set from outside this thread once the server has ended. The log is read
    // after that, when its last lines have been written.
    ASSERT_TRUE(waitFor([this] { return exitStatus.load() != NOT_ENDED; }));
    EXPECT_EQ(exitStatus.load(), 0);
    EXPECT_TRUE(server->isTerminating());
    EXPECT_EQ(server->getSessions(), 0);

    std::string log = logText();
    // Compares the last disconnect with the first closing of the database, so no client may leave
    // after the store is closed.
    size_t disconnected = log.rfind("Client disconnected [");
    size_t closed = log.find("Database closed");
    ASSERT_NE(disconnected, std::string::npos);
    ASSERT_NE(closed, std::string::npos);
    EXPECT_LT(disconnected, closed);
    const std::string last = "Database closed\n";
    // Both searches above succeeded, so the log is longer than this line and the subtraction
    // cannot wrap around.
    EXPECT_EQ(log.compare(log.size() - last.size(), last.size(), last), 0)
        << "the store's log is closed last";
    EXPECT_NE(log.find("Client connected [127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("Message received [127.0.0.1:"), std::string::npos);
    // In the logged login the version follows directly after the user name, which shows that the
    // password attribute between them was left out.
    EXPECT_NE(log.find("<msg id=\"seslogin\" username=\"bob\" version=\""), std::string::npos)
        << "received logins are logged without their proof";
    EXPECT_NE(log.find("Message sent [127.0.0.1:"), std::string::npos);
    expectNoSecretsInLog({digest("pb"), digest(testsupport::ADMIN_PASSWORD), bobSerial});
}

// Clients are still accepted and served during the countdown: a newcomer creates an account, logs in, makes a
// hero and chats. (The countdown outlasts the test; the window's close box ends the server.)
TEST_F(EndToEndTest, ClientsConnectingDuringTheShutdownCountdownAreServed) {
    startServer({}, 600000);
    auto admin = adminWithHero("Overseer");
    EXPECT_EQ(command(*admin, "/shutdown").relayed, "Server is shutting down in 60 seconds.");
    ASSERT_TRUE(server->isShuttingDown());
    auto newcomer = playerWithHero("nina", "pn", "Nina");
    newcomer->send(msg("ping"));
    EXPECT_EQ(receiveReply(*newcomer), "<msg id=\"ping\"/>");
    newcomer->send(msg("broadcast", {{"message", "just in time"}, {"level", "7"}, {"language", "en"}}));
    EXPECT_EQ(attribute(admin->receiveContaining("just in time"), "source"), "Nina");
    // Counts the administrator and Nina, so the countdown has not closed anyone yet.
    EXPECT_EQ(server->getSessions(), 2);
    EXPECT_TRUE(server->isShuttingDown());
    EXPECT_FALSE(server->isTerminating());
}

TEST_F(EndToEndTest, ExitWhileListeningClosesEveryClientWithoutAMessage) {
    startServer({"-debug"});
    auto first = connect();
    auto second = connect();
    sessionStart(*first);
    sessionStart(*second);
    // Ends the server directly, without the announcement and countdown that "/shutdown" brings.
    server->windowClosing();
    EXPECT_TRUE(first->waitClosed());
    EXPECT_TRUE(second->waitClosed());
    // The replies to sesinit have been read already, so a sum of 0 means that neither client was
    // sent anything before its close.
    EXPECT_EQ(first->pendingMessages() + second->pendingMessages(), 0u);
    ASSERT_TRUE(waitFor([this] { return exitStatus.load() != NOT_ENDED; }));
    EXPECT_EQ(exitStatus.load(), 0);
    std::string log = logText();
    EXPECT_NE(log.find("Client disconnected ["), std::string::npos);
    EXPECT_NE(log.find("Database closed"), std::string::npos);
}

TEST_F(EndToEndTest, SessionLimitHoldsNewClientsUntilOneLeaves) {
    startServer({"-max", "2"});
    // Held by a pointer of its own so that it can be destroyed in the middle of the test, which
    // ends its connection.
    auto first = std::make_unique<TestClient>(port);
    auto second = connect();
    sessionStart(*first);
    sessionStart(*second);
    ASSERT_TRUE(waitFor([this] { return server->getSessions() == 2; }));
    auto third = connect();
    third->send(msg("sesinit"));
    // Connecting and sending succeed even though the server has not accepted the client: the
    // system completes the connection in the backlog and keeps the bytes until they are read.
    EXPECT_TRUE(third->quietFor(400)) << "a third client waits while two sessions exist";
    EXPECT_EQ(server->getSessions(), 2);
    first.reset();
    // This answers the sesinit sent before the wait; nothing was lost and nothing had to be sent
    // again.
    auto reply = third->receive();
    EXPECT_EQ(attribute(reply, "id"), "sesinit") << "it is let in once a client leaves";
    EXPECT_TRUE(waitFor([this] { return server->getSessions() == 2; }));
}

TEST_F(EndToEndTest, FailedAcceptDoesNotStopAccepting) {
    startServer();
    // The monitor plays no part here; stopped, it cannot trip over the missing descriptors below. It has
    // started (startServer waits for it), so it does not start again while the descriptors are used up: no
    // thread may start then, since the sanitizers' runtime needs a descriptor to check a new thread.
    server->getMonitor().stop();
    ASSERT_FALSE(server->getMonitor().isRunning());
    // Leave this process exactly one free descriptor, which the client takes: the server's accept then
    // fails for want of descriptors while the connection waits in the backlog.
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // open returns the lowest free descriptor, so all numbers below it are in use. The limit is
    // one above the highest number allowed: if spare is 12, a limit of 13 permits 0 to 12, and
    // closing 12 frees exactly one.
    int spare = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(spare, 0);
    rlimit tight = original;
    // Changes only the soft limit. The hard limit stays, so the original value can be set again
    // below.
    tight.rlim_cur = static_cast<rlim_t>(spare) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    ::close(spare);
    auto client = connect();
    // The results are kept in variables until the limit is restored. A failing ASSERT here would
    // leave the test at once, and the tests after it would run without descriptors.
    bool sent = client->send(msg("sesinit"));
    // Long enough for several passes of the network thread, each failing to accept.
    bool quiet = client->quietFor(600);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(quiet) << "no descriptor was left for the server to accept with";
    // The waiting connection does not count as a session, since a session begins only once the
    // server has accepted it.
    EXPECT_EQ(server->getSessions(), 0);
    // With descriptors to spare again, the waiting client is let in although no session ever left.
    auto reply = client->receive();
    EXPECT_EQ(attribute(reply, "id"), "sesinit") << reply.value_or("(nothing)");
}

TEST_F(EndToEndTest, DefaultLevelLogsReceivedMessagesWithoutTheirText) {
    // Started without "-debug", in contrast to the tests that look for message texts in the log.
    startServer();
    ASSERT_EQ(attribute(createAccount("kim", "pk"), "id"), "usercreate");
    auto client = connect();
    ASSERT_EQ(attribute(login(*client, "kim", "pk"), "id"), "seslogin");
    std::string log = logText();
    const std::string line = "Message received [127.0.0.1:";
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    size_t end = log.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string peerPort = log.substr(at + line.size(), end - at - line.size());
    // Must hold before back and pop_back, which are undefined on an empty string.
    ASSERT_FALSE(peerPort.empty());
    EXPECT_EQ(peerPort.back(), ']') << "the line ends after host and port";
    peerPort.pop_back();
    EXPECT_EQ(peerPort.find_first_not_of("0123456789"), std::string::npos) << peerPort;
    EXPECT_EQ(log.find("<msg"), std::string::npos) << "no message text at level 3";
    // Connects are logged in the "-debug" run of the shutdown test but not at this level.
    EXPECT_EQ(log.find("Client connected"), std::string::npos);
    expectNoSecretsInLog({digest("pk")});
}

}  // namespace
