// The real server under hostile clients: random bytes, broken chunk headers, messages that are too long,
// cut short or unreadable, valid messages in the wrong state, clients that vanish mid-message, a crowd of
// idle connections, while one well-behaved player keeps logging in and saving. The server must stay up,
// answer the player correctly throughout, close every connection that sent something it must refuse, and
// keep its memory bounded. Apart from the storm, a client that asks for large replies and never reads them
// must be closed before it costs the server more than the output bound.
//
// About 60 s; VORLHEIM_SYSTEM_QUICK=1 makes it a few seconds, VORLHEIM_FUZZ_SECONDS sets the time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "GameMessages.h"
#include "GamePlayer.h"
#include "ServerProcess.h"
#include "SystemSettings.h"
#include "TemporaryFolder.h"
#include "WireClient.h"
#include "WireFraming.h"

using namespace systest;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int LIMIT = 1048576;  // the server's message limit, in escaped characters

std::string randomBytes(std::mt19937_64& random, size_t count) {
    std::string bytes(count, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// A "sesinit" whose escaped text has exactly the given length (at least 60).
std::string paddedSesinit(size_t escapedLength) {
    const std::string shell = GameMessages::compose("sesinit", {{"pad", ""}});
    const size_t fixed = WireFraming::escape(shell).size();
    return GameMessages::compose("sesinit", {{"pad", std::string(escapedLength - fixed, 'p')}});
}

// Reads until the server closes; a fault text when it does not, or when it sent anything but chat.
std::string closedWithoutReply(WireClient& client, const std::string& what, int timeoutMs = 20000) {
    if (!client.waitClosed(timeoutMs)) return what + ": the server kept the connection open";
    for (const auto& text : client.drained) {
        if (text.rfind("<msg id=\"broadcast\"", 0) != 0) return what + ": unexpected message " + text;
    }
    return "";
}

// The reply, then the close.
std::string replyThenClose(WireClient& client, const std::string& what, const std::string& id,
                           const std::string& errorStart) {
    auto reply = client.receive(20000);
    if (!reply) return what + ": no reply";
    if (reply->id() != id) return what + ": expected " + id + ", got " + reply->text;
    const auto error = reply->get("error");
    if (!error || error->rfind(errorStart, 0) != 0) return what + ": wrong error in " + reply->text;
    return closedWithoutReply(client, what + " after its refusal");
}

// sesinit on a fresh connection; the fault text on failure.
std::string openSession(WireClient& client, int port, const std::string& what) {
    if (!client.connect(port, 10000)) return what + ": cannot connect";
    auto reply = client.request(GameMessages::sesinit(), 20000);
    if (!reply || reply->id() != "sesinit" || !reply->has("sesid")) {
        return what + ": no sesinit reply" + (reply ? ": " + reply->text : std::string());
    }
    return "";
}

// Starts the server with the administrator's password set. A sanitizer build holds freed memory back (256 MiB
// by default); a small hold keeps the memory figures about the server's own use.
bool startServer(ServerProcess& process, const std::vector<std::string>& arguments) {
    process.setEnvironment("VORLHEIM_ADMIN_PASSWORD", "fuzz-admin");
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    process.setEnvironment("ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") +
                                               (sanitizer && *sanitizer ? ":" : "") + "quarantine_size_mb=16");
    return process.start(arguments);
}

struct Hostile {
    const char* name;
    int weight;
    std::function<std::string(int port, int worker, std::mt19937_64& random)> run;
};

const std::vector<Hostile>& hostiles() {
    static const std::vector<Hostile> table = {
        {"random bytes", 20,
         [](int port, int, std::mt19937_64& random) {
             WireClient client;
             if (!client.connect(port, 10000)) return std::string("random bytes: cannot connect");
             const int pieces = 1 + static_cast<int>(random() % 5);
             for (int i = 0; i < pieces; ++i) {
                 if (!client.sendRaw(randomBytes(random, 1 + random() % 4096), 5000)) break;
             }
             if (random() % 2) client.abort();
             return std::string();
         }},
        {"chunk header 0", 8,
         [](int port, int, std::mt19937_64& random) {
             WireClient client;
             if (auto fault = openSession(client, port, "chunk header 0"); !fault.empty()) return fault;
             client.sendRaw(std::string(1, '\0') + randomBytes(random, random() % 64));
             return closedWithoutReply(client, "chunk header 0");
         }},
        {"chunk header 128-255", 8,
         [](int port, int, std::mt19937_64& random) {
             WireClient client;
             if (auto fault = openSession(client, port, "chunk header high"); !fault.empty()) return fault;
             client.sendRaw(std::string(1, static_cast<char>(128 + random() % 128)) + "abc");
             return closedWithoutReply(client, "chunk header high");
         }},
        {"not a msg element", 6,
         [](int port, int, std::mt19937_64&) {
             WireClient client;
             if (auto fault = openSession(client, port, "not a msg"); !fault.empty()) return fault;
             client.send("<notmsg id=\"sesinit\"/>");
             return closedWithoutReply(client, "not a msg");
         }},
        {"broken entity in the frame", 6,
         [](int port, int, std::mt19937_64&) {
             WireClient client;
             if (auto fault = openSession(client, port, "broken entity"); !fault.empty()) return fault;
             client.sendRaw(WireFraming::frameEscaped("<msg id=\"sesinit\" a=\"&broken\"/>"));
             return closedWithoutReply(client, "broken entity");
         }},
        {"unparsable XML", 8,
         [](int port, int, std::mt19937_64&) {
             WireClient client;
             if (auto fault = openSession(client, port, "unparsable XML"); !fault.empty()) return fault;
             client.send("<msg id=\"sesinit\"x=\"1\"/>");
             return closedWithoutReply(client, "unparsable XML");
         }},
        {"logged-out message in the wrong state", 10,
         [](int port, int, std::mt19937_64& random) {
             static const std::vector<std::string> messages = {
                 GameMessages::ping(),
                 GameMessages::heroload(),
                 GameMessages::highscorelist(),
                 GameMessages::herosave("<hero name=\"x\"/>"),
                 GameMessages::confdatasave("x", 5, false, false, "<conf/>"),
                 GameMessages::broadcast("hello", 20),
                 GameMessages::seslogout(),
                 GameMessages::compose("nosuchmessage", {}),
                 GameMessages::compose("seslogin", {{"username", "x"}}),
             };
             WireClient client;
             const std::string& message = messages[random() % messages.size()];
             if (auto fault = openSession(client, port, "wrong state"); !fault.empty()) return fault;
             client.send(message);
             return closedWithoutReply(client, "wrong state " + message);
         }},
        {"wrong password", 6,
         [](int port, int, std::mt19937_64& random) {
             WireClient client;
             if (!client.connect(port, 10000)) return std::string("wrong password: cannot connect");
             auto init = client.request(GameMessages::sesinit(), 20000);
             if (!init || !init->get("sesid")) return std::string("wrong password: no sesinit reply");
             std::string proof =
                 GameMessages::loginProof(GameMessages::passwordDigest("wrong"), *init->get("sesid"));
             if (random() % 2) {
                 // The right proof in upper case is refused as well.
                 proof =
                     GameMessages::loginProof(GameMessages::passwordDigest("victim"), *init->get("sesid"));
                 for (auto& c : proof) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             client.send(GameMessages::seslogin("fuzzvictim", proof));
             return replyThenClose(client, "wrong password", "seslogin",
                                   "User verification failed due to a wrong password.");
         }},
        {"old client version", 4,
         [](int port, int, std::mt19937_64&) {
             WireClient client;
             if (auto fault = openSession(client, port, "old version"); !fault.empty()) return fault;
             client.send(
                 GameMessages::usercreate("oldclient", GameMessages::passwordDigest("x"), "Version 1.06"));
             return replyThenClose(client, "old version", "usercreate",
                                   "Your client software needs to be updated.");
         }},
        {"message one past the limit", 1,
         [](int port, int, std::mt19937_64&) {
             WireClient client;
             if (auto fault = openSession(client, port, "limit + 1"); !fault.empty()) return fault;
             client.sendRaw(WireFraming::frame(paddedSesinit(LIMIT + 1)), 60000);
             return closedWithoutReply(client, "limit + 1", 60000);
         }},
        {"message of exactly the limit", 1,
         [](int port, int, std::mt19937_64&) {
             WireClient client;
             if (auto fault = openSession(client, port, "exact limit"); !fault.empty()) return fault;
             auto reply = client.request(paddedSesinit(LIMIT), 60000);
             if (!reply || reply->id() != "sesinit") {
                 return "exact limit: no sesinit reply" + (reply ? ": " + reply->text : std::string());
             }
             return std::string();
         }},
        {"deeply nested body", 1,
         [](int port, int, std::mt19937_64&) {
             WireClient client;
             if (auto fault = openSession(client, port, "deep nesting"); !fault.empty()) return fault;
             std::string body;
             for (int i = 0; i < 100000; ++i) body += "<a>";
             auto reply = client.request(GameMessages::compose("sesinit", {}, body), 60000);
             if (!reply || reply->id() != "sesinit") {
                 return "deep nesting: no sesinit reply" + (reply ? ": " + reply->text : std::string());
             }
             return std::string();
         }},
        {"vanish mid-message", 12,
         [](int port, int, std::mt19937_64& random) {
             WireClient client;
             if (!client.connect(port, 10000)) return std::string("vanish: cannot connect");
             std::string doc = "<hero name=\"v\" data=\"" + std::string(500 + random() % 3000, 'v') + "\"/>";
             const std::string bytes = WireFraming::frame(GameMessages::sesinit()) +
                                       WireFraming::frame(GameMessages::herosave(doc));
             client.sendRaw(bytes.substr(0, 1 + random() % (bytes.size() - 1)));
             if (random() % 2)
                 client.abort();
             else
                 client.close();
             return std::string();
         }},
        {"vanish with a reply pending", 8,
         [](int port, int, std::mt19937_64&) {
             WireClient client;
             if (!client.connect(port, 10000)) return std::string("vanish pending: cannot connect");
             client.send(GameMessages::sesinit());
             client.send(GameMessages::sesinit());
             client.abort();
             return std::string();
         }},
        {"logged-in message in the wrong state", 6,
         [](int port, int worker, std::mt19937_64&) {
             GamePlayer player(port, "fuzzer" + std::to_string(worker), "pw", 20000);
             if (!player.enter()) return "logged in wrong state: " + player.lastError;
             // Logged in, these are ignored without a reply; the ping after them is answered.
             auto& wire = player.wire();
             wire.send(GameMessages::sesinit());
             wire.send(GameMessages::usercreate("someone", GameMessages::passwordDigest("x")));
             wire.send(GameMessages::seslogin("someone", "0"));
             wire.send(GameMessages::compose("nosuchmessage", {}));
             if (!player.call(GameMessages::ping(), "ping"))
                 return "logged in wrong state: " + player.lastError;
             return player.logout() ? std::string() : "logged in wrong state: " + player.lastError;
         }},
        {"crowd of idle connections", 2,
         [](int port, int, std::mt19937_64& random) {
             std::vector<WireClient> crowd(20);
             for (auto& client : crowd) client.connect(port, 10000);
             std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 400));
             for (auto& client : crowd) client.abort();
             return std::string();
         }},
    };
    return table;
}

}  // namespace

TEST(WireFuzzTest, ServerSurvivesHostileClientsAndKeepsServingAPlayer) {
    const std::string server = SystemSettings::serverPath();
    if (server.empty()) GTEST_SKIP() << "no server binary in this build";
    const int seconds =
        static_cast<int>(SystemSettings::number("VORLHEIM_FUZZ_SECONDS", SystemSettings::isQuick() ? 8 : 60));
    const uint64_t seed = SystemSettings::seed();
    std::cout << "wire fuzz: " << seconds << " s, seed " << seed << " (VORLHEIM_SYSTEM_SEED)" << std::endl;

    TemporaryFolder folder("vorlheim-fuzz");
    ServerProcess process(server, folder.sub("data", true), folder.sub("server-output.txt"));
    ASSERT_TRUE(startServer(process, {"-max", "400"})) << process.output();
    const int port = process.port();

    {
        GamePlayer victim(port, "fuzzvictim", "victim", 20000);
        ASSERT_TRUE(victim.enter()) << victim.lastError;
        ASSERT_TRUE(victim.logout()) << victim.lastError;
    }

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    std::atomic<bool> stop{false};
    std::mutex guard;
    std::vector<std::string> faults;
    std::map<std::string, int> counts;

    int totalWeight = 0;
    for (const auto& hostile : hostiles()) totalWeight += hostile.weight;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 8; ++worker) {
        workers.emplace_back([&, worker] {
            std::mt19937_64 random(seed * 1000003 + static_cast<uint64_t>(worker));
            while (!stop && Clock::now() < deadline) {
                int pick = static_cast<int>(random() % static_cast<uint64_t>(totalWeight));
                const Hostile* chosen = &hostiles().front();
                for (const auto& hostile : hostiles()) {
                    if (pick < hostile.weight) {
                        chosen = &hostile;
                        break;
                    }
                    pick -= hostile.weight;
                }
                const std::string fault = chosen->run(port, worker, random);
                std::lock_guard lock(guard);
                ++counts[chosen->name];
                if (!fault.empty() && faults.size() < 50) faults.push_back(fault);
            }
        });
    }

    // The well-behaved player: log in, create the hero once, then save and read back, over and over.
    GamePlayer player(port, "goodplayer", "good", 30000);
    std::string playerFault;
    int rounds = 0;
    int64_t baselineKiB = 0, peakKiB = 0;
    bool heroMade = false;
    while (playerFault.empty() && Clock::now() < deadline) {
        if (!player.enter()) {
            playerFault = player.lastError;
            break;
        }
        // As a game client does: the hero is loaded first after each login, then saved.
        if (heroMade && !player.call(GameMessages::heroload(), "heroload")) playerFault = player.lastError;
        for (int save = 0; save < 5 && playerFault.empty(); ++save, ++rounds) {
            const std::string hero = "<hero name=\"GoodHero\" round=\"" + std::to_string(rounds) + "\"/>";
            if (!heroMade) {
                auto created = player.call(GameMessages::herocreate(hero), "herocreate");
                if (!created || created->has("error")) {
                    playerFault = created ? "herocreate refused: " + created->text : player.lastError;
                    break;
                }
                heroMade = true;
            }
            auto saved = player.call(GameMessages::herosave(hero), "herosave");
            if (!saved || saved->has("error")) {
                playerFault = saved ? "herosave refused: " + saved->text : player.lastError;
                break;
            }
            auto loaded = player.call(GameMessages::heroload(), "heroload");
            if (!loaded || !loaded->body ||
                loaded->body->find("round=\"" + std::to_string(rounds) + "\"") == std::string::npos) {
                playerFault = loaded ? "heroload gave another hero: " + loaded->text : player.lastError;
                break;
            }
            const std::string conf = "<conf round=\"" + std::to_string(rounds) + "\"/>";
            auto confSaved = player.call(GameMessages::confdatasave("GoodHero", rounds, false, false, conf),
                                         "confdatasave");
            if (!confSaved || confSaved->has("error")) {
                playerFault = confSaved ? "confdatasave refused: " + confSaved->text : player.lastError;
                break;
            }
            auto confLoaded = player.call(GameMessages::confdataload(), "confdataload");
            if (!confLoaded || !confLoaded->body || confLoaded->body->find(conf) == std::string::npos) {
                playerFault =
                    confLoaded ? "confdataload gave another document: " + confLoaded->text : player.lastError;
                break;
            }
            if (!player.call(GameMessages::ping(), "ping")) playerFault = player.lastError;
        }
        if (playerFault.empty() && !player.logout()) playerFault = player.lastError;
        if (auto usage = process.usage()) {
            if (baselineKiB == 0 && Clock::now() - start > std::chrono::seconds(seconds) / 4) {
                baselineKiB = usage->rssKiB;
            }
            peakKiB = std::max(peakKiB, usage->rssKiB);
        }
        if (!process.isRunning()) break;
    }
    stop = true;
    for (auto& worker : workers) worker.join();

    ASSERT_TRUE(process.isRunning()) << "the server ended (" << process.exitDescription() << ")\n"
                                     << process.output();
    EXPECT_EQ(playerFault, "") << "after " << rounds << " rounds";
    EXPECT_GT(rounds, 0);
    for (const auto& fault : faults) ADD_FAILURE() << fault;

    // After the storm a newcomer still gets in.
    GamePlayer late(port, "lateplayer", "late", 30000);
    EXPECT_TRUE(late.enter()) << late.lastError;

    const auto usage = process.usage();
    ASSERT_TRUE(usage);
    if (baselineKiB == 0) baselineKiB = usage->rssKiB;
    const int64_t boundKiB = std::max<int64_t>(baselineKiB * 3, baselineKiB + 256 * 1024);
    EXPECT_LE(usage->rssKiB, boundKiB)
        << "memory grew from " << baselineKiB << " KiB to " << usage->rssKiB << " KiB";
    std::cout << "wire fuzz: " << rounds << " player rounds; server RSS baseline " << baselineKiB
              << " KiB, peak " << std::max(peakKiB, usage->rssKiB) << " KiB, end " << usage->rssKiB << " KiB"
              << std::endl;
    for (const auto& [name, count] : counts) std::cout << "  " << count << " x " << name << std::endl;
}

// A client that asks for the highscore list over and over and never reads the replies: the server closes it
// once the unsent replies would pass the output bound (16 MiB for the 1 MiB message limit), its memory stays
// within about that bound, and it goes on serving others.
TEST(WireFuzzTest, ServerClosesAClientThatNeverReadsItsReplies) {
    const std::string server = SystemSettings::serverPath();
    if (server.empty()) GTEST_SKIP() << "no server binary in this build";
    TemporaryFolder folder("vorlheim-hoarder");
    ServerProcess process(server, folder.sub("data", true), folder.sub("server-output.txt"));
    // Large blocks, so the replies that are read go out quickly.
    ASSERT_TRUE(startServer(process, {"-bsize", "1024k"})) << process.output();
    const int port = process.port();

    // Four scores with names of 32000 characters make every highscore reply about 130 KiB.
    GamePlayer hoarder(port, "hoarder", "hoard", 30000);
    ASSERT_TRUE(hoarder.enter()) << hoarder.lastError;
    for (int i = 0; i < 4; ++i) {
        const std::string name(32000, static_cast<char>('a' + i));
        auto saved =
            hoarder.call(GameMessages::confdatasave(name, 1000 + i, false, false, "<conf/>"), "confdatasave");
        ASSERT_TRUE(saved && !saved->has("error")) << (saved ? saved->text : hoarder.lastError);
    }
    auto list = hoarder.call(GameMessages::highscorelist(), "highscorelist");
    ASSERT_TRUE(list && list->body) << hoarder.lastError;
    const int64_t replyBytes = static_cast<int64_t>(list->text.size());
    ASSERT_GT(replyBytes, 120000);

    constexpr int64_t boundKiB = 16 * 1024;
    const auto baseline = process.usage();
    ASSERT_TRUE(baseline);
    int64_t peakKiB = baseline->rssKiB;
    // Requests whose replies would come to twice the bound; then one more now and then, until the server
    // has closed the connection or plainly will not.
    WireClient& wire = hoarder.wire();
    bool closed = false;
    const int64_t requests = 2 * boundKiB * 1024 / replyBytes + 1;
    for (int64_t i = 0; i < requests && !closed; ++i) {
        closed = !wire.sendWithoutReading(GameMessages::highscorelist(), 10000);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!closed && Clock::now() < deadline) {
        if (auto usage = process.usage()) peakKiB = std::max(peakKiB, usage->rssKiB);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        closed = !wire.sendWithoutReading(GameMessages::highscorelist(), 10000);
    }
    ASSERT_TRUE(process.isRunning()) << process.exitDescription() << "\n" << process.output();
    if (auto usage = process.usage()) peakKiB = std::max(peakKiB, usage->peakRssKiB);
    EXPECT_TRUE(closed) << "the server kept a client that never reads";
    // The unsent replies, plus the sanitizer's hold of freed memory and the replies being built.
    EXPECT_LE(peakKiB - baseline->rssKiB, 3 * boundKiB)
        << "memory grew from " << baseline->rssKiB << " KiB to " << peakKiB << " KiB";
    EXPECT_NE(process.output().find("Connection closed, its unsent output would pass 16777216 bytes: 127.0.0.1:"),
              std::string::npos)
        << process.output();
    std::cout << "never-reading client: " << replyBytes << "-byte replies; server RSS " << baseline->rssKiB
              << " KiB, peak " << peakKiB << " KiB" << std::endl;

    GamePlayer late(port, "lateplayer", "late", 30000);
    EXPECT_TRUE(late.enter()) << late.lastError;
}

// One message of nearly the size limit from a client that has not logged in, made of about 100,000 attribute
// values or element texts that each fail to un-escape (a lone "&" once the frame is un-escaped; the first one
// is 5,000 bytes long): the server writes the first failure, cut to 4 KiB, and one line that counts the rest,
// under 8 KiB in all. So also at -debug, where the copy for the log parses the message once more. Each case
// has a server of its own and they run side by side, as each message takes the server about 6 s to read.
TEST(WireFuzzTest, AMessageFullOfFailingTextsWritesUnderEightKibibytes) {
    const std::string server = SystemSettings::serverPath();
    if (server.empty()) GTEST_SKIP() << "no server binary in this build";
    // The text as sent: only its "&" escaped by hand, so that the frame un-escapes to "&" alone.
    auto filled = [](std::string text, const std::string& piece, const std::string& end) {
        while (text.size() + piece.size() + end.size() <= static_cast<size_t>(LIMIT)) text += piece;
        return text + end;
    };
    const std::string longFirst(5000, 'v');
    struct Case {
        std::string what;
        std::vector<std::string> arguments;
        std::string sent;
        std::string fault;
        std::string written;
    };
    std::vector<Case> cases;
    for (const auto& [level, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"default level", {}}, {"-debug", {"-debug"}}}) {
        cases.push_back({"values at " + level, arguments,
                         filled("<msg id=\"sesinit\" first=\"" + longFirst + "&amp;\"", " a=\"&amp;\"", "/>"),
                         "", ""});
        cases.push_back(
            {"texts at " + level, arguments,
             filled("<msg id=\"sesinit\"><first>" + longFirst + "&amp;</first>", "<a>&amp;</a>", "</msg>"),
             "", ""});
    }
    TemporaryFolder folder("vorlheim-failing-texts");
    std::vector<std::thread> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        runs.emplace_back([&, i] {
            Case& c = cases[i];
            const std::string name = "case" + std::to_string(i);
            ServerProcess process(server, folder.sub(name + "-data", true), folder.sub(name + "-output.txt"));
            if (!startServer(process, c.arguments)) {
                c.fault = "the server did not start: " + process.output();
                return;
            }
            WireClient client;
            if (c.fault = openSession(client, process.port(), c.what); !c.fault.empty()) return;
            const size_t before = process.output().size();
            if (!client.sendRaw(WireFraming::frameEscaped(c.sent), 60000)) {
                c.fault = "the server closed the connection";
                return;
            }
            auto reply = client.receive(60000);
            if (!reply || reply->id() != "sesinit") {
                c.fault = "no sesinit reply" + (reply ? ": " + reply->text : std::string());
                return;
            }
            c.written = process.output().substr(before);
        });
    }
    for (auto& run : runs) run.join();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.fault, "");
        EXPECT_LT(c.written.size(), 8192u) << c.written.substr(0, 2000);
        EXPECT_NE(c.written.find("XMLTree.parseEntities failed to parse:\n" + longFirst.substr(0, 4096) +
                                 " [905 bytes left out]\n"),
                  std::string::npos)
            << c.written.substr(0, 2000);
        EXPECT_NE(c.written.find(" more texts of this document\n"), std::string::npos)
            << c.written.substr(0, 2000);
        std::cout << c.what << ": " << c.sent.size() << " characters sent, " << c.written.size()
                  << " bytes written" << std::endl;
    }
}
