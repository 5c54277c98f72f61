// The real server under strace (skipped where strace is missing): every reply to a hero save leaves the
// server only after the save's own temporary file was synced before its rename, and the rename was synced
// after it (its folder, or the file system), as the system calls themselves show. One player saves in turn
// (a batch of one file), then six players save at once (batches of several files).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "GameMessages.h"
#include "GamePlayer.h"
#include "ServerProcess.h"
#include "SystemSettings.h"
#include "TemporaryFolder.h"

using namespace systest;

namespace {

std::string findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// The first child of a process, or -1.
pid_t childOf(pid_t parent) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

// One completed system call of the trace, in order of completion.
struct Call {
    std::string name;
    std::string text;  // its whole line (a call cut in two by another thread is joined again)
};

// The calls of an strace -f -y output, joined where another thread's call came in between.
std::vector<Call> readTrace(const std::string& file) {
    std::vector<Call> calls;
    std::map<std::string, std::string> unfinished;  // thread id -> the first half
    std::ifstream in(file);
    const std::regex start(R"(^(\d+)\s+(\w+)\((.*)$)");
    const std::regex resumed(R"(^(\d+)\s+<\.\.\. (\w+) resumed>(.*)$)");
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, match, resumed)) {
            calls.push_back({match[2], unfinished[match[1]] + match[3].str()});
            unfinished.erase(match[1]);
        } else if (std::regex_match(line, match, start)) {
            const size_t cut = line.find(" <unfinished ...>");
            if (cut != std::string::npos) {
                unfinished[match[1]] = line.substr(0, cut);
            } else {
                calls.push_back({match[2], line});
            }
        }
    }
    return calls;
}

// Whether the call returned 0. strace pads the result of a resumed call with spaces: ")    = 0".
bool succeeded(const Call& call) {
    static const std::regex zero(R"(\)\s+= 0\s*$)");
    return std::regex_search(call.text, zero);
}

// The first argument's path as strace -y shows it: fd<path>.
std::string fdPath(const Call& call) {
    const size_t open = call.text.find('<');
    const size_t close = call.text.find(">", open);
    if (open == std::string::npos || close == std::string::npos) return "";
    return call.text.substr(open + 1, close - open - 1);
}

int firstFd(const Call& call) {
    const size_t paren = call.text.find('(');
    return paren == std::string::npos ? -1 : std::atoi(call.text.c_str() + paren + 1);
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The first quoted argument of a call: a rename's temporary file.
std::string firstQuoted(const Call& call) {
    const size_t open = call.text.find('"');
    const size_t close = call.text.find('"', open + 1);
    if (open == std::string::npos || close == std::string::npos) return "";
    return call.text.substr(open + 1, close - open - 1);
}

// A rename whose target (its last quoted path) ends in target.
bool isRenameOnto(const Call& call, const std::string& target) {
    return call.name.rfind("rename", 0) == 0 && call.text.find(target + "\"") != std::string::npos;
}

// The account folder below the data folder of a 19-character account identifier.
std::string accountFolder(const std::string& id) {
    return id.substr(0, 4) + "/" + id.substr(4, 2) + "/" + id.substr(6, 2) + "/" + id.substr(8);
}

// Every reply to a hero save, checked against what came before it in the trace. Returns the faults; counts
// the replies checked.
std::vector<std::string> checkReplies(const std::vector<Call>& calls, int& checked) {
    std::vector<std::string> faults;
    std::map<int, std::string> folderOfConnection;  // socket -> account folder, from its login reply
    // The reply as framed: escaped once more, "=" as "&equal;".
    const std::regex userid(R"(userid[^0-9]*(\d{8}T\d{6}M\d{3}))");
    for (size_t at = 0; at < calls.size(); ++at) {
        const Call& send = calls[at];
        if (send.name != "sendto") continue;
        std::smatch match;
        if (send.text.find("seslogin") != std::string::npos && std::regex_search(send.text, match, userid)) {
            folderOfConnection[firstFd(send)] = accountFolder(match[1]);
        }
        if (send.text.find("herosave") == std::string::npos) continue;
        const auto known = folderOfConnection.find(firstFd(send));
        if (known == folderOfConnection.end()) {
            faults.push_back("a hero save reply on a connection without a login: " + send.text);
            continue;
        }
        const std::string target = known->second + "/herodata.xml";
        // The save's rename: the last one onto the account's hero file before the reply.
        size_t renamed = at;
        for (size_t i = at; i-- > 0;) {
            if (succeeded(calls[i]) && isRenameOnto(calls[i], target)) {
                renamed = i;
                break;
            }
        }
        if (renamed == at) {
            faults.push_back("a hero save reply before any rename of " + target);
            continue;
        }
        // Its data sync: a sync of the rename's own temporary file since the previous rename onto the target
        // (an earlier save's sync, or one of another file, does not count).
        const std::string temporary = firstQuoted(calls[renamed]);
        if (temporary.find('/') == std::string::npos) {
            faults.push_back("a rename without a temporary file's path: " + calls[renamed].text);
            continue;
        }
        const std::string temporaryEnd = "/" + known->second + temporary.substr(temporary.find_last_of('/'));
        bool dataSynced = false;
        for (size_t i = renamed; i-- > 0 && !dataSynced;) {
            const Call& call = calls[i];
            if (!succeeded(call)) continue;
            if (isRenameOnto(call, target)) break;
            dataSynced =
                (call.name == "fsync" || call.name == "fdatasync") && endsWith(fdPath(call), temporaryEnd);
        }
        bool renameSynced = false;
        for (size_t i = renamed + 1; i < at && !renameSynced; ++i) {
            const Call& call = calls[i];
            if (!succeeded(call)) continue;
            renameSynced =
                call.name == "syncfs" || (call.name == "fsync" && endsWith(fdPath(call), known->second));
        }
        if (!dataSynced) faults.push_back(target + " renamed before its data was synced");
        if (!renameSynced) faults.push_back("the reply for " + target + " left before its rename was synced");
        ++checked;
    }
    return faults;
}

// Batches of several hero files in the trace: renames of two hero files with no sync of a hero's temporary
// file between them (a batch syncs all its files, then renames them).
int heroBatchesOfSeveralFiles(const std::vector<Call>& calls) {
    int batches = 0;
    int renamesInRun = 0;
    for (const Call& call : calls) {
        if (!succeeded(call)) continue;
        if (call.name.rfind("rename", 0) == 0 && call.text.find("/herodata.xml\"") != std::string::npos) {
            if (++renamesInRun == 2) ++batches;
        } else if (call.name != "sendto" && fdPath(call).find("/.herodata.xml.") != std::string::npos) {
            renamesInRun = 0;
        }
    }
    return batches;
}

TEST(SyncBeforeReplyTest, EveryHeroSaveReplyFollowsTheSyncsOfItsFile) {
    const std::string server = SystemSettings::serverPath();
    if (server.empty()) GTEST_SKIP() << "no server binary in this build";
    const std::string strace = findInPath("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";

    TemporaryFolder folder("vorlheim-syncs");
    const std::string data = folder.sub("data", true);
    const std::string trace = folder.sub("trace.txt");
    ServerProcess process(server, data, folder.sub("server-output.txt"));
    process.setEnvironment("VORLHEIM_ADMIN_PASSWORD", "syncs-admin");
    process.setWrapper({strace, "-f", "-qq", "-y", "-s", "256", "-o", trace, "-e",
                        "trace=fsync,fdatasync,syncfs,rename,renameat,renameat2,sendto"});
    ASSERT_TRUE(process.start({}, 60000)) << process.output();
    // The server is the tracer's child; it is stopped by SIGTERM at the end (or killed if that fails).
    const pid_t traced = childOf(process.pid());
    ASSERT_GT(traced, 0);
    struct Stop {
        pid_t pid;
        ~Stop() { ::kill(pid, SIGKILL); }
    } stop{traced};

    std::vector<std::unique_ptr<GamePlayer>> players;
    for (int i = 0; i < 6; ++i) {
        players.push_back(
            std::make_unique<GamePlayer>(process.port(), "synced" + std::to_string(i), "pw", 30000));
        ASSERT_TRUE(players.back()->enter()) << players.back()->lastError;
        const std::string hero = "<hero name=\"Synced" + std::to_string(i) + "\"/>";
        ASSERT_TRUE(players.back()->call(GameMessages::herocreate(hero), "herocreate"))
            << players.back()->lastError;
    }
    // In turn: a batch of one file each time.
    for (int save = 0; save < 3; ++save) {
        auto reply = players[0]->call(
            GameMessages::herosave("<hero name=\"Synced0\" save=\"" + std::to_string(save) + "\"/>"),
            "herosave");
        ASSERT_TRUE(reply && !reply->has("error")) << players[0]->lastError;
    }
    // At once: batches of several files.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 6; ++i) {
            const std::string hero =
                "<hero name=\"Synced" + std::to_string(i) + "\" round=\"" + std::to_string(round) + "\"/>";
            ASSERT_TRUE(players[static_cast<size_t>(i)]->wire().send(GameMessages::herosave(hero)));
        }
        for (auto& player : players) {
            auto reply = player->wire().receive(30000);
            ASSERT_TRUE(reply && reply->id() == "herosave" && !reply->has("error"));
        }
    }
    ASSERT_EQ(::kill(traced, SIGTERM), 0);
    ASSERT_TRUE(process.waitForExit(60000)) << "the traced server did not stop";

    int checked = 0;
    const std::vector<Call> calls = readTrace(trace);
    for (const std::string& fault : checkReplies(calls, checked)) ADD_FAILURE() << fault;
    EXPECT_EQ(checked, 3 + 3 * 6) << calls.size() << " calls traced";
    // The saves at once were committed (at least partly) in batches of several files.
    EXPECT_GE(heroBatchesOfSeveralFiles(calls), 1) << "no batch of several hero files was traced";
}

}  // namespace
