// Accounts: creation, login, deletion, registration, passwords, muting, the inactivity clean-up, look-ups.
#include "DatabaseFixture.h"

namespace storetest {
namespace {

// Drives the account operations of a store that keeps each account both as a record in memory and
// as files in a folder named after its date-based id. Tests act through the fixture's helpers and
// then compare three things: the answer, the record in the list and the text on disk. Operations
// that yield a record answer a refusal with an "error" node, which desc() turns into its sentence,
// while the others return an optional sentence that is empty on success, so EXPECT_FALSE on them
// means it worked. Several tests delete a folder or file between two calls to make the next save
// or deletion fail. The clock and the random draws come from the fixture, which makes ids, times
// and generated texts predictable.
const std::string UPDATE =
    "Your client software needs to be updated.\nThis server requires Version 1.06 (140112) or newer.";

// A null node and a real record both give "(record)", so a test that expects a refusal fails with
// a readable mismatch instead of dereferencing null.
std::string desc(const Node& node) {
    return node && node->equals("error") ? *node->getAttribute("desc") : "(record)";
}

class DatabaseAccountTest : public DatabaseTest {
  protected:
    // The base set-up has to come first, since open() builds on it; the tests use the store
    // without opening it themselves.
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
    }
};

TEST_F(DatabaseAccountTest, VersionGateComesFirstInCreateAndVerify) {
    createUser("alice");
    // Acceptance is a plain string comparison with the minimum version, not a parse of numbers.
    // "Version 1.06" is a prefix of the minimum and sorts before it, and "Version 1.05 (999999)"
    // loses at the '5' whatever follows. "version 0" and "W" pass because 'v' and 'W' sort after
    // 'V'.
    struct Case {
        std::optional<std::string> version;
        bool accepted;
    } cases[] = {
        {std::nullopt, false},
        {"", false},
        {"Version 1.06", false},
        {"Version 1.05 (999999)", false},
        {"V", false},
        {"Version 1.06 (140111)", false},
        {VERSION, true},
        {"Version 1.07", true},
        {"version 0", true},
        {"W", true},
        {"Version 1.06 (140112) beta", true},
        // Characters above ASCII sort after every ASCII character (code-unit order, not signed bytes).
        {"\xc3\xa9", true},
        {"Version 1.0\xc3\xa9", true},
        {"Version 1.06 (14011\xef\xbd\x81)", true},
    };
    for (const Case& c : cases) {
        // With an invalid name, an accepted version gives the name's sentence, a refused one the update text.
        Node created = store->UserCreate(std::string("bad name"), std::string(PW_DIGEST), c.version);
        EXPECT_EQ(desc(created), c.accepted ? "User creation failed due to an invalid username." : UPDATE)
            << c.version.value_or("null");
        // No account is called "nobody", so an accepted version runs into the user id refusal and
        // a refused one must answer before any look-up.
        Node verified =
            store->UserVerify(std::string("nobody"), std::string(PW_DIGEST), std::string("s"), c.version);
        EXPECT_EQ(desc(verified),
                  c.accepted ? "User verification failed due to an invalid user id." : UPDATE);
    }
}

TEST_F(DatabaseAccountTest, UserCreateChecksInOrder) {
    createUser("alice");
    // Rows with two defects fix the order of the checks. "a b" with "nodigest" must complain about
    // the name, and the existing "alice" with "nodigest" about the password, so the order is name,
    // digest, then existing user. The digest rows are one character short, one too long, and of
    // the right length but starting with the non-hex 'g'.
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> digest;
        std::string sentence;
    } cases[] = {
        {"a b", PW_DIGEST, "User creation failed due to an invalid username."},
        {"a_b", PW_DIGEST, "User creation failed due to an invalid username."},
        {"\xc3\xa9", PW_DIGEST, "User creation failed due to an invalid username."},
        {"", PW_DIGEST, "User creation failed due to an invalid username."},
        {std::nullopt, PW_DIGEST, "User creation failed due to an invalid username."},
        {"a b", "nodigest", "User creation failed due to an invalid username."},
        {"carol", std::string(PW_DIGEST).substr(1), "User creation failed due to an invalid password."},
        {"carol", std::string(PW_DIGEST) + "0", "User creation failed due to an invalid password."},
        {"carol", "g" + std::string(PW_DIGEST).substr(1), "User creation failed due to an invalid password."},
        {"carol", std::nullopt, "User creation failed due to an invalid password."},
        {"alice", "nodigest", "User creation failed due to an invalid password."},
        {"alice", PW_DIGEST, "User creation failed due to an existing user."},
        {"admin", PW_DIGEST, "User creation failed due to an existing user."},
    };
    // Taken before the loop to show that no refusal leaves a record behind.
    size_t before = store->getUserRecords().size();
    for (const Case& c : cases) {
        EXPECT_EQ(desc(store->UserCreate(c.name, c.digest, std::string(VERSION))), c.sentence)
            << c.name.value_or("null");
    }
    EXPECT_EQ(store->getUserRecords().size(), before);
    // Names are case-sensitive and have no length limit; an upper-case digest is stored as sent.
    std::string upper = "1A91D62F7CA67399625A4368A6AB5D4A3BAA6073";
    // "alice" already exists, so this succeeds only because names are compared with case.
    Node other = createUser("Alice", upper);
    Node longName = createUser(std::string(300, 'z'));
    EXPECT_EQ(other->getAttribute("password"), upper);
    std::string id = *other->getAttribute("userid");
    std::string serial = *other->getAttribute("serial");
    EXPECT_TRUE(fits(serial, "XXXXXXXX"));
    // Compares the whole file, so the order of the attributes and the final newline are part of
    // what is fixed here.
    EXPECT_EQ(read(userFile(other)), "<user userid=\"" + id + "\" username=\"Alice\" password=\"" + upper +
                                         "\" serial=\"" + serial + "\"/>\n");
    // New records go to the end of the list; look-ups that answer with the first match depend on
    // that order.
    EXPECT_EQ(store->getUserRecords().back(), longName);
}

TEST_F(DatabaseAccountTest, CreationNeverReusesAnExistingAccountFolder) {
    // With the clock frozen the next identifiers are predictable: take one, occupy the next two.
    std::string taken = Identifier::createUniqueID();
    // An id such as 20240305T090102M007 has 16 characters up to and including the 'M'; the rest is
    // a three-digit counter, here 7.
    int count = std::stoi(taken.substr(16));
    // Builds the id k steps after the one taken: with a counter of 7, nth(1) ends in "008". The
    // padding needs count + k to stay below 1000, because the unsigned subtraction from 3 would
    // wrap around for a four-digit number.
    auto nth = [&](int k) {
        std::string digits = std::to_string(count + k);
        return taken.substr(0, 16) + std::string(3 - digits.size(), '0') + digits;
    };
    // One candidate is an empty folder and the next holds a file. Both must count as occupied, so
    // creation moves on to the third id.
    std::filesystem::create_directories(path(accountDir(nth(1))));
    write(accountDir(nth(2)) + "/userdata.xml", "someone else's file\n");
    Node alice = createUser("alice");
    EXPECT_EQ(alice->getAttribute("userid"), nth(3));
    // The foreign file must be byte for byte what it was; creation may not write into a folder it
    // did not make.
    EXPECT_EQ(read(accountDir(nth(2)) + "/userdata.xml"), "someone else's file\n");
}

TEST_F(DatabaseAccountTest, FailedCreationLeavesNoRecord) {
    // A regular file now holds the name of the year folder, so the folders below it cannot be
    // created and the save fails.
    std::filesystem::remove_all(path("2024"));
    write("2024", "a file where the year folder should be");
    Node failed = store->UserCreate(std::string("alice"), std::string(PW_DIGEST), std::string(VERSION));
    EXPECT_EQ(desc(failed), "User creation failed due to invalid user data.");
    // The name must be free again, otherwise a failed creation would block it for a later attempt.
    EXPECT_FALSE(store->findUserNodeByUsername(std::string("alice")));
}

TEST_F(DatabaseAccountTest, LoginProof) {
    Node alice = createUser("alice");
    std::string sesid = "20240305T090102M007";
    // This is the hash of the stored digest together with the session id above, so it is valid for
    // that one session. The otherSession value is built the same way from an id ending in 008 and
    // must be refused.
    std::string proof = "d4e0887db684a17ee3e10d442d4ab01a676208da";
    std::string upperProof = "D4E0887DB684A17EE3E10D442D4AB01A676208DA";
    std::string otherSession =
        *SecureHash::createHash(std::string(PW_DIGEST), std::string("20240305T090102M008"));
    // "Invalid password" means the proof has the wrong form; "wrong password" means it is well
    // formed but does not match. The upper-case proof passes the form check and fails the match,
    // which is therefore case-sensitive. A missing session id is reported only once the name and
    // the form of the proof are in order.
    struct Case {
        std::optional<std::string> name, proof, sesid;
        std::string sentence;
    } cases[] = {
        {"bob", proof, sesid, "User verification failed due to an invalid user id."},
        {std::nullopt, proof, sesid, "User verification failed due to an invalid user id."},
        {"Alice", proof, sesid, "User verification failed due to an invalid user id."},
        {"alice", "xyz", sesid, "User verification failed due to an invalid password."},
        {"alice", std::nullopt, sesid, "User verification failed due to an invalid password."},
        {"alice", proof, std::nullopt, "User verification failed due to an invalid session id."},
        {"alice", upperProof, sesid, "User verification failed due to a wrong password."},
        {"alice", otherSession, sesid, "User verification failed due to a wrong password."},
        {"alice", PW_DIGEST, sesid, "User verification failed due to a wrong password."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desc(store->UserVerify(c.name, c.proof, c.sesid, std::string(VERSION))), c.sentence);
    }
    // None of the refused attempts above may have stamped a login time.
    EXPECT_FALSE(alice->getAttribute("lastlogin"));

    // Moves the clock so that the stamp can be told from the creation time; START_TIME + 1234 is
    // the 1709629263234 looked for in the file below.
    now = START_TIME + 1234;
    Node verified = store->UserVerify(std::string("alice"), proof, sesid, std::string(VERSION));
    EXPECT_EQ(verified, alice);  // the list's own element
    EXPECT_EQ(alice->getAttribute("lastlogin"), std::to_string(START_TIME + 1234));
    EXPECT_NE(read(userFile(alice)).find("lastlogin=\"1709629263234\"/>"), std::string::npos);
    // A second login replaces "lastlogin" where it stands.
    now += 1000;
    // The search text joins the serial directly to the new time, so a second "lastlogin" or one
    // moved elsewhere would not match.
    store->UserVerify(std::string("alice"), proof, sesid, std::string(VERSION));
    EXPECT_NE(read(userFile(alice))
                  .find("serial=\"" + *alice->getAttribute("serial") + "\" lastlogin=\"1709629264234\"/>"),
              std::string::npos);
}

TEST_F(DatabaseAccountTest, LoginWhoseSaveFailsIsRefusedButKeepsTheTime) {
    Node alice = createUser("alice");
    // Without its folder the record cannot be written, although it is still in memory and the
    // proof is still correct.
    std::filesystem::remove_all(path(accountDir(*alice->getAttribute("userid"))));
    std::string proof = "d4e0887db684a17ee3e10d442d4ab01a676208da";
    Node result = store->UserVerify(std::string("alice"), proof, std::string("20240305T090102M007"),
                                    std::string(VERSION));
    EXPECT_EQ(desc(result), "User verification failed due to invalid user data.");
    // The time is set before the save and is not rolled back, so memory is ahead of the disk after
    // this refusal.
    EXPECT_TRUE(alice->getAttribute("lastlogin"));
}

TEST_F(DatabaseAccountTest, DeleteRemovesEveryFileAndListEntry) {
    Node alice = createUser("alice");
    Node bob = createUser("bob");
    Node hero = createHero(alice, "Alicia");
    std::string dirOf = accountDir(*alice->getAttribute("userid"));
    XMLTree conf(std::string_view("<conf/>"));
    XMLTree temp(std::string_view("<temp checksum=\"1\"/>"));
    ASSERT_FALSE(store->ConfDataSave(alice, &conf));
    ASSERT_FALSE(store->TempDataSave(alice, &temp));
    // Alice gets scores on both sides of Bob's (700, 600, 500), so the deletion has to remove
    // every match and not stop at the first.
    ASSERT_FALSE(store->HighscoreAdd(alice, std::string("Alicia"), 700, true, false));
    ASSERT_FALSE(store->HighscoreAdd(bob, std::string("Bobby"), 600, false, false));
    ASSERT_FALSE(store->HighscoreAdd(alice, std::string("Alicia"), 500, true, false));
    // Kept to show that the deletion shortens only the list in memory. The file still names Alicia
    // until the next HighscoreAdd rewrites it, which the end of this test checks.
    std::string scoresFile = read("scores.xml");

    EXPECT_FALSE(store->UserDelete(alice, false));
    for (const char* file : {"userdata.xml", "herodata.xml", "confdata.xml", "tempdata.xml"}) {
        EXPECT_FALSE(exists(dirOf + "/" + file)) << file;
    }
    EXPECT_FALSE(exists(dirOf));
    // The first ten characters of the account folder are its day folder, as in "2024/03/05". It
    // may hold other accounts and must survive.
    EXPECT_TRUE(std::filesystem::is_directory(path(dirOf.substr(0, 10))));  // year/month/day stay
    EXPECT_FALSE(store->findUserNodeByUsername(std::string("alice")));
    EXPECT_FALSE(store->findUserNodeByUserID(alice->getAttribute("userid")));
    EXPECT_FALSE(store->findHeroNodeByHeroname(std::string("Alicia")));
    EXPECT_EQ(store->getHeroEntries().size(), 0u);
    // Two records remain: the built-in admin and bob.
    EXPECT_EQ(store->getUserRecords().size(), 2u);
    ASSERT_EQ(store->getScores().size(), 1u);
    EXPECT_EQ(store->getScores()[0].getName(), "Bobby");
    EXPECT_EQ(read("scores.xml"), scoresFile);  // the file follows at the next insertion
    // Holders of the removed records can still read them.
    EXPECT_EQ(alice->getAttribute("username"), "alice");
    EXPECT_EQ(hero->getAttribute("name"), "Alicia");
    // A new account of the same name may have a hero again.
    Node again = createUser("alice");
    // Succeeds only if the deletion also released the hero name, not just the account name.
    createHero(again, "Alicia");
    ASSERT_FALSE(store->HighscoreAdd(bob, std::string("Bobby"), 1, false, false));
    EXPECT_EQ(read("scores.xml").find("Alicia"), std::string::npos);
}

TEST_F(DatabaseAccountTest, DeleteRefusals) {
    Node alice = createUser("alice");
    EXPECT_EQ(store->UserDelete(nullptr, false), "User deletion failed due to an invalid user id.");
    EXPECT_EQ(store->UserDelete(store->findUserNodeByUsername(std::string("admin")), false),
              "User deletion failed due to an invalid user name.");
    // A record without a username gets the same refusal as admin, so the name is checked for
    // presence before it is used.
    auto nameless = std::make_shared<XMLNode>(std::string("user"));
    EXPECT_EQ(store->UserDelete(nameless, false), "User deletion failed due to an invalid user name.");
    // The missing file is noticed before the lists are touched: the account stays findable and the
    // count stays at two, admin and alice.
    std::filesystem::remove(path(userFile(alice)));
    EXPECT_EQ(store->UserDelete(alice, false), "User deletion failed due to missing user data.");
    EXPECT_TRUE(store->findUserNodeByUsername(std::string("alice")));
    EXPECT_EQ(store->getUserRecords().size(), 2u);
}

TEST_F(DatabaseAccountTest, CheaterLinesOnlyAtLevelThree) {
    // Runs at level 3 and then at level 2, with a different name each time so that a line from the
    // first pass cannot satisfy the second.
    for (int32_t level : {3, 2}) {
        Debugger::setDebugLevel(level);
        std::string name = level == 3 ? "carl" : "dora";
        Node record = createUser(name);
        createHero(record, name + "Hero");
        // The log only grows, so cutting off this length leaves just what the deletion added.
        std::string before = allLogText();
        ASSERT_FALSE(store->UserDelete(record, true));
        std::string added = allLogText().substr(before.size());
        EXPECT_EQ(added.find("UserDelete (cheater): " + name + "\n") != std::string::npos, level == 3)
            << added;
        EXPECT_EQ(added.find("HeroDelete (cheater): " + name + "Hero\n") != std::string::npos, level == 3)
            << added;
    }
}

TEST_F(DatabaseAccountTest, RegistrationSerialWorksOnce) {
    Node alice = createUser("alice");
    std::string serial = *alice->getAttribute("serial");
    EXPECT_EQ(store->UserRegister(nullptr, std::string("a@b.c"), serial),
              "Account registration failed due to an invalid user id.");
    EXPECT_EQ(store->UserRegister(alice, std::string("a@b.c"), std::string("WRONG123")),
              "Account registration failed due to an invalid serial key.");
    EXPECT_EQ(store->UserRegister(alice, std::string("a@b.c"), std::nullopt),
              "Account registration failed due to an invalid serial key.");
    std::string lower = serial;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // A serial drawn with digits only has no lower-case form. The call would then carry the
    // correct serial, succeed and use it up, which would break the steps that follow.
    if (lower != serial) {
        EXPECT_EQ(store->UserRegister(alice, std::string("a@b.c"), lower),
                  "Account registration failed due to an invalid serial key.");
    }
    // The serial is correct here, so only the address can cause the refusal; the serial must
    // remain usable for the registration below.
    EXPECT_EQ(store->UserRegister(alice, std::string("a b@c"), serial),
              "Account registration failed due to an invalid email address.");
    EXPECT_FALSE(alice->getAttribute("email"));
    EXPECT_FALSE(store->UserRegister(alice, std::string("a@b.c"), serial));
    EXPECT_EQ(alice->getAttribute("email"), "a@b.c");
    // Success replaces the serial at once, which is why the same serial is refused two steps later
    // even with a good address.
    EXPECT_NE(alice->getAttribute("serial"), serial);
    EXPECT_NE(read(userFile(alice)).find("email=\"a@b.c\""), std::string::npos);
    EXPECT_EQ(store->UserRegister(alice, std::string("x@y.z"), serial),
              "Account registration failed due to an invalid serial key.");
    EXPECT_EQ(store->findEmailByUsername(std::string("alice")),
              "a@b.c [" + *alice->getAttribute("userid") + "]");
    EXPECT_EQ(store->findSerialByUsername(std::string("alice")),
              *alice->getAttribute("serial") + " [" + *alice->getAttribute("userid") + "]");
}

// After a failed save the old serial is valid again, so the user can retry with it. The address is
// not rolled back and stays in memory.
TEST_F(DatabaseAccountTest, FailedRegistrationSaveRestoresTheSerial) {
    Node alice = createUser("alice");
    std::string serial = *alice->getAttribute("serial");
    std::filesystem::remove_all(path(accountDir(*alice->getAttribute("userid"))));
    EXPECT_EQ(store->UserRegister(alice, std::string("a@b.c"), serial),
              "Account registration failed due to invalid user data.");
    EXPECT_EQ(alice->getAttribute("serial"), serial);
    EXPECT_EQ(alice->getAttribute("email"), "a@b.c");
}

TEST_F(DatabaseAccountTest, EmailRules) {
    // An '@' is optional but may appear at most once. Letters, digits, '_', '-' and '.' pass,
    // while '+', a space, an empty text and non-ASCII characters are refused.
    struct Case {
        std::string email;
        bool allowed;
    } cases[] = {{"plain", true},  {"a@b.c", true}, {"A_z-9.x@y", true}, {"a@b@c", false},
                 {"a+b@c", false}, {"a b", false},  {"", false},         {"\xc3\xa9@x", false}};
    for (const Case& c : cases) {
        // The pointer difference is the row's index, giving u0 to u7. Each row needs its own
        // account because a successful registration changes the serial and the address.
        Node record = createUser("u" + std::to_string(&c - cases));
        Database::Result result = store->UserRegister(record, c.email, record->getAttribute("serial"));
        EXPECT_EQ(!result, c.allowed) << c.email;
    }
}

TEST_F(DatabaseAccountTest, PasswordChangeAndReset) {
    Node alice = createUser("alice");
    std::string newDigest = *SecureHash::createHash(std::string("new"));
    EXPECT_EQ(store->UserChangePass(nullptr, newDigest), "Password change failed due to an invalid user id.");
    EXPECT_EQ(store->UserChangePass(alice, std::string("short")),
              "Password change failed due to an invalid password.");
    EXPECT_FALSE(store->UserChangePass(alice, newDigest));
    EXPECT_EQ(alice->getAttribute("password"), newDigest);
    EXPECT_NE(read(userFile(alice)).find(newDigest), std::string::npos);

    EXPECT_EQ(store->UserResetPass(nullptr), "Password reset failed due to an invalid user id.");
    EXPECT_EQ(store->UserResetPass(alice), "Password reset failed due to a missing email address.");
    // A reset needs a registered address, so the account is registered before the reset is tried
    // again.
    ASSERT_FALSE(store->UserRegister(alice, std::string("a@b.c"), alice->getAttribute("serial")));
    EXPECT_FALSE(store->UserResetPass(alice));
    EXPECT_NE(alice->getAttribute("password"), newDigest);
    EXPECT_TRUE(SecureHash::isSecureHash(alice->getAttribute("password")));

    // From here on every save of this account fails, yet the changed password stays in memory as
    // it does for a login time.
    std::filesystem::remove_all(path(accountDir(*alice->getAttribute("userid"))));
    EXPECT_EQ(store->UserChangePass(alice, newDigest), "Password change failed due to invalid user data.");
    EXPECT_EQ(alice->getAttribute("password"), newDigest);  // kept in memory
    EXPECT_EQ(store->UserResetPass(alice), "Password reset failed due to invalid user data.");
}

TEST_F(DatabaseAccountTest, PasswordsAndSerialsDrawnByTheirRules) {
    // Class first (digit, upper, lower), then a character within the class.
    randoms = {0.0, 0.0, 0.5, 0.99, 0.99, 0.99, 0.4, 0.1, 0.0, 0.5, 0.7, 0.25, 0.34, 0.9, 0.67, 0.0};
    EXPECT_EQ(store->createPassword(), "0ZzC5gXa");
    // A serial takes one draw per character from digits followed by upper-case letters, 36 in all:
    // 0.5 gives index 18, which is 'I', and 0.28 gives floor(10.08) = 10, which is 'A'.
    randoms = {0.0, 0.999, 0.5, 0.1, 0.2, 0.3, 0.7, 0.28};
    EXPECT_EQ(store->createSerial(), "0ZI37APA");
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(fits(store->createPassword(), "xxxxxxxx"));
    }
}

TEST_F(DatabaseAccountTest, MutingAndTheMuteList) {
    Node alice = createUser("alice");
    Node bob = createUser("bob");
    createHero(alice, "Alicia");
    EXPECT_EQ(store->UserMute(std::string("nobody")), "User muting failed due to an invalid user id.");
    EXPECT_EQ(store->UserUnmute(std::string("nobody")), "User unmuting failed due to an invalid user id.");
    EXPECT_FALSE(store->UserMute(std::string("alice")));
    EXPECT_FALSE(store->UserMute(std::string("bob")));
    EXPECT_TRUE(store->isMuted(alice));
    EXPECT_FALSE(store->isMuted(nullptr));
    // The list holds hero names, not account names, so a muted account without a hero is left out.
    EXPECT_EQ(store->getMuteList(), std::vector<std::string>{"Alicia"});  // bob has no hero
    EXPECT_NE(read(userFile(alice)).find("muted=\"true\""), std::string::npos);
    EXPECT_FALSE(store->UserUnmute(std::string("alice")));
    EXPECT_FALSE(store->isMuted(alice));
    EXPECT_EQ(read(userFile(alice)).find("muted"), std::string::npos);
    EXPECT_FALSE(store->UserUnmute(std::string("alice")));  // not muted: still a success
    // Unmuting removed the attribute, so it is added anew. "yes" counts as muted while "TRUE" does
    // not, so the value is matched with regard to case.
    alice->addAttribute("muted", std::string("yes"));
    EXPECT_TRUE(store->isMuted(alice));
    alice->setAttribute("muted", std::string("TRUE"));
    EXPECT_FALSE(store->isMuted(alice));
}

TEST_F(DatabaseAccountTest, InactivityCleanUp) {
    int64_t day = 86400000;
    // Last logins may be in milliseconds or in seconds, and both must be understood. The "newsec"
    // value is about 1.7 billion; read as milliseconds it would fall in January 1970 and the
    // account would be removed after two days. An unreadable time counts as old, a missing one
    // protects the account, and so does an email address.
    struct Account {
        std::string name;
        std::optional<std::string> lastlogin;
        bool registered;
        bool removed;
    } accounts[] = {
        {"oldms", std::to_string(START_TIME - 40 * day), false, true},
        {"newms", std::to_string(START_TIME - 20 * day), false, false},
        {"oldsec", std::to_string((START_TIME - 40 * day) / 1000), false, true},
        {"newsec", std::to_string((START_TIME - 2 * day) / 1000), false, false},
        {"garbage", "abc", false, true},
        {"never", std::nullopt, false, false},
        {"registered", std::to_string(START_TIME - 400 * day), true, false},
    };
    for (const Account& a : accounts) {
        Node record = createUser(a.name);
        if (a.lastlogin) record->addAttribute("lastlogin", *a.lastlogin);
        if (a.registered) record->addAttribute("email", std::string("x@y"));
    }
    Node admin = store->findUserNodeByUsername(std::string("admin"));
    // Gives admin a very old login time, so that it survives because of who it is and not for lack
    // of a time.
    admin->addAttribute("lastlogin", std::string("1"));
    // Below 30 days nothing is removed, even though "oldms" has been idle for 40.
    EXPECT_EQ(store->UserDecay(29), "removed 0 accounts.");
    EXPECT_EQ(store->getUserRecords().size(), 8u);
    EXPECT_EQ(store->UserDecay(30), "removed 3 accounts.");
    for (const Account& a : accounts) {
        EXPECT_EQ(!store->findUserNodeByUsername(a.name), a.removed) << a.name;
    }
    EXPECT_TRUE(store->findUserNodeByUsername(std::string("admin")));
    store->findUserNodeByUsername(std::string("newms"))->setAttribute("lastlogin", std::string("0"));
    EXPECT_EQ(store->UserDecay(30), "removed 1 accounts.");
    // The largest 32-bit day count times 86400000 is about 1.9e17 milliseconds. That fits in 64
    // bits but not in 32, and the resulting limit lies so far back that no account is older.
    EXPECT_EQ(store->UserDecay(2147483647), "removed 0 accounts.");
    // A failure is logged and not counted.
    Node lost = createUser("lost");
    lost->addAttribute("lastlogin", std::string("1"));
    // With its file gone, UserDelete refuses this otherwise eligible account, so the count stays
    // at zero and the reason goes to the log.
    std::filesystem::remove(path(userFile(lost)));
    EXPECT_EQ(store->UserDecay(30), "removed 0 accounts.");
    EXPECT_NE(allLogText().find(": User deletion failed due to missing user data.\n"), std::string::npos);
}

TEST_F(DatabaseAccountTest, AdministratorTexts) {
    Node alice = createUser("alice");
    std::string id = *alice->getAttribute("userid");
    EXPECT_EQ(store->findEmailByUsername(std::string("alice")), "Unregistered [" + id + "]");
    EXPECT_EQ(store->findEmailByUsername(std::string("nobody")), std::nullopt);
    EXPECT_EQ(store->findSerialByUsername(std::string("nobody")), std::nullopt);
    EXPECT_TRUE(store->isAdmin(std::string("admin")));
    EXPECT_FALSE(store->isAdmin(std::string("Admin")));
    EXPECT_FALSE(store->isAdmin(std::nullopt));
}

TEST_F(DatabaseAccountTest, LookUpChains) {
    Node alice = createUser("alice");
    createHero(alice, "Alicia");
    std::string id = *alice->getAttribute("userid");
    EXPECT_EQ(store->findUserNodeByUserID(id), alice);
    EXPECT_EQ(store->findUserNodeByHeroname(std::string("Alicia")), alice);
    EXPECT_EQ(store->findUserIDByHeroname(std::string("Alicia")), id);
    EXPECT_EQ(store->findUsernameByHeroname(std::string("Alicia")), "alice");
    EXPECT_EQ(store->findUsernameByUserID(id), "alice");
    EXPECT_EQ(store->findHeronameByUserID(id), "Alicia");
    EXPECT_EQ(store->findHeroNodeByUsername(std::string("alice"))->getAttribute("name"), "Alicia");
    // Each look-up must give an empty answer both for no name at all and for a name that nobody
    // has.
    for (const std::optional<std::string>& missing :
         {std::optional<std::string>(), std::optional<std::string>("x")}) {
        EXPECT_FALSE(store->findUserNodeByUsername(missing));
        EXPECT_FALSE(store->findUserNodeByUserID(missing));
        EXPECT_FALSE(store->findHeroNodeByHeroname(missing));
        EXPECT_FALSE(store->findHeroNodeByUsername(missing));
        EXPECT_FALSE(store->findUserNodeByHeroname(missing));
        EXPECT_FALSE(store->findUserIDByHeroname(missing));
        EXPECT_FALSE(store->findUsernameByHeroname(missing));
        EXPECT_FALSE(store->findUsernameByUserID(missing));
        EXPECT_FALSE(store->findHeronameByUserID(missing));
    }
}

TEST_F(DatabaseAccountTest, LookUpsGiveTheFirstInListOrderWithDuplicates) {
    // Two heroes named alike after a restart (a hero saved under another name), and two files of one account.
    Node alice = createUser("alice");
    Node bob = createUser("bob");
    createHero(alice, "Alicia");
    createHero(bob, "Bobby");
    // Saving under another name puts "Alicia" into bob's hero file, so two files carry that name
    // once the store is read again.
    XMLTree renamed(std::string_view("<hero name=\"Alicia\"/>"));
    ASSERT_FALSE(store->HeroSave(bob, store->HeroLoad(bob), &renamed));
    Node carol = createUser("carol");
    // The copied text still holds carol's own id, so the two records agree in name and in id
    // although their folders differ.
    write(accountDir("20200101T000000M000") + "/userdata.xml", read(userFile(carol)));
    open();
    // The expected hero is found by walking the list, so the test does not presume which account
    // was loaded first.
    std::vector<Node> heroes = store->getHeroEntries();
    Node firstAlicia;
    for (const Node& hero : heroes) {
        if (hero->getAttribute("name") == "Alicia") {
            firstAlicia = hero;
            break;
        }
    }
    ASSERT_TRUE(firstAlicia);
    EXPECT_EQ(store->findHeroNodeByHeroname(std::string("Alicia")), firstAlicia);
    Node firstCarol;
    int carols = 0;
    for (const Node& record : store->getUserRecords()) {
        if (record->getAttribute("username") == "carol") {
            if (!firstCarol) firstCarol = record;
            ++carols;
        }
    }
    EXPECT_EQ(carols, 2);
    EXPECT_EQ(store->findUserNodeByUsername(std::string("carol")), firstCarol);
    EXPECT_EQ(store->findUserNodeByUserID(firstCarol->getAttribute("userid")), firstCarol);
    // Once the first goes, the next in list order answers.
    std::string owner = *firstAlicia->getAttribute("username");
    ASSERT_FALSE(store->HeroDelete(store->findUserNodeByUsername(owner), firstAlicia, false));
    Node second = store->findHeroNodeByHeroname(std::string("Alicia"));
    ASSERT_TRUE(second);
    EXPECT_NE(second, firstAlicia);
    EXPECT_NE(second->getAttribute("username"), owner);
}

}  // namespace
}  // namespace storetest
