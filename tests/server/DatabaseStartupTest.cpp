// The store's start-up, data folders, account scan, administrator account and log.
#include <cerrno>
#include <cstring>

#include "DatabaseFixture.h"

// What the store still holds of the administrator's clear password.
class DatabaseTestAccess {
  public:
    // The password can be held in two places, the store's own member and the options it was given.
    // Either one counts, so wiping only one of them still shows as held.
    static bool holdsAdministratorPassword(const Database& store) {
        return store.ADMIN_PASS.hasValue() || store.options.adminPassword.hasValue();
    }
};

namespace storetest {
namespace {

TEST_F(DatabaseTest, FirstStartCreatesFoldersLogAndAdministrator) {
    Database& db = open();
    EXPECT_TRUE(std::filesystem::is_directory(path("logs")));
    EXPECT_TRUE(std::filesystem::is_directory(path("maps")));
    EXPECT_EQ(mode("logs"), 0700u);
    EXPECT_EQ(mode("maps"), 0700u);

    std::vector<std::string> logs = logFiles();
    ASSERT_EQ(logs.size(), 1u);
    // The pattern stands for the shape of an identifier: date, "T", time, "M", a three-digit
    // counter, then the suffix.
    EXPECT_TRUE(fits(logs[0], "99999999T999999M999.xml")) << logs[0];
    EXPECT_EQ(mode("logs/" + logs[0]), 0600u);
    EXPECT_EQ("logs/" + logs[0], db.getLogPath());

    std::vector<Node> users = db.getUserRecords();
    ASSERT_EQ(users.size(), 1u);
    Node admin = users[0];
    std::string id = *admin->getAttribute("userid");
    // The clock of the tests is frozen, so the date in the identifier is known. The rest is taken
    // from the record and not fixed here.
    EXPECT_EQ(id.substr(0, 9), "20240305T");
    std::string file = userFile(admin);
    std::string serial = *admin->getAttribute("serial");
    EXPECT_TRUE(fits(serial, "XXXXXXXX"));
    // Compares the whole file, so an additional attribute would show up too. The password is
    // stored as its digest, and the email comes last because it is added by a second save.
    EXPECT_EQ(read(file), "<user userid=\"" + id + "\" username=\"admin\" password=\"" + ADMIN_DIGEST +
                              "\" serial=\"" + serial + "\" email=\"admin@example.org\"/>\n");
    EXPECT_EQ(mode(file), 0600u);
    // The account path is made of the id: year, month, day, then the rest as the account's folder.
    // Each level is checked, since a parent with wider rights would let others list the accounts.
    for (const std::string& level :
         {id.substr(0, 4), id.substr(0, 4) + "/03", id.substr(0, 4) + "/03/05", accountDir(id)}) {
        EXPECT_EQ(mode(level), 0700u) << level;
    }

    // At the default level 3 exactly the two saves of the administrator's record are logged, without secrets.
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 2u) << allLogText();
    // The first save comes before the email is set, the second after it. Both lines lack the
    // password and serial that the file itself holds.
    EXPECT_EQ(lines[0], "2024.03.05 09:01:02: <user userid=\"" + id + "\" username=\"admin\"/>");
    EXPECT_EQ(lines[1], "2024.03.05 09:01:02: <user userid=\"" + id +
                            "\" username=\"admin\" email=\"admin@example.org\"/>");
    // The clear password is in no file at all.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        // read() takes names relative to the data folder, while the iterator gives full paths.
        std::string text = read(std::filesystem::relative(entry.path(), dir).string());
        EXPECT_EQ(text.find(ADMIN_PASSWORD), std::string::npos) << entry.path();
        // The digest and serial are looked for in the logs only, because the account file has to
        // contain them.
        if (entry.path().string().find("logs/") != std::string::npos) {
            EXPECT_EQ(text.find(ADMIN_DIGEST), std::string::npos);
            EXPECT_EQ(text.find(serial), std::string::npos);
        }
    }
    // A password given by the operator is not written out; the file appears only when one had to
    // be drawn.
    EXPECT_FALSE(exists("admin-password.txt"));
    EXPECT_TRUE(db.isAdmin(std::string("admin")));
    EXPECT_EQ(db.getVersion(), VERSION);
}

TEST_F(DatabaseTest, WithoutPasswordSettingAPasswordIsGeneratedIntoAnOwnerOnlyFile) {
    // An empty setting must act like a missing one, otherwise the administrator would get an
    // account with an empty password.
    for (std::optional<std::string> setting :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        TearDown();
        SetUp();
        Database::Options o = options();
        o.adminPassword = setting;
        // The start tells the operator where the password is, so the output is captured and
        // checked below for the file name and for the absence of the password itself.
        testing::internal::CaptureStdout();
        Database& db = open({}, o);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(exists("admin-password.txt"));
        EXPECT_EQ(mode("admin-password.txt"), 0600u);
        std::string text = read("admin-password.txt");
        // Sixteen characters and a line feed. The line feed is not part of the password, so it is
        // cut off before hashing.
        ASSERT_EQ(text.size(), 17u);
        ASSERT_EQ(text.back(), '\n');
        std::string password = text.substr(0, 16);
        EXPECT_TRUE(fits(password, std::string(16, 'x')));
        Node admin = db.findUserNodeByUsername(std::string("admin"));
        ASSERT_TRUE(admin);
        // Ties the file to the account: the text the operator reads there must be the one whose
        // digest was stored.
        EXPECT_EQ(admin->getAttribute("password"), SecureHash::createHash(password));
        EXPECT_NE(out.find("admin-password.txt"), std::string::npos);
        EXPECT_EQ(out.find(password), std::string::npos);
        EXPECT_EQ(allLogText().find(password), std::string::npos);
    }
}

TEST_F(DatabaseTest, SecondStartRebuildsTheSameListsWithoutASecondAdministrator) {
    Database& first = open();
    Node alice = createUser("alice");
    Node bob = createUser("bob");
    createHero(alice, "Alicia");
    // One thing of each kind the store rebuilds at start-up: accounts, a hero, a score and a map.
    ASSERT_FALSE(first.HighscoreAdd(alice, std::string("Alicia"), 500, true, false));
    XMLTree map(std::string_view("<map size=\"3\"/>"));
    ASSERT_FALSE(first.MapDataSave(bob, &map));
    // Kept as text because open() replaces the store, and the first one must not be used after
    // that.
    std::vector<std::string> before;
    for (const Node& record : first.getUserRecords()) before.push_back(record->toString());
    std::string heroes = first.getHeroEntries()[0]->toString();
    std::string scores = first.HighscoreList();
    std::vector<std::string> maps = first.getMapList();

    // Moves the frozen clock on by five seconds, so the second start happens at a later time than
    // the files of the first.
    now += 5000;
    Database& second = open();
    std::vector<std::string> after;
    for (const Node& record : second.getUserRecords()) after.push_back(record->toString());
    EXPECT_EQ(after[0], before[0]);  // the administrator comes first again
    // Apart from the administrator, the order after a restart follows the scan of the folders and
    // not the order of creation, so both sides are sorted before they are compared.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    ASSERT_EQ(second.getHeroEntries().size(), 1u);
    EXPECT_EQ(second.getHeroEntries()[0]->toString(), heroes);
    EXPECT_EQ(second.HighscoreList(), scores);
    EXPECT_EQ(second.getMapList(), maps);
    // The hero entry must lead back to its owner, so the link between hero and account is rebuilt
    // as well.
    EXPECT_EQ(second.findHeroNodeByHeroname(std::string("Alicia"))->getAttribute("username"), "alice");
    EXPECT_EQ(logFiles().size(), 2u);
}

TEST_F(DatabaseTest, StartupFailuresEndTheProcessWithStatusOneAndASentence) {
    // Each case breaks one thing. The sentence is compared as a beginning only, since the message
    // about the log file goes on with a path and the system's reason.
    struct Case {
        std::vector<std::string> arguments;
        std::string email;
        bool logsIsAFile;
        bool accountsBlocked;  // the folder of the accounts' year is a file
        std::string sentence;  // the beginning of the line on standard error
    } cases[] = {
        {{"-admin", "bad name"},
         "admin@example.org",
         false,
         false,
         "User creation failed due to an invalid username.\n"},
        {{"-admin", "b_d"},
         "admin@example.org",
         false,
         false,
         "User creation failed due to an invalid username.\n"},
        {{},
         "a+b@example.org",
         false,
         false,
         "Account registration failed due to an invalid email address.\n"},
        {{}, "a@b@c", false, false, "Account registration failed due to an invalid email address.\n"},
        {{}, "admin@example.org", true, false, "The log file "},
        {{}, "admin@example.org", false, true, "User creation failed due to invalid user data.\n"},
    };
    // With a password given and with one to be drawn: a failed first start leaves no password file.
    for (const bool passwordGiven : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sentence + (passwordGiven ? " (password given)" : " (password drawn)"));
            TearDown();
            SetUp();
            if (c.logsIsAFile) {
                // A file named "logs" stands where the folder belongs, so the log cannot be opened
                // and the start has to end there.
                write("logs", "not a folder");
                // An account that must not be read before the failure.
                write("2020/01/01/T000000M000/userdata.xml",
                      "<user userid=\"20200101T000000M000\" username=\"x\"/>\n");
            }
            // The identifiers are drawn in order from the frozen clock: the next ones share this year.
            const std::string year = Identifier::createUniqueID().substr(0, 4);
            if (c.accountsBlocked) write(year, "not a folder");
            Database::Options o = options();
            o.adminEmail = c.email;
            // Without the setting the store has to draw a password. A password file left by a
            // failed start would name a password that belongs to no account.
            if (!passwordGiven) o.adminPassword.wipe();
            testing::internal::CaptureStderr();
            bool exited = false;
            // The exit hook of these tests throws instead of ending the process, so the test can
            // go on and look at what the failed start left behind.
            try {
                open(c.arguments, o);
            } catch (const ProcessExit& e) {
                exited = true;
                EXPECT_EQ(e.status, 1);
            }
            // Fetched after the catch, so the capture is closed whether or not the start failed as
            // expected.
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(exited);
            EXPECT_EQ(exitStatus, 1);
            EXPECT_EQ(err.substr(0, c.sentence.size()), c.sentence);
            // One line feed means one sentence: the failure is reported once and not again by an
            // outer level.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_FALSE(exists("admin-password.txt"));
            if (c.logsIsAFile) {
                EXPECT_NE(err.find("/logs/"), std::string::npos) << err;
                // The message ends with the system's own text for the error, which tells the
                // operator that a part of the path is not a folder.
                EXPECT_NE(err.find(": " + std::string(std::strerror(ENOTDIR)) + "\n"), std::string::npos)
                    << err;
            } else if (!c.accountsBlocked) {
                // Nothing of the administrator was left behind for the next start to find.
                EXPECT_FALSE(exists(year));
            }
        }
    }
}

// The store keeps the clear administrator password only until it is hashed, or until it knows the account
// exists; the options it was given keep no copy.
TEST_F(DatabaseTest, TheClearAdministratorPasswordIsWipedOnceHashed) {
    // The first start creates the account, so the password is hashed and then dropped.
    Database& first = open();
    ASSERT_TRUE(first.findUserNodeByUsername(std::string("admin")));
    EXPECT_FALSE(DatabaseTestAccess::holdsAdministratorPassword(first));
    // The account exists by now and the password is not needed. It must be dropped on this path as
    // well, where no hashing takes place.
    Database& second = open();
    EXPECT_FALSE(DatabaseTestAccess::holdsAdministratorPassword(second));

    // Moving the options (as the server hands them to the store) leaves no copy in the source.
    Database::Options given = options();
    Database::Options taken(std::move(given));
    // Reading the moved-from object is the point of the test. A plain std::optional keeps its
    // value flag after a move, so the type used here has to clear its source itself.
    EXPECT_FALSE(given.adminPassword.hasValue());
    EXPECT_EQ(taken.adminPassword.get(), std::string(ADMIN_PASSWORD));
    // Move assignment is a separate operation from move construction and must clear its source
    // too.
    given = std::move(taken);
    EXPECT_FALSE(taken.adminPassword.hasValue());
    EXPECT_EQ(given.adminPassword.get(), std::string(ADMIN_PASSWORD));
}

TEST_F(DatabaseTest, AnExitHookThatReturnsStillAbandonsTheStart) {
    Database::Options o = options();
    // This hook records the status and returns, unlike the usual one, which throws.
    o.exit = [this](int status) { exitStatus = status; };
    testing::internal::CaptureStderr();
    // When the hook comes back, open() must still not hand out a half-built store, so the start
    // ends with an exception of its own.
    EXPECT_THROW(open({"-admin", "no way"}, o), Database::StartupError);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(exitStatus, 1);
}

TEST_F(DatabaseTest, AdminOptionLastPairWins) {
    // The option is read as a pair with the text behind it. In "-admin -admin bob" the first pair
    // names "-admin" and the second "bob", and the last one counts. At the end of the line there
    // is no text to pair with, so the option is ignored; its spelling is case-sensitive.
    struct Case {
        std::vector<std::string> arguments;
        std::string admin;
    } cases[] = {
        {{}, "admin"},
        {{"-admin", "A", "-admin", "B"}, "B"},
        {{"-admin"}, "admin"},
        {{"-admin", "-admin", "bob"}, "bob"},
        {{"-debug", "-admin", "Zed", "-admin"}, "Zed"},
        {{"-Admin", "x"}, "admin"},
    };
    for (const Case& c : cases) {
        // Each case needs an empty data folder. An administrator from an earlier case would still
        // be there as a second account.
        TearDown();
        SetUp();
        Database& db = open(c.arguments);
        EXPECT_EQ(db.getAdminName(), c.admin);
        ASSERT_EQ(db.getUserRecords().size(), 1u);
        EXPECT_EQ(db.getUserRecords()[0]->getAttribute("username"), c.admin);
    }
}

// Five accounts of one day placed by hand; the scan order is the file system's order of their folders.
class DatabaseScanTest : public DatabaseTest {
  protected:
    // Writes the accounts u0, u1 and so on and returns their names in the order in which their
    // folders are listed. That order is up to the file system, so tests compare with the returned
    // list and not with the order of creation.
    std::vector<std::string> placeAccounts(int count) {
        for (int i = 0; i < count; ++i) {
            // The index goes into the seconds, so account 2 is "20230607T120012M000". Starting at
            // 10 keeps two digits, which the fixed length of the id needs.
            std::string id = "20230607T1200" + std::to_string(10 + i) + "M000";
            write(accountDir(id) + "/userdata.xml", "<user userid=\"" + id + "\" username=\"u" +
                                                        std::to_string(i) + "\" password=\"" + PW_DIGEST +
                                                        "\" serial=\"AAAAAAAA\"/>\n");
        }
        std::vector<std::string> names;
        std::vector<std::string> folders = *FileManager::listDirectories("2023/06/07");
        for (const std::string& folder : folders) {
            std::string text = read("2023/06/07/" + folder + "/userdata.xml");
            names.push_back(*XMLTree(text).getRoot()->getAttribute("username"));
        }
        return names;
    }
    static std::vector<std::string> names(const Database& db) {
        std::vector<std::string> result;
        for (const Node& record : db.getUserRecords()) result.push_back(*record->getAttribute("username"));
        return result;
    }
};

TEST_F(DatabaseScanTest, TheAdministratorsRecordStartsTheRingOfTheList) {
    std::vector<std::string> order = placeAccounts(5);
    Database& db = open({"-admin", order[2]});
    // The list is turned, not reordered: with the administrator at index 2, the records run 2, 3,
    // 4 and then 0, 1. Moving just that record to the front would give 2, 0, 1, 3, 4.
    EXPECT_EQ(names(db), (std::vector<std::string>{order[2], order[3], order[4], order[0], order[1]}));
    // This record has moved from index 0 to index 3, and the search by name must still find it.
    EXPECT_EQ(db.findUserNodeByUsername(order[0])->getAttribute("username"), order[0]);
}

TEST_F(DatabaseScanTest, WithoutTheAdministratorTheOrderStaysAndTheNewRecordComesLast) {
    std::vector<std::string> order = placeAccounts(5);
    Database& db = open();
    // No placed account is the administrator, so one is created after the scan and joins at the
    // end, without turning the list.
    order.push_back("admin");
    EXPECT_EQ(names(db), order);
}

TEST_F(DatabaseScanTest, OnlyFourLevelsAndOnlyTheFirstFolderEndingInLogsIsSkipped) {
    placeAccounts(1);
    // Five folders deep, one too many. The files at two and three levels below are too shallow,
    // and none of these three names may appear in the list.
    write("2023/06/07/T000000M000/deeper/userdata.xml", "<user userid=\"x\" username=\"five\"/>\n");
    write("2023/06/userdata.xml", "<user userid=\"y\" username=\"two\"/>\n");
    write("2023/06/08/userdata.xml", "<user userid=\"z\" username=\"three\"/>\n");
    // Has the right depth, and its top folder ends in "logs" without being the log folder. Whether
    // it is scanned depends on which such folder the listing gives first.
    write("catalogs/a/b/c/userdata.xml", "<user userid=\"c\" username=\"cat\"/>\n");
    // The map folder is not left out of the scan, so an account file at the right depth inside it
    // is read like others.
    write("maps/a/b/c/userdata.xml", "<user userid=\"m\" username=\"mapper\"/>\n");
    std::vector<std::string> top = *FileManager::listDirectories(".");
    Database& db = open();
    std::vector<std::string> found = names(db);
    std::sort(found.begin(), found.end());
    // "catalogs" is found only when "logs" is the first folder whose name ends in "logs".
    bool logsFirst = false;
    // Looks for the first name with that ending and stops there, as the store skips just one such
    // folder.
    for (const std::string& name : top) {
        if (name.size() >= 4 && name.substr(name.size() - 4) == "logs") {
            logsFirst = name == "logs";
            break;
        }
    }
    std::vector<std::string> expected = {"admin", "mapper", "u0"};
    // Position 1 keeps the expected names sorted: admin, cat, mapper, u0.
    if (logsFirst) expected.insert(expected.begin() + 1, "cat");
    EXPECT_EQ(found, expected);
}

TEST_F(DatabaseScanTest, ADamagedAccountFileDoesNotTakeTheFollowingAccountsWithIt) {
    std::vector<std::string> order = placeAccounts(4);
    // A truncated file (cut inside an attribute) and one the parser refuses.
    std::string first = "2023/06/07/T120011M000/userdata.xml";
    std::string second = "2023/06/07/T120012M000/userdata.xml";
    // Cut off inside an attribute, yet the parser accepts what came before it, so u1 is still
    // listed.
    write(first, "<user userid=\"20230607T120011M000\" username=\"u1\" passw");
    // The missing space between the attributes makes the parser refuse this one. The account is
    // left out and named in the log, and u3 must be loaded all the same.
    write(second, "<user userid=\"20230607T120012M000\"username=\"u2\"/>\n");
    Database& db = open();
    std::vector<std::string> found = names(db);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"admin", "u0", "u1", "u3"}));
    EXPECT_NE(allLogText().find("Unreadable account file left out: ./" + second), std::string::npos);
    // The damaged files are left as they are.
    EXPECT_EQ(read(second), "<user userid=\"20230607T120012M000\"username=\"u2\"/>\n");
}

// Writes killed before their rename leave hidden temporary files; the next start removes exactly those, so
// that an account folder holding one can still be deleted.
TEST_F(DatabaseScanTest, LeftoverTemporaryFilesAreRemovedAtStartUpAndWithTheirAccount) {
    std::vector<std::string> order = placeAccounts(1);
    const std::string account = "2023/06/07/T120010M000";
    // The names have one shape: a dot, the name of the target file, two decimal numbers, a
    // lower-case hexadecimal number and ".tmp".
    const std::vector<std::string> leftovers = {"maps/.20230607T120010M000.vhm.4711.2.1f3a9e.tmp",
                                                ".scores.xml.4711.3.1f3a9f.tmp",
                                                ".top500.xml.4711.4.1f3aa0.tmp"};
    const std::vector<std::string> accountLeftovers = {account + "/.userdata.xml.4711.0.1f3a9c.tmp",
                                                       account + "/.herodata.xml.4711.1.1f3a9d.tmp"};
    // Near misses that must stay: no leading dot, no numbers, a letter in the first number,
    // upper-case hexadecimal digits, and a fitting name in a folder at the wrong depth.
    const std::vector<std::string> kept = {account + "/notes.tmp", account + "/.userdata.xml.tmp",
                                           "maps/.x.vhm.47a1.2.3.tmp", ".scores.xml.4711.3.1F3A9F.tmp",
                                           "2023/06/.userdata.xml.4711.0.1.tmp"};
    for (const std::string& name : leftovers) write(name, "<half");
    // Their absence is not checked right after the start. It shows at the end, when the account's
    // folder can be removed only if nothing is left in it.
    for (const std::string& name : accountLeftovers) write(name, "<half");
    for (const std::string& name : kept) write(name, "keep");
    Database& db = open();
    for (const std::string& name : leftovers) EXPECT_FALSE(exists(name)) << name;
    for (const std::string& name : kept) EXPECT_EQ(read(name), "keep") << name;
    EXPECT_NE(read(account + "/userdata.xml").find("username=\"u0\""), std::string::npos);

    // Deleting the account sweeps its folder first, so the folder goes too.
    for (const std::string& name : kept) {
        // The search is limited to position 0, so it tests whether the name begins with the
        // account's folder. The near misses in there have to go by hand, as the store does not
        // touch them and they would keep the folder in place.
        if (name.rfind(account, 0) == 0) std::filesystem::remove(path(name));
    }
    Node u0 = db.findUserNodeByUsername(order[0]);
    ASSERT_TRUE(u0);
    EXPECT_FALSE(db.UserDelete(u0, false));
    EXPECT_FALSE(exists(account));
}

TEST_F(DatabaseTest, AtLevelTwoTheListsAreLoggedAndSavesAreNot) {
    // Set before the store opens, because the lists are logged during the start.
    Debugger::setDebugLevel(Debugger::DEBUG);
    Database& db = open();
    std::string text = allLogText();
    EXPECT_NE(text.find(": Database opened\n"), std::string::npos);
    EXPECT_NE(text.find(": <list name=\"User list\">\n  <user userid="), std::string::npos) << text;
    EXPECT_NE(text.find("<list name=\"Hero list\"/>"), std::string::npos) << text;
    // The lists are made from the live records, so the secrets must be taken out of what is logged
    // and not out of the records.
    EXPECT_EQ(text.find("password"), std::string::npos);
    EXPECT_EQ(text.find("serial"), std::string::npos);
    Node admin = db.getUserRecords()[0];
    EXPECT_TRUE(admin->getAttribute("password"));  // the live record keeps its secrets
    // The first and the last place found are the same, so the address occurs no more than once:
    // the save of the record must not add it a second time at this level.
    EXPECT_EQ(text.find("email=\"admin@example.org\""), text.rfind("email=\"admin@example.org\""));
}

class DatabaseLogTest : public DatabaseTest {
  protected:
    // Ends with an empty log file, so a test finds only the entries it causes itself. Later
    // entries must still land in this file, which the tests check by reading it through its path.
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        logFile = store->getLogPath();
        write(logFile, "");
    }
    std::string logFile;
};

TEST_F(DatabaseLogTest, EntriesFollowTheLevelRule) {
    // An entry is written when its level is at least the current one, so 2 passes at level 2 but
    // not at 3. A current level of 0 writes nothing, not even an entry of level 3.
    struct Case {
        int32_t current;
        int32_t entry;
        bool written;
    } cases[] = {{0, 3, false}, {1, 1, true},  {1, 2, true},  {1, 3, true}, {2, 1, false}, {2, 2, true},
                 {2, 3, true},  {3, 1, false}, {3, 2, false}, {3, 3, true}, {3, 4, true}};
    for (const Case& c : cases) {
        write(logFile, "");
        Debugger::setDebugLevel(c.current);
        testing::internal::CaptureStdout();
        store->appendLog("entry", c.entry);
        std::string out = testing::internal::GetCapturedStdout();
        // Compares the whole file, so a second line or another stamp would fail as well. A
        // filtered entry must leave the file empty.
        EXPECT_EQ(read(logFile) == "2024.03.05 09:01:02: entry\n", c.written) << c.current << " " << c.entry;
        // Standard output shows every entry at FLOOD only.
        EXPECT_EQ(out.find("entry") != std::string::npos, c.current == 1) << c.current << " " << c.entry;
    }
}

TEST_F(DatabaseLogTest, LineFormat) {
    // 300 days, 14 hours and 7 seconds after the start time. The LL suffix is needed, because
    // 86400000 * 300 is far beyond 32 bits.
    now = START_TIME + 86400000LL * 300 + 3600000LL * 14 + 7000;  // 2024-12-30 23:01:09 UTC
    // The log would rotate; keep the file by resetting it at this time.
    store->appendLog("x", 3);
    // The entry before this line came long after the hour, so the log has moved to a new file and
    // the old path would show nothing.
    logFile = store->getLogPath();
    write(logFile, "");
    store->appendLog("two\nlines", 3);
    // A line feed at the end of the text is not doubled, while one inside the text stays, as the
    // first entry shows. An empty text still gets its stamp.
    store->appendLog("ends in a line feed\n", 3);
    store->appendLog("", 3);
    store->appendLog("default level");
    Debugger::setDebugLevel(Debugger::DEBUG);
    // Dropped here, though the same call was written at level 3. No fixed entry level behaves like
    // that under the rule of the table above, since level 3 would pass at both settings: an entry
    // without a level belongs to level 3 alone.
    store->appendLog("default level");
    EXPECT_EQ(read(logFile),
              "2024.12.30 23:01:09: two\nlines\n"
              "2024.12.30 23:01:09: ends in a line feed\n"
              "2024.12.30 23:01:09: \n"
              "2024.12.30 23:01:09: default level\n");
}

TEST_F(DatabaseLogTest, TheFileChangesAtTheFirstWrittenEntryAfterTheHour) {
    std::string first = logFile;
    // Exactly one hour after the file was begun is still within its time; one millisecond later is
    // not.
    now = START_TIME + 3600000;
    store->appendLog("same file", 3);
    EXPECT_EQ(store->getLogPath(), first);
    now = START_TIME + 3600001;
    // The hour has passed, but this entry is filtered out at level 3. It must not open a new file
    // that would then stay empty.
    store->appendLog("filtered", 2);
    EXPECT_EQ(store->getLogPath(), first);
    EXPECT_EQ(logFiles().size(), 1u);
    store->appendLog("new file", 3);
    EXPECT_NE(store->getLogPath(), first);
    EXPECT_EQ(logFiles().size(), 2u);
    EXPECT_EQ(read(first), "2024.03.05 10:01:02: same file\n");
    EXPECT_EQ(read(store->getLogPath()), "2024.03.05 10:01:02: new file\n");
    EXPECT_EQ(mode(store->getLogPath()), 0600u);
    // The new hour counts from the new file.
    std::string second = store->getLogPath();
    // The second file was begun at 3600001 milliseconds, so this is exactly 3600000 later and
    // still inside its hour. Counted from the first file it would have changed again.
    now = START_TIME + 7200001;
    store->appendLog("still the second", 3);
    EXPECT_EQ(store->getLogPath(), second);
}

TEST_F(DatabaseLogTest, AFailedReplacementClosesTheLogForTheRestOfTheRun) {
    // With a file in place of the folder no new log can be created, and the next entry after the
    // hour tries just that.
    std::filesystem::rename(path("logs"), path("old-logs"));
    write("logs", "now a file");
    now = START_TIME + 3600001;
    testing::internal::CaptureStderr();
    store->appendLog("dropped", 3);
    std::string err = testing::internal::GetCapturedStderr();
    // The log itself cannot take the report any more, so it goes to standard error.
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(store->getLogPath(), "");
    std::filesystem::remove(path("logs"));
    // The folder is whole again, but the store does not try a second time: the entry below is
    // dropped and no further file appears.
    std::filesystem::rename(path("old-logs"), path("logs"));
    store->appendLog("after", 3);
    EXPECT_EQ(logFiles().size(), 1u);
    EXPECT_EQ(read(logFile), "");
}

TEST_F(DatabaseLogTest, CloseWritesItsLineAtLevelTwoAndNothingIsWrittenAfterIt) {
    for (int32_t level : {2, 3}) {
        write(logFile, "");
        // The first pass closed the store, so the second needs a new one with its own log file,
        // emptied again of what the start wrote.
        if (level == 3) {
            open();
            logFile = store->getLogPath();
            write(logFile, "");
        }
        Debugger::setDebugLevel(level);
        store->close();
        // The closing line is an entry of level 2, so it is missing at level 3.
        EXPECT_EQ(read(logFile), level == 2 ? "2024.03.05 09:01:02: Database closed\n" : "") << level;
        EXPECT_EQ(store->getLogPath(), "");
        store->appendLog("after close", 3);
        store->close();
        EXPECT_EQ(read(logFile).find("after close"), std::string::npos);
    }
}

TEST_F(DatabaseLogTest, AFailureIsLoggedWithItsKind) {
    store->appendLog(std::runtime_error("disk on fire"));
    // The kind of the exception stands before its message, since a message alone often does not
    // tell where a failure came from.
    EXPECT_EQ(read(logFile), "2024.03.05 09:01:02: std::runtime_error: disk on fire\n");
}

// Every log entry starts a line with its stamp: line breaks inside a player's texts (hero names, documents)
// never make a line of their own in the log, while the stored files keep the texts exactly.
TEST_F(DatabaseLogTest, LineBreaksInPlayersTextsStayInsideTheirEntry) {
    // The part behind the line feed looks like a real entry with the stamp of the frozen clock, so
    // it could not be told from one if it began a line.
    const std::string forged = "x\n2024.03.05 09:01:02: forged";
    const std::string written = "x&#10;2024.03.05 09:01:02: forged";
    Node alice = createUser("alice");
    XMLTree hero(std::string_view("<hero><bag>a</bag></hero>"));
    // Set on the parsed document, so the raw line feed gets into the tree without being written as
    // a reference first.
    hero.getRoot()->addAttribute("name", forged);
    hero.getRoot()->getChildren()[0]->setData(forged);
    Node entry = store->HeroCreate(alice, &hero);
    // The creation call returns a node in each case, so its name has to be checked as well.
    ASSERT_TRUE(entry && entry->equals("hero"));
    ASSERT_FALSE(store->HeroCrown(alice, entry, false));
    ASSERT_FALSE(store->HeroDelete(alice, entry, true));
    XMLTree conf(std::string_view("<conf/>"));
    // A carriage return can break a line in a viewer too, so it is escaped like the line feed.
    conf.getRoot()->addAttribute("note", std::string("a\rb"));
    ASSERT_FALSE(store->ConfDataSave(alice, &conf));

    auto checkLines = [&](const std::string& where) {
        std::string text = allLogText();
        EXPECT_EQ(text.find('\r'), std::string::npos) << where;
        std::istringstream in(text);
        // Looks at each line by its beginning only. The forged text may occur inside a line, where
        // it is recognisable as part of another entry.
        for (std::string line; std::getline(in, line);) {
            EXPECT_NE(line.rfind("2024.03.05 09:01:02: forged", 0), 0u) << where << ": " << text;
        }
    };
    checkLines("level 3");
    std::string text = allLogText();
    EXPECT_NE(text.find("<hero name=\"" + written + "\">"), std::string::npos) << text;
    // This entry is built from the bare name and not from a document, so the escaping has to
    // happen here separately.
    EXPECT_NE(text.find("HeroDelete (cheater): " + written + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("king=\"" + written + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("note=\"a&#13;b\""), std::string::npos) << text;
    // The stored record keeps the name exactly.
    EXPECT_EQ(XMLTree(read(userFile(alice))).getRoot()->getAttribute("king"), forged);

    // The list texts at start-up carry the ruler's name the same way.
    store.reset();
    for (const std::string& name : logFiles()) write("logs/" + name, "");
    // At this level the start logs the lists of users and heroes, a different path to the log than
    // the saved documents above.
    Debugger::setDebugLevel(Debugger::DEBUG);
    Database& db = open();
    EXPECT_EQ(db.getKing(), forged);
    checkLines("start-up lists");
    EXPECT_NE(allLogText().find("king=\"" + written + "\""), std::string::npos) << allLogText();
}

TEST_F(DatabaseLogTest, SavedDocumentsAreLoggedOnlyAtLevelThreeAndWithoutSecrets) {
    Node alice = createUser("alice");
    std::string line = read(logFile);
    EXPECT_NE(line.find("<user userid="), std::string::npos);
    EXPECT_EQ(line.find("password"), std::string::npos);
    // A record holding two "password" attributes logs neither; the live record keeps both.
    alice->addAttribute("password", std::string("0123456789abcdef0123456789abcdef01234567"));
    write(logFile, "");
    // Muting changes the record and saves it, which puts it into the log.
    ASSERT_FALSE(store->UserMute(std::string("alice")));
    line = read(logFile);
    EXPECT_NE(line.find("muted=\"true\""), std::string::npos);
    EXPECT_EQ(line.find("password"), std::string::npos);
    EXPECT_EQ(line.find(PW_DIGEST), std::string::npos);
    // The first of the two is still the one found, so the removal for the log worked on a copy.
    EXPECT_EQ(alice->getAttribute("password"), PW_DIGEST);
    EXPECT_NE(read(userFile(alice)).find(PW_DIGEST), std::string::npos);

    for (int32_t level : {1, 2}) {
        write(logFile, "");
        Debugger::setDebugLevel(level);
        // Level 1 shows entries on standard output as well, so that is captured to keep it out of
        // the test's own output.
        testing::internal::CaptureStdout();
        ASSERT_FALSE(store->UserUnmute(std::string("alice")));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(read(logFile), "") << level;
    }
}

}  // namespace
}  // namespace storetest

namespace storetest {
namespace {

TEST(DatabaseOptionsTest, AdministratorSettingsComeFromTheEnvironment) {
    testenv::ScopedEnvironment environment;
    environment.set("VORLHEIM_ADMIN_PASSWORD", std::string("from env"));
    environment.set("VORLHEIM_ADMIN_EMAIL", std::string("op@example.org"));
    // Points at the text inside the environment and is not a copy, so the check below can see
    // whether that text was overwritten and not merely unlinked.
    const char* held = std::getenv("VORLHEIM_ADMIN_PASSWORD");
    Database::Options set = Database::Options::fromEnvironment();
    EXPECT_EQ(set.adminPassword.get(), "from env");
    EXPECT_EQ(set.adminEmail, "op@example.org");
    // The password leaves the environment as it is read, and the text the environment held is overwritten.
    EXPECT_EQ(std::getenv("VORLHEIM_ADMIN_PASSWORD"), nullptr);
    EXPECT_EQ(std::string(held).find("from env"), std::string::npos);
    // A missing password stays missing, so that the store draws one later. For the email an empty
    // setting counts as missing and the default address is used.
    environment.set("VORLHEIM_ADMIN_PASSWORD", std::nullopt);
    environment.set("VORLHEIM_ADMIN_EMAIL", std::string());
    Database::Options unset = Database::Options::fromEnvironment();
    EXPECT_EQ(unset.adminPassword.get(), std::nullopt);
    EXPECT_EQ(unset.adminEmail, "admin@localhost");
}

}  // namespace
}  // namespace storetest
