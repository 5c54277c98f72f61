// The real server killed with SIGKILL at random moments during a save storm, then restarted on the same data
// folder, several times: every data file still parses strictly, every save the server answered before the
// kill is on disk (a later unanswered save may be there too), and every account it confirmed still logs in.
// Eight writers keep saving at once, so the server commits their saves in shared batches; each writer sends
// its hero and its configuration save back to back and reads the replies afterwards, also after the kill,
// so every reply the server got out before it died counts: none may confirm a save that is not on disk.
// A hero creation whose reply a kill cut off may or may not be on disk; sent again after the restart, it is
// either made or refused for the existing hero, which must then load as the creation sent.
//
// VORLHEIM_SYSTEM_QUICK=1 runs two kill cycles instead of five; VORLHEIM_KILL_CYCLES sets the number.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "GameMessages.h"
#include "GamePlayer.h"
#include "ServerProcess.h"
#include "StrictXml.h"
#include "SystemSettings.h"
#include "TemporaryFolder.h"

#if __has_include("kavro/xml/XMLTree.h")
#include "kavro/xml/XMLTree.h"
#define HAVE_KAVRO_XML 1
#endif

using namespace systest;

namespace {

using Clock = std::chrono::steady_clock;

// What one account is known to hold, as far as the server confirmed it.
struct Account {
    std::string username;
    std::string password;
    bool confirmed = false;  // usercreate answered (or a login succeeded)
    bool heroConfirmed = false;
    int64_t createCut = 0;      // the save number of a hero creation whose reply a kill cut off, or 0
    int64_t savesSent = 0;      // the highest hero save number sent
    int64_t savesAnswered = 0;  // the highest hero save number answered without error
    int64_t confSent = 0;
    int64_t confAnswered = 0;
};

std::optional<int64_t> numberIn(const std::string& text, const std::string& attribute) {
    const std::string key = " " + attribute + "=\"";
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    size_t end = at + key.size();
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == at + key.size() || end >= text.size() || text[end] != '"') return std::nullopt;
    return std::stoll(text.substr(at + key.size(), end - at - key.size()));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every data file must parse; leftovers of interrupted whole-file writes (hidden ".tmp" files) are counted.
std::vector<std::string> checkDataFiles(const std::string& dataFolder, int& files, int& leftovers) {
    std::vector<std::string> faults;
    namespace fs = std::filesystem;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dataFolder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path path = it->path();
        const std::string relative = fs::relative(path, dataFolder).string();
        if (it->is_directory()) {
            if (relative == "logs") it.disable_recursion_pending();
            continue;
        }
        const std::string name = path.filename().string();
        if (name.front() == '.' && path.extension() == ".tmp") {
            ++leftovers;
            continue;
        }
        if (path.extension() != ".xml" && path.extension() != ".vhm") continue;
        ++files;
        const std::string text = readFile(path);
        if (auto fault = StrictXml::check(text, name == "top500.xml")) {
            faults.push_back(relative + ": " + *fault + "\n" + text.substr(0, 400));
        }
#ifdef HAVE_KAVRO_XML
        // The store reads its files with the game's own parser: each must give a root there too.
        if (!text.empty() && !kavro::xml::XMLTree(text).getRoot()) {
            faults.push_back(relative + ": no root for the game's parser\n" + text.substr(0, 400));
        }
#endif
    }
    return faults;
}

// One writer of the storm: its own accounts, logged in one at a time, saving hero and configuration over
// and over until the server dies.
void storm(int port, std::vector<Account>& accounts, std::mt19937_64 random, const std::atomic<bool>& killed,
           std::atomic<int64_t>& answered, std::mutex& guard, std::vector<std::string>& faults) {
    auto fault = [&](const std::string& text) {
        if (killed) return;
        std::lock_guard lock(guard);
        faults.push_back(text);
    };
    for (size_t next = 0; !killed; next = (next + 1) % accounts.size()) {
        Account& account = accounts[next];
        GamePlayer player(port, account.username, account.password, 15000);
        if (!player.enter()) return fault("login: " + player.lastError);
        account.confirmed = true;
        // As a game client does: the hero is loaded first after each login, then saved.
        if (account.heroConfirmed && !player.call(GameMessages::heroload(), "heroload")) {
            return fault("heroload: " + player.lastError);
        }
        for (int step = 0; step < 8 && !killed; ++step) {
            int64_t save = account.savesSent + 1;
            const std::string hero = "<hero name=\"Hero" + account.username + "\" save=\"" +
                                     std::to_string(save) + "\" bulk=\"" +
                                     std::string(200 + random() % 3000, 'h') + "\"/>";
            account.savesSent = save;
            if (!account.heroConfirmed) {
                // A creation sent before a kill and never answered may have reached the disk: then the
                // server refuses this one for the existing hero, and that hero must load as the one sent.
                const int64_t cut = account.createCut;
                account.createCut = save;
                auto reply = player.call(GameMessages::herocreate(hero), "herocreate");
                if (!reply) return fault("herocreate: " + player.lastError);
                if (cut > 0 && reply->get("error") == "Hero creation failed due to an existing hero.") {
                    auto loaded = player.call(GameMessages::heroload(), "heroload");
                    const auto onDisk =
                        loaded && loaded->body ? numberIn(*loaded->body, "save") : std::nullopt;
                    if (onDisk != cut) {
                        return fault("herocreate refused for an existing hero, but heroload gives " +
                                     (onDisk   ? "save " + std::to_string(*onDisk)
                                      : loaded ? loaded->text.substr(0, 200)
                                               : player.lastError) +
                                     " instead of save " + std::to_string(cut));
                    }
                    save = cut;
                } else if (reply->has("error")) {
                    return fault("herocreate refused: " + reply->text);
                }
                account.createCut = 0;
                account.heroConfirmed = true;
                account.savesAnswered = save;
                ++answered;
                continue;
            }
            // Both saves go out before either reply is read; whatever reply arrives is counted, also one
            // read after the kill (the server sent it before it died).
            const int64_t conf = account.confSent + 1;
            const std::string document = "<conf version=\"" + std::to_string(conf) + "\"><score name=\"Hero" +
                                         account.username + "\" value=\"" + std::to_string(conf) +
                                         "\"/></conf>";
            WireClient& wire = player.wire();
            if (!wire.send(GameMessages::herosave(hero), 15000)) return fault("herosave: cannot send");
            account.confSent = conf;
            if (!wire.send(GameMessages::confdatasave("Hero" + account.username, static_cast<int>(conf),
                                                      false, false, document),
                           15000)) {
                return fault("confdatasave: cannot send");
            }
            auto heroReply = wire.receive(15000);
            if (!heroReply) return fault("no herosave reply");
            if (heroReply->id() != "herosave" || heroReply->has("error"))
                return fault("herosave refused: " + heroReply->text);
            account.savesAnswered = save;
            ++answered;
            auto confReply = wire.receive(15000);
            if (!confReply) return fault("no confdatasave reply");
            if (confReply->id() != "confdatasave" || confReply->has("error"))
                return fault("confdatasave refused: " + confReply->text);
            account.confAnswered = conf;
            if (random() % 8 == 0) {
                auto map =
                    player.call(GameMessages::compose("mapdatasave", {},
                                                      "<map owner=\"" + account.username + "\" size=\"" +
                                                          std::to_string(conf) + "\"/>"),
                                "mapdatasave");
                if (!map) return fault("mapdatasave: " + player.lastError);
                if (map->has("error")) return fault("mapdatasave refused: " + map->text);
            }
        }
        if (!killed && !player.logout()) return fault("logout: " + player.lastError);
    }
}

// After a restart: every confirmed account logs in (without creating it again) and holds at least its last
// answered saves, and no more than was sent.
std::vector<std::string> verify(int port, const std::vector<Account>& accounts) {
    std::vector<std::string> faults;
    for (const auto& account : accounts) {
        if (!account.confirmed) continue;
        GamePlayer player(port, account.username, account.password, 15000);
        if (!player.connect() || !player.login()) {
            faults.push_back("account lost: " + player.lastError);
            continue;
        }
        if (account.heroConfirmed) {
            auto hero = player.call(GameMessages::heroload(), "heroload");
            const auto save = hero && hero->body ? numberIn(*hero->body, "save") : std::nullopt;
            if (!save) {
                faults.push_back(account.username + ": hero lost: " + (hero ? hero->text : player.lastError));
            } else if (*save < account.savesAnswered || *save > account.savesSent) {
                faults.push_back(account.username + ": hero save " + std::to_string(*save) +
                                 " on disk, answered " + std::to_string(account.savesAnswered) + ", sent " +
                                 std::to_string(account.savesSent));
            }
        }
        if (account.confAnswered > 0) {
            auto conf = player.call(GameMessages::confdataload(), "confdataload");
            const auto version = conf && conf->body ? numberIn(*conf->body, "version") : std::nullopt;
            if (!version || *version < account.confAnswered || *version > account.confSent) {
                faults.push_back(account.username + ": configuration " +
                                 (version ? std::to_string(*version) : "lost") + ", answered " +
                                 std::to_string(account.confAnswered));
            }
        }
        player.logout();
    }
    return faults;
}

}  // namespace

TEST(DurabilityTest, SaveStormSurvivesRepeatedKills) {
    const std::string server = SystemSettings::serverPath();
    if (server.empty()) GTEST_SKIP() << "no server binary in this build";
    const int cycles =
        static_cast<int>(SystemSettings::number("VORLHEIM_KILL_CYCLES", SystemSettings::isQuick() ? 2 : 5));
    const uint64_t seed = SystemSettings::seed();
    std::cout << "durability: " << cycles << " kill cycles, seed " << seed << " (VORLHEIM_SYSTEM_SEED)"
              << std::endl;
    std::mt19937_64 random(seed);

    TemporaryFolder folder("vorlheim-durability");
    const std::string data = folder.sub("data", true);
    ServerProcess process(server, data, folder.sub("server-output.txt"));
    process.setEnvironment("VORLHEIM_ADMIN_PASSWORD", "durability-admin");

    constexpr int WRITERS = 8;
    std::vector<std::vector<Account>> accounts(WRITERS);
    int created = 0;
    int leftovers = 0;
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        ASSERT_TRUE(process.start()) << "start " << cycle << "\n" << process.output();
        for (const auto& own : accounts) {
            for (const auto& fault : verify(process.port(), own))
                ADD_FAILURE() << "after kill " << cycle << ": " << fault;
        }
        if (cycle == cycles) break;

        // Each writer gets a new account every cycle, so creations are cut by kills as well.
        for (auto& own : accounts) {
            ++created;
            own.push_back(Account{"storm" + std::to_string(created), "pw" + std::to_string(created)});
        }
        std::atomic<bool> killed{false};
        std::atomic<int64_t> answered{0};
        std::mutex guard;
        std::vector<std::string> faults;
        std::vector<std::thread> writers;
        for (int w = 0; w < WRITERS; ++w) {
            writers.emplace_back(storm, process.port(), std::ref(accounts[w]), std::mt19937_64(random()),
                                 std::cref(killed), std::ref(answered), std::ref(guard), std::ref(faults));
        }
        // Kill once the storm runs, at a random moment.
        const auto started = Clock::now();
        while (answered < 4 && Clock::now() - started < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 2000));
        const bool wasRunning = process.isRunning();
        killed = true;
        process.kill();
        for (auto& writer : writers) writer.join();
        EXPECT_TRUE(wasRunning) << "the server ended by itself\n" << process.output();
        EXPECT_GE(answered.load(), 4) << "the storm did not get going";
        for (const auto& fault : faults) ADD_FAILURE() << "cycle " << cycle << ": " << fault;

        int files = 0;
        for (const auto& fault : checkDataFiles(data, files, leftovers))
            ADD_FAILURE() << "after kill " << cycle << ": " << fault;
        std::cout << "durability: cycle " << cycle << ": " << answered.load() << " answered hero saves, "
                  << files << " data files checked" << std::endl;
    }
    int files = 0;
    for (const auto& fault : checkDataFiles(data, files, leftovers)) ADD_FAILURE() << "at the end: " << fault;
    std::cout << "durability: " << leftovers << " leftover temporary files seen over all checks" << std::endl;
}
