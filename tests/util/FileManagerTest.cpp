#include "kavro/util/FileManager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "kavro/util/Debugger.h"

using kavro::util::Debugger;
using kavro::util::FileManager;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

// Every test works in its own temporary folder, which is also the base path, so relative names land there.
class FileManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = (fs::temp_directory_path() / ("filemanager-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Debugger::setBasePath(dir_ + "/");
        Debugger::setPacked(false);
    }
    void TearDown() override {
        Debugger::setBasePath(std::nullopt);
        Debugger::setPacked(false);
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(dir_, ignored);
    }
    std::string at(const std::string& name) const { return dir_ + "/" + name; }
    void put(const std::string& name, const std::string& content) const {
        std::ofstream out(at(name), std::ios::binary);
        out << content;
    }
    std::string get(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void mkdirs(const std::string& name) const { fs::create_directories(at(name)); }
    static mode_t modeOf(const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    // Names in the folder, temporaries included.
    Names entries(const std::string& name = "") const {
        Names names;
        for (const auto& entry : fs::directory_iterator(at(name)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir_;
};

TEST_F(FileManagerTest, ReadFileEndsEveryLineWithLineFeed) {
    struct Case {
        std::string content;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"a", "a\n"},
        {"a\n", "a\n"},
        {"a\r\nb", "a\nb\n"},
        {"a\rb\r", "a\nb\n"},
        {"a\n\n", "a\n\n"},
        {"\r\n\r\n", "\n\n"},
        {"\r\r\n\n", "\n\n\n"},
        {"x\n\ry", "x\n\ny\n"},
        {"caf\xc3\xa9\r\n", "caf\u00e9\n"},
        {"bad \xff byte", "bad \ufffd byte\n"},  // not UTF-8: read as U+FFFD
    };
    for (const Case& c : cases) {
        put("text.txt", c.content);
        EXPECT_EQ(FileManager::readFile("text.txt"), c.text) << testing::PrintToString(c.content);
    }
    // A long file crosses the read blocks.
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\r\n";
    put("big.txt", big);
    std::string expected = big;
    expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
    EXPECT_EQ(FileManager::readFile("big.txt"), expected);
}

TEST_F(FileManagerTest, ReadersRefuseMissingFilesAndDirectories) {
    mkdirs("folder");
    ::mkfifo(at("fifo").c_str(), 0600);  // no writer: a reader must not block on it
    for (const char* name : {"missing.txt", "folder", "folder/", "fifo", ""}) {
        EXPECT_EQ(FileManager::readFile(name), std::nullopt) << name;
        EXPECT_EQ(FileManager::readBinaryFile(name), std::nullopt) << name;
    }
}

TEST_F(FileManagerTest, FlagFormsUseThePathUnchanged) {
    put("here.txt", "base");
    EXPECT_EQ(FileManager::readFile("here.txt", false), "base\n");
    EXPECT_EQ(FileManager::readFile(at("here.txt"), true), "base\n");
    EXPECT_EQ(FileManager::readFile("here.txt", true), std::nullopt);  // relative to the working directory
    EXPECT_TRUE(FileManager::fileExists("here.txt"));
    EXPECT_TRUE(FileManager::fileExists(at("here.txt"), true));
    EXPECT_FALSE(FileManager::fileExists("here.txt", true));

    EXPECT_TRUE(FileManager::writeFile(at("plain.txt"), "one", true));
    EXPECT_EQ(get("plain.txt"), "one");
    EXPECT_TRUE(FileManager::appendFile(at("plain.txt"), "two", true));
    EXPECT_EQ(get("plain.txt"), "onetwo");
    EXPECT_TRUE(FileManager::copyFile(at("plain.txt"), at("copy.txt"), true));
    EXPECT_TRUE(FileManager::renameFile(at("copy.txt"), at("moved.txt"), true));
    EXPECT_EQ(get("moved.txt"), "onetwo");
    EXPECT_TRUE(FileManager::deleteFile(at("moved.txt"), true));
    EXPECT_FALSE(fs::exists(at("moved.txt")));

    // Without a base path the one-argument forms use the name as it is.
    Debugger::setBasePath(std::nullopt);
    EXPECT_EQ(FileManager::readFile(at("here.txt")), "base\n");
    EXPECT_EQ(FileManager::listFiles(dir_), (Names{"here.txt", "plain.txt"}));
}

TEST_F(FileManagerTest, BinaryRoundTripThroughCopy) {
    Bytes bytes(200000);
    std::mt19937 random(7);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    ASSERT_TRUE(FileManager::writeBinaryFile("data.bin", bytes));
    ASSERT_TRUE(FileManager::copyFile("data.bin", "copy.bin"));  // more than three blocks
    EXPECT_EQ(FileManager::readBinaryFile("copy.bin"), bytes);
    EXPECT_EQ(FileManager::getFileSize("copy.bin"), 200000);

    ASSERT_TRUE(FileManager::writeBinaryFile("empty.bin", Bytes{}));
    std::optional<Bytes> empty = FileManager::readBinaryFile("empty.bin");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    // Text is written unchanged, with no line-end conversion.
    ASSERT_TRUE(FileManager::writeFile("text.txt", "a\r\nb\n\u00e9"));
    EXPECT_EQ(get("text.txt"), "a\r\nb\n\u00e9");
    // Writing replaces the whole content.
    ASSERT_TRUE(FileManager::writeFile("text.txt", "x"));
    EXPECT_EQ(get("text.txt"), "x");
}

TEST_F(FileManagerTest, AppendCreatesAndAdds) {
    EXPECT_TRUE(FileManager::appendFile("log.txt", "one\n"));
    EXPECT_TRUE(FileManager::appendFile("log.txt", "two\n"));
    EXPECT_EQ(get("log.txt"), "one\ntwo\n");
    const Bytes tail = {0, 1, 255};
    EXPECT_TRUE(FileManager::appendBinaryFile("log.txt", tail));
    EXPECT_EQ(get("log.txt"), std::string("one\ntwo\n\0\1\xff", 11));
    EXPECT_TRUE(FileManager::appendBinaryFile("new.bin", tail));
    EXPECT_EQ(FileManager::readBinaryFile("new.bin"), tail);
    mkdirs("folder");
    EXPECT_FALSE(FileManager::appendFile("folder", "x"));
    EXPECT_FALSE(FileManager::appendFile("nodir/log.txt", "x"));
    EXPECT_FALSE(fs::exists(at("nodir")));
}

TEST_F(FileManagerTest, WritesNeverCreateParents) {
    EXPECT_FALSE(FileManager::writeFile("nodir/x.txt", "x"));
    EXPECT_FALSE(FileManager::writeBinaryFile("nodir/x.bin", Bytes{1}));
    EXPECT_FALSE(FileManager::copyFile("nothing", "nodir/x"));
    EXPECT_FALSE(fs::exists(at("nodir")));
    EXPECT_TRUE(entries().empty());
}

// The write goes to a temporary file that is renamed into place; when the write fails the old file stays
// whole and no temporary file is left behind.
TEST_F(FileManagerTest, FailedWriteKeepsThePreviousFile) {
    put("account.xml", "<old/>");
    const std::string large(8192, 'n');

    // A file-size limit makes the write fail after the first bytes, as a full disk would.
    struct sigaction ignore {};
    struct sigaction previousAction {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previousAction);
    struct rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    struct rlimit limit = previous;
    limit.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool written = FileManager::writeFile("account.xml", large);
    bool copied = false;
    {
        // Restore before asserting, so a failure does not leave the limit set.
        ::setrlimit(RLIMIT_FSIZE, &previous);
        put("big.txt", large);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        copied = FileManager::copyFile("big.txt", "account.xml");
        ::setrlimit(RLIMIT_FSIZE, &previous);
    }
    ::sigaction(SIGXFSZ, &previousAction, nullptr);
    EXPECT_FALSE(written);
    EXPECT_FALSE(copied);
    EXPECT_EQ(get("account.xml"), "<old/>");
    EXPECT_EQ(entries(), (Names{"account.xml", "big.txt"}));

    // A directory in the way is not replaced.
    mkdirs("taken/inner");
    EXPECT_FALSE(FileManager::writeFile("taken", "x"));
    EXPECT_TRUE(fs::is_directory(at("taken/inner")));

    // A read-only folder refuses the temporary file (root may write anyway).
    if (::geteuid() != 0) {
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(FileManager::writeFile("account.xml", "<new/>"));
        fs::permissions(dir_, fs::perms::owner_all);
        EXPECT_EQ(get("account.xml"), "<old/>");
    }
    EXPECT_EQ(entries(), (Names{"account.xml", "big.txt", "taken"}));
}

// The name form that start-up clean-ups look for: what a write killed before its rename leaves behind, and
// nothing that merely looks close to it.
TEST_F(FileManagerTest, TemporaryNamesAreRecognisedExactly) {
    put("account.xml", "<old/>");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Killed by SIGXFSZ in the middle of writing, as by a kill before the rename.
        ::signal(SIGXFSZ, SIG_DFL);
        struct rlimit none {};
        ::setrlimit(RLIMIT_CORE, &none);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        FileManager::writeFile("account.xml", std::string(8192, 'n'));
        ::_exit(0);
    }
    int status = 0;
    for (int waited = 0; waited < 5000 && ::waitpid(child, &status, WNOHANG) == 0; ++waited) ::usleep(1000);
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the writing child did not end";
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(get("account.xml"), "<old/>");
    Names names = entries();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(FileManager::isTemporaryName(names[0])) << names[0];
    EXPECT_FALSE(FileManager::isTemporaryName(names[1])) << names[1];

    struct Case {
        std::string name;
        bool temporary;
    };
    const std::vector<Case> cases = {
        {".scores.xml.4711.0.1f3a9c.tmp", true},
        {".map.name.vhm.1.a.b.tmp", true},
        {"..1.2.3.tmp", true},
        {"scores.xml.4711.0.1f3a9c.tmp", false},  // not hidden
        {".scores.xml.4711.0.1f3a9c.tmp~", false},
        {".scores.xml.4711.0.1f3a9c", false},
        {".scores.xml.47a1.0.1f3a9c.tmp", false},  // a process id is decimal
        {".scores.xml.4711.0.1F3A9C.tmp", false},  // hex is written in lower case
        {".scores.xml.4711.0..tmp", false},
        {".scores.xml.4711.0.tmp", false},
        {".4711.0.1f3a9c.tmp", false},
        {".tmp", false},
        {"notes.tmp", false},
        {".x/.scores.xml.4711.0.1f3a9c.tmp", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FileManager::isTemporaryName(c.name), c.temporary) << c.name;
}

TEST_F(FileManagerTest, PermissionsOfWrittenFiles) {
    mode_t oldMask = ::umask(022);
    EXPECT_TRUE(FileManager::writeFile("plain.txt", "x"));
    EXPECT_EQ(modeOf(at("plain.txt")), 0644u);
    ::chmod(at("plain.txt").c_str(), 0640);
    EXPECT_TRUE(FileManager::writeFile("plain.txt", "y"));
    EXPECT_EQ(modeOf(at("plain.txt")), 0640u);  // a rewrite keeps the mode

    using Access = FileManager::Access;
    EXPECT_TRUE(FileManager::writeFile("secret.xml", "s", false, Access::OWNER_ONLY));
    EXPECT_EQ(modeOf(at("secret.xml")), 0600u);
    EXPECT_TRUE(FileManager::writeBinaryFile("plain.txt", Bytes{1}, false, Access::OWNER_ONLY));
    EXPECT_EQ(modeOf(at("plain.txt")), 0600u);  // owner-only whatever it was
    EXPECT_TRUE(FileManager::appendFile("secret.log", "s", false, Access::OWNER_ONLY));
    EXPECT_EQ(modeOf(at("secret.log")), 0600u);
    EXPECT_TRUE(FileManager::createDirectory("users/2024/03", Access::OWNER_ONLY));
    EXPECT_EQ(modeOf(at("users")), 0700u);
    EXPECT_EQ(modeOf(at("users/2024")), 0700u);
    EXPECT_EQ(modeOf(at("users/2024/03")), 0700u);
    EXPECT_TRUE(FileManager::createDirectory("open"));
    EXPECT_EQ(modeOf(at("open")), 0755u);
    ::umask(oldMask);
}

TEST_F(FileManagerTest, WriteThroughLinkKeepsTheLink) {
    put("real.txt", "old");
    fs::create_symlink("real.txt", at("link.txt"));
    EXPECT_TRUE(FileManager::writeFile("link.txt", "new"));
    EXPECT_TRUE(fs::is_symlink(at("link.txt")));
    EXPECT_EQ(get("real.txt"), "new");
}

TEST_F(FileManagerTest, CopyOntoItselfLeavesItIntact) {
    put("same.txt", "precious");
    fs::create_hard_link(at("same.txt"), at("hard.txt"));
    mkdirs("sub");
    EXPECT_FALSE(FileManager::copyFile("same.txt", "same.txt"));
    EXPECT_FALSE(FileManager::copyFile("same.txt", "./same.txt"));
    EXPECT_FALSE(FileManager::copyFile("same.txt", "sub/../same.txt"));
    EXPECT_FALSE(FileManager::copyFile("same.txt", "hard.txt"));
    EXPECT_EQ(get("same.txt"), "precious");
    EXPECT_FALSE(FileManager::copyFile("missing.txt", "other.txt"));
    EXPECT_FALSE(FileManager::copyFile("sub", "other.txt"));
    EXPECT_FALSE(fs::exists(at("other.txt")));
    EXPECT_TRUE(FileManager::copyFile("same.txt", "sub/copy.txt"));
    EXPECT_EQ(get("sub/copy.txt"), "precious");
}

TEST_F(FileManagerTest, RenameDeleteAndExists) {
    put("a.txt", "a");
    mkdirs("full/inner");
    mkdirs("empty");
    EXPECT_TRUE(FileManager::fileExists("a.txt"));
    EXPECT_TRUE(FileManager::fileExists("full"));
    EXPECT_FALSE(FileManager::fileExists("b.txt"));
    EXPECT_TRUE(FileManager::renameFile("a.txt", "b.txt"));
    EXPECT_FALSE(FileManager::fileExists("a.txt"));
    EXPECT_EQ(get("b.txt"), "a");
    EXPECT_FALSE(FileManager::renameFile("a.txt", "c.txt"));
    EXPECT_FALSE(FileManager::renameFile("b.txt", "nodir/c.txt"));
    EXPECT_TRUE(FileManager::deleteFile("b.txt"));
    EXPECT_FALSE(FileManager::deleteFile("b.txt"));
    EXPECT_FALSE(FileManager::deleteFile("full"));
    EXPECT_TRUE(FileManager::deleteFile("empty"));
    EXPECT_TRUE(fs::exists(at("full/inner")));
    EXPECT_FALSE(fs::exists(at("empty")));
}

TEST_F(FileManagerTest, ListFilesSortedByCharacterCodes) {
    for (const char* name : {"B", "a", "C", "_x"}) put(name, "");
    mkdirs("dir");
    fs::create_symlink("a", at("link"));
    fs::create_symlink("nowhere", at("broken"));
    fs::create_directory_symlink("dir", at("dirlink"));
    EXPECT_EQ(FileManager::listFiles(""), (Names{"B", "C", "_x", "a", "broken", "link"}));
    mkdirs("empty");
    EXPECT_EQ(FileManager::listFiles("empty"), Names{});
    EXPECT_EQ(FileManager::listFiles("a"), std::nullopt);
    EXPECT_EQ(FileManager::listFiles("missing"), std::nullopt);
}

TEST_F(FileManagerTest, ListDirectoriesIsTheSetOfSubdirectories) {
    for (const char* name : {"one", "two", "three/deeper"}) mkdirs(name);
    put("file", "");
    std::optional<Names> found = FileManager::listDirectories("");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(std::set<std::string>(found->begin(), found->end()),
              (std::set<std::string>{"one", "three", "two"}));
    EXPECT_EQ(found->size(), 3u);
    EXPECT_EQ(FileManager::listDirectories("one"), Names{});
    EXPECT_EQ(FileManager::listDirectories("file"), std::nullopt);
    EXPECT_EQ(FileManager::listDirectories("missing"), std::nullopt);
}

TEST_F(FileManagerTest, ListAllFilesBreadthFirst) {
    mkdirs("top/s");
    put("top/x", "");
    put("top/s/y", "");
    EXPECT_EQ(FileManager::listAllFiles("top"), (Names{"x", "s/y"}));

    // Three levels: every file of a level comes before the files of the level below.
    mkdirs("tree/a/deep");
    mkdirs("tree/b");
    put("tree/root", "");
    put("tree/a/deep/last", "");
    put("tree/a/one", "");
    put("tree/b/two", "");
    std::optional<Names> all = FileManager::listAllFiles("tree");
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ((*all)[0], "root");
    EXPECT_EQ(std::set<std::string>(all->begin() + 1, all->begin() + 3),
              (std::set<std::string>{"a/one", "b/two"}));
    EXPECT_EQ((*all)[3], "a/deep/last");

    // Linked directories are not entered, so a loop ends.
    mkdirs("loop/inner");
    put("loop/inner/f", "");
    fs::create_directory_symlink("..", at("loop/inner/up"));
    fs::create_directory_symlink("../..", at("loop/inner/upper"));
    EXPECT_EQ(FileManager::listAllFiles("loop"), (Names{"inner/f"}));
    EXPECT_EQ(FileManager::listAllFiles("top/x"), std::nullopt);
    EXPECT_EQ(FileManager::listAllFiles("missing"), std::nullopt);
}

TEST_F(FileManagerTest, DeleteDirectoryRemovesFileFreeTrees) {
    mkdirs("empty/a/b");
    mkdirs("empty/c");
    EXPECT_TRUE(FileManager::deleteDirectory("empty"));
    EXPECT_FALSE(fs::exists(at("empty")));

    mkdirs("keep/a/b");
    EXPECT_TRUE(FileManager::deleteDirectory("keep", false));
    EXPECT_TRUE(fs::is_directory(at("keep")));
    EXPECT_TRUE(fs::is_empty(at("keep")));

    mkdirs("held/a/b/c");
    put("held/a/b/c/file", "keep me");
    EXPECT_FALSE(FileManager::deleteDirectory("held"));
    EXPECT_EQ(get("held/a/b/c/file"), "keep me");

    // A link to a directory elsewhere is left alone, and so is what it points to.
    mkdirs("outside/empty");
    mkdirs("linked");
    fs::create_directory_symlink(at("outside"), at("linked/out"));
    EXPECT_FALSE(FileManager::deleteDirectory("linked"));
    EXPECT_TRUE(fs::is_directory(at("outside/empty")));
    EXPECT_TRUE(fs::is_symlink(at("linked/out")));

    EXPECT_FALSE(FileManager::deleteDirectory("missing"));
    put("plain", "");
    EXPECT_FALSE(FileManager::deleteDirectory("plain"));
    EXPECT_TRUE(fs::exists(at("plain")));
}

TEST_F(FileManagerTest, DeleteDirectoryStopsAtTheFirstThatWillNotGo) {
    for (const char* name : {"d/e1/deeper", "d/e2", "d/stays/below", "d/e3/deeper", "d/e4"}) mkdirs(name);
    put("d/stays/below/file", "");
    // The walk follows the file system's listing order, which listDirectories shows.
    std::optional<Names> order = FileManager::listDirectories("d");
    ASSERT_TRUE(order.has_value());
    EXPECT_FALSE(FileManager::deleteDirectory("d"));
    bool passed = false;
    for (const std::string& name : *order) {
        if (name == "stays") {
            passed = true;
            EXPECT_TRUE(fs::exists(at("d/stays/below/file")));
        } else {
            EXPECT_EQ(fs::exists(at("d/" + name)), passed) << name;  // removed before, kept after
        }
    }
    EXPECT_TRUE(fs::is_directory(at("d")));
}

TEST_F(FileManagerTest, SizesAndAbsolutePaths) {
    put("a", "12345");
    put("b", "123");
    mkdirs("dir");
    EXPECT_EQ(FileManager::getFileSize("a"), 5);
    EXPECT_EQ(FileManager::getFileSize("missing"), 0);
    EXPECT_EQ(FileManager::getFileSize("dir"), 0);
    EXPECT_EQ(FileManager::getCombinedSize("", Names{"a", "b", "missing"}), 8);
    EXPECT_EQ(FileManager::getCombinedSize("", std::nullopt), 0);
    put("dir/c", "1");
    EXPECT_EQ(FileManager::getCombinedSize("dir", Names{"c"}), 1);
    // The names listAllFiles gives, "sub/file" below the folder, count; names that leave it do not.
    mkdirs("dir/s/t");
    put("dir/s/y", "1234567");
    put("dir/s/t/z", "12");
    const std::optional<Names> all = FileManager::listAllFiles("dir");
    ASSERT_EQ(all, (Names{"c", "s/y", "s/t/z"}));
    EXPECT_EQ(FileManager::getCombinedSize("dir", all), 1 + 7 + 2);
    EXPECT_EQ(FileManager::getCombinedSize("dir", Names{"s/y", "s//t/z", "./c", "s/missing"}), 7 + 2 + 1);
    const std::string outside = at("a");
    EXPECT_EQ(FileManager::getCombinedSize("dir", Names{"../a", "s/../../a", "s/../c", "..", ".", "", outside}),
              0);

    EXPECT_EQ(FileManager::getAbsolutePath("a"), at("a"));
    EXPECT_EQ(FileManager::getAbsolutePath("missing"), std::nullopt);
    Debugger::setBasePath(std::nullopt);
    std::string cwd = fs::current_path().string();
    EXPECT_EQ(FileManager::getAbsolutePath("."), cwd + "/.");
}

// A name counts only while its path stays in the folder: a link that leads out of it counts 0, however it is
// reached; a link that stays inside counts what it leads to.
TEST_F(FileManagerTest, CombinedSizeCountsNothingALinkLeadsOutTo) {
    mkdirs("outside");
    mkdirs("top/sub/deeper");
    put("outside/secret", std::string(25, 's'));
    put("top/own", "1234");
    put("top/sub/deeper/f", "123");
    fs::create_directory_symlink("../outside", at("top/link"));
    fs::create_directory_symlink(at("outside"), at("top/sub/absolute"));
    fs::create_symlink("../outside/secret", at("top/filelink"));
    fs::create_directory_symlink("sub", at("top/inside"));
    fs::create_symlink("sub/deeper/f", at("top/ownlink"));
    fs::create_directory_symlink("../..", at("top/sub/up"));
    struct Case {
        const char* name;
        int64_t size;
    } cases[] = {
        {"own", 4},
        {"link/secret", 0},
        {"sub/absolute/secret", 0},
        {"filelink", 0},
        {"sub/up/outside/secret", 0},
        {"sub/up/top/own", 4},
        {"inside/deeper/f", 3},
        {"ownlink", 3},
        {"link", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileManager::getCombinedSize("top", Names{c.name}), c.size) << c.name;
    // The folder itself may be reached through a link.
    fs::create_directory_symlink("top", at("alias"));
    EXPECT_EQ(FileManager::getCombinedSize("alias", Names{"own", "link/secret", "inside/deeper/f"}), 4 + 3);
}

TEST_F(FileManagerTest, CreateDirectoryOnlyWhenNew) {
    EXPECT_TRUE(FileManager::createDirectory("a/b/c"));
    EXPECT_TRUE(fs::is_directory(at("a/b/c")));
    EXPECT_FALSE(FileManager::createDirectory("a/b/c"));
    EXPECT_FALSE(FileManager::createDirectory("a"));
    EXPECT_TRUE(FileManager::createDirectory("a/d/"));
    put("file", "");
    EXPECT_FALSE(FileManager::createDirectory("file"));
    EXPECT_FALSE(FileManager::createDirectory("file/sub"));
}

// The test program packs resources/packed/... as ":/packed/...".
TEST_F(FileManagerTest, PackedResourceFallback) {
    const std::string greeting = "first line\nsecond line\n";
    struct Case {
        bool packed;
        bool unchanged;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {true, false, greeting},
        {true, true, std::nullopt},
        {false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        Debugger::setPacked(c.packed);
        EXPECT_EQ(FileManager::readFile("packed/greeting.txt", c.unchanged), c.text)
            << c.packed << c.unchanged;
    }

    Debugger::setPacked(true);
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(FileManager::readBinaryFile("packed/bytes.bin"), all);
    EXPECT_EQ(FileManager::readBinaryFile("packed/bytes.bin", true), std::nullopt);
    EXPECT_EQ(FileManager::readFile("packed/missing.txt"), std::nullopt);
    EXPECT_EQ(FileManager::readFile("packed/folder"), std::nullopt);  // a packed folder is no file
    EXPECT_EQ(FileManager::readFile("packed/folder/inner.txt"), "inside\n");
    EXPECT_EQ(FileManager::readFile("/packed/greeting.txt"), std::nullopt);  // absolute names never fall back

    // A file on disk wins over the packed one.
    mkdirs("packed");
    put("packed/greeting.txt", "from disk");
    EXPECT_EQ(FileManager::readFile("packed/greeting.txt"), "from disk\n");
    // A folder on disk by that name is there: no fallback, and no file.
    fs::remove(at("packed/greeting.txt"));
    mkdirs("packed/greeting.txt");
    EXPECT_EQ(FileManager::readFile("packed/greeting.txt"), std::nullopt);
    // Without a base path the same resource name is found.
    Debugger::setBasePath(std::nullopt);
    EXPECT_EQ(FileManager::readFile("packed/greeting.txt"), greeting);
    // Nothing is written to the packed resources.
    Debugger::setBasePath(dir_ + "/");
    EXPECT_FALSE(FileManager::writeFile("packed/folder/inner.txt", "x"));
}

// Runs work on a thread of its own whose file-system identity is the unprivileged user "nobody": the kernel
// then drops root's override of file modes for that thread alone, so a file's mode holds for root as well.
// The rest of the process keeps its identity. (Without the right to change it the thread keeps the caller's,
// which as an ordinary user obeys file modes anyway.)
template <class Work>
auto asUnprivilegedUser(Work work) {
    std::optional<decltype(work())> result;
    std::thread reader([&] {
        constexpr uid_t nobody = 65534;
        ::setfsgid(nobody);
        ::setfsuid(nobody);
        result = work();
    });
    reader.join();
    return *result;
}

// A file that is there but cannot be read is a failure of both readers, not a reason to read the packed
// resource of the same name.
TEST_F(FileManagerTest, UnreadableFileDoesNotFallBack) {
    Debugger::setPacked(true);
    mkdirs("packed");
    put("packed/greeting.txt", "locked");
    ::chmod(at("packed/greeting.txt").c_str(), 0);
    fs::permissions(dir_, fs::perms(0755));
    fs::permissions(at("packed"), fs::perms(0755));
    struct Seen {
        bool exists = false;
        int openError = 0;
        std::optional<std::string> text;
        std::optional<Bytes> bytes;
    };
    const Seen seen = asUnprivilegedUser([this] {
        Seen s;
        s.exists = FileManager::fileExists("packed/greeting.txt");
        const int fd = ::open(at("packed/greeting.txt").c_str(), O_RDONLY | O_CLOEXEC);
        s.openError = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        s.text = FileManager::readFile("packed/greeting.txt");
        s.bytes = FileManager::readBinaryFile("packed/greeting.txt");
        return s;
    });
    ASSERT_TRUE(seen.exists) << "the reader must see the file (the folders must be searchable for it)";
    ASSERT_EQ(seen.openError, EACCES) << "the reader must be refused the file";
    EXPECT_EQ(seen.text, std::nullopt);
    EXPECT_EQ(seen.bytes, std::nullopt);
    // The same reader gets the packed text once the file is gone.
    fs::remove(at("packed/greeting.txt"));
    EXPECT_EQ(asUnprivilegedUser([] { return FileManager::readFile("packed/greeting.txt"); }),
              FileManager::readFile("packed/greeting.txt"));
    EXPECT_NE(FileManager::readFile("packed/greeting.txt"), std::nullopt);
}

}  // namespace
