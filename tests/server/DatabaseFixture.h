// Test fixture of the store: a fresh temporary data folder as the base path, the clock frozen at
// 2024-03-05 09:01:02 UTC (moved by hand), the local time zone UTC, identifier pauses skipped, a repeatable
// random source (or a queue of given numbers) and an exit hook that records the status and throws.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Database.h"
#include "ScopedEnvironment.h"
#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/FileManager.h"
#include "kavro/util/Identifier.h"
#include "kavro/util/SecureHash.h"
#include "kavro/xml/XMLNode.h"
#include "kavro/xml/XMLTree.h"

namespace storetest {

using kavro::util::Clock;
using kavro::util::Debugger;
using kavro::util::FileManager;
using kavro::util::Identifier;
using kavro::util::SecureHash;
using kavro::xml::XMLNode;
using kavro::xml::XMLNodePtr;
using kavro::xml::XMLTree;
using Node = Database::Node;

constexpr int64_t START_TIME = 1709629262000;  // 2024-03-05 09:01:02 UTC
constexpr const char* VERSION = "Version 1.06 (140112)";
constexpr const char* ADMIN_PASSWORD = "secret";
constexpr const char* ADMIN_DIGEST = "e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4";  // sha1("secret")
constexpr const char* PW_DIGEST = "1a91d62f7ca67399625a4368a6ab5d4a3baa6073";     // sha1("pw")

inline std::atomic<int64_t> now{START_TIME};
inline int64_t frozenClock() {
    return now.load();
}
inline void noPause(int32_t) {}

// True when the text has the pattern's length and every character fits its place: '9' a digit, 'X' a digit
// or an upper-case letter, 'x' any ASCII letter or digit, anything else itself.
inline bool fits(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool digit = c >= '0' && c <= '9';
        bool upper = c >= 'A' && c <= 'Z';
        bool lower = c >= 'a' && c <= 'z';
        switch (pattern[i]) {
            case '9':
                if (!digit) return false;
                break;
            case 'X':
                if (!digit && !upper) return false;
                break;
            case 'x':
                if (!digit && !upper && !lower) return false;
                break;
            default:
                if (c != pattern[i]) return false;
        }
    }
    return true;
}

// Thrown by the test exit hook.
struct ProcessExit {
    int status;
};

class DatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        environment.set("TZ", std::string("UTC"));
        std::string pattern = (std::filesystem::temp_directory_path() / "vorlheim-store-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        Debugger::setBasePath(dir + "/");
        debugLevel = Debugger::getDebugLevel();
        Debugger::setDebugLevel(Debugger::ERROR);
        now = START_TIME;
        Clock::setSource(&frozenClock);
        // Identifiers never go back within a process: those of earlier tests on the real clock would
        // otherwise come after the frozen time.
        Identifier::forgetIssued();
        Identifier::setPause(&noPause);
    }

    void TearDown() override {
        store.reset();
        Clock::reset();
        Identifier::forgetIssued();
        Identifier::setPause(nullptr);
        environment.restore();
        Debugger::setDebugLevel(debugLevel);
        Debugger::setBasePath(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    Database::Options options() {
        Database::Options o;
        o.adminPassword = std::string(ADMIN_PASSWORD);
        o.adminEmail = "admin@example.org";
        o.exit = [this](int status) {
            exitStatus = status;
            throw ProcessExit{status};
        };
        o.random = [this] { return nextRandom(); };
        return o;
    }

    Database& open(const std::vector<std::string>& arguments = {}) { return open(arguments, options()); }

    Database& open(const std::vector<std::string>& arguments, Database::Options o) {
        store.reset();
        store = std::make_unique<Database>(nullptr, arguments, std::move(o));
        return *store;
    }

    // The next random number: a queued one, else a repeatable sequence.
    double nextRandom() {
        if (!randoms.empty()) {
            double r = randoms.front();
            randoms.pop_front();
            return r;
        }
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) * 0x1.0p-53;
    }

    std::string path(const std::string& relative) const { return dir + "/" + relative; }

    bool exists(const std::string& relative) const { return std::filesystem::exists(path(relative)); }

    std::string read(const std::string& relative) const {
        std::ifstream in(path(relative), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void write(const std::string& relative, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << text;
    }

    unsigned mode(const std::string& relative) const {
        struct stat info {};
        if (::stat(path(relative).c_str(), &info) != 0) return 0;
        return info.st_mode & 0777;
    }

    // The account directory of an identifier: YYYY/MM/DD/Thhmmss...
    static std::string accountDir(const std::string& id) {
        return id.substr(0, 4) + "/" + id.substr(4, 2) + "/" + id.substr(6, 2) + "/" + id.substr(8);
    }

    std::string userFile(const Node& record) const {
        return accountDir(*record->getAttribute("userid")) + "/userdata.xml";
    }

    // The names of the files in "logs".
    std::vector<std::string> logFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path("logs"))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // All lines of all log files, in file-name order.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        for (const std::string& name : logFiles()) {
            std::istringstream in(read("logs/" + name));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }

    std::string allLogText() const {
        std::string text;
        for (const std::string& name : logFiles()) text += read("logs/" + name);
        return text;
    }

    // A new account through the store, checked.
    Node createUser(const std::string& name, const std::string& digest = PW_DIGEST) {
        Node record = store->UserCreate(name, digest, std::string(VERSION));
        EXPECT_TRUE(record && record->equals("user")) << (record ? record->toString() : "null");
        return record;
    }

    static std::unique_ptr<XMLTree> doc(const std::string& text) { return std::make_unique<XMLTree>(text); }

    Node createHero(const Node& record, const std::string& name) {
        XMLTree document(std::string_view("<hero/>"));
        document.getRoot()->addAttribute("name", name);
        Node hero = store->HeroCreate(record, &document);
        EXPECT_TRUE(hero && hero->equals("hero")) << (hero ? hero->toString() : "null");
        return hero;
    }

    testenv::ScopedEnvironment environment;
    int32_t debugLevel = 0;
    std::string dir;
    std::unique_ptr<Database> store;
    std::optional<int> exitStatus;
    std::deque<double> randoms;
    uint64_t seed = 12345;
};

}  // namespace storetest
