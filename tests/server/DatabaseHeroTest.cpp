// Heroes, configuration and temporary data, the king or queen.
#include <algorithm>
#include <functional>

#include "DatabaseFixture.h"

namespace storetest {
namespace {

// Turns a creation result into text that can be compared: the "desc" of an error node, or
// "(entry)" for anything else. A null node also gives "(entry)", so a test that goes on to use the
// node needs its own check for null.
std::string desc(const Node& node) {
    return node && node->equals("error") ? *node->getAttribute("desc") : "(entry)";
}

// Starts each test with an open store and two accounts that have no hero yet. A test that calls
// open() again gets a new store over the same folder, so it looks its entries up afresh or asks
// the store, and no longer uses nodes taken from the earlier one.
class DatabaseHeroTest : public DatabaseTest {
  protected:
    // The base set-up has to come first: it creates the data folder, freezes the clock and turns
    // off identifier pauses, and the store and both accounts depend on these. The accounts in turn
    // are created through the open store.
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        alice = createUser("alice");
        bob = createUser("bob");
    }
    // Path relative to the data folder, so it goes through read(), write() or path(). A user id
    // starting with 20240305T090102 gives 2024/03/05/T090102.../herodata.xml. Tests remove the
    // folder above this file to make a save fail.
    std::string heroFile(const Node& record) const {
        return accountDir(*record->getAttribute("userid")) + "/herodata.xml";
    }
    Node alice, bob;
};

TEST_F(DatabaseHeroTest, HeroCreateChecksInOrder) {
    XMLTree noName(std::string_view("<hero level=\"1\"/>"));
    XMLTree empty;
    XMLTree named(std::string_view("<hero name=\"Alicia\"/>"));
    // The null record is paired with a valid document, so only the record can be the cause of the
    // refusal. The next three calls keep the record valid and vary the document: null, without a
    // root, and with a root that has no name.
    EXPECT_EQ(desc(store->HeroCreate(nullptr, &named)), "Hero creation failed due to an invalid user name.");
    EXPECT_EQ(desc(store->HeroCreate(alice, nullptr)), "Hero creation failed due to invalid hero data.");
    EXPECT_EQ(desc(store->HeroCreate(alice, &empty)), "Hero creation failed due to invalid hero data.");
    EXPECT_EQ(desc(store->HeroCreate(alice, &noName)), "Hero creation failed due to invalid hero data.");
    Node hero = store->HeroCreate(alice, &named);
    ASSERT_EQ(desc(hero), "(entry)");
    // The entry in memory links the hero to its account through "username". The file holds the
    // player's document alone, without that attribute.
    EXPECT_EQ(hero->toString(), "<hero name=\"Alicia\" username=\"alice\"/>");
    EXPECT_EQ(read(heroFile(alice)), "<hero name=\"Alicia\"/>\n");
    EXPECT_EQ(mode(heroFile(alice)), 0600u);
    EXPECT_FALSE(exists(accountDir(*alice->getAttribute("userid")) + "/tempdata.xml"));
    // The existing hero is checked before the document.
    EXPECT_EQ(desc(store->HeroCreate(alice, nullptr)), "Hero creation failed due to an existing hero.");
    XMLTree other(std::string_view("<hero name=\"Other\"/>"));
    EXPECT_EQ(desc(store->HeroCreate(alice, &other)), "Hero creation failed due to an existing hero.");
    // This refusal is about the name, which alice's hero already holds, while the one above is
    // about the account. The two sentences differ by a single word, so the comparison has to be
    // exact.
    EXPECT_EQ(desc(store->HeroCreate(bob, &named)), "Hero creation failed due to an an existing hero.");
    // "Other" is a free name and bob has no hero, so with his folder gone the write itself is the
    // one step left to fail. The count below shows that the failed creation left no entry behind.
    std::filesystem::remove_all(path(accountDir(*bob->getAttribute("userid"))));
    EXPECT_EQ(desc(store->HeroCreate(bob, &other)), "Hero creation failed due to an invalid file handle.");
    EXPECT_EQ(store->getHeroEntries().size(), 1u);
}

TEST_F(DatabaseHeroTest, AnyHeroNameRoundTripsThroughFilesListsAndRestart) {
    // Holds the characters that XML must escape, an equals sign, and UTF-8 characters of two and
    // four bytes. Each place that stores the name has to escape it and read it back unchanged.
    std::string name = "a\"b&c<d=e'f>g \xc3\xa9 \xf0\x9f\x98\x80";
    Node hero = createHero(alice, name);
    EXPECT_EQ(store->findHeroNodeByHeroname(name), hero);
    // Operations of this kind return an empty result on success and otherwise the sentence to
    // report, so a false value means that it worked.
    ASSERT_FALSE(store->HeroCrown(alice, hero, false));
    EXPECT_EQ(store->getKing(), name);
    ASSERT_FALSE(store->HighscoreAdd(alice, name, 10, false, false));
    // Replaces the store with a new one on the same folder. What follows can therefore come only
    // from the files: the hero list, the ruler, the scores and the king attribute of the account.
    open();
    Node again = store->findHeroNodeByHeroname(name);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getAttribute("username"), "alice");
    EXPECT_EQ(store->getKing(), name);
    EXPECT_EQ(store->getScores()[0].getName(), name);
    EXPECT_EQ(store->findUserNodeByUsername(std::string("alice"))->getAttribute("king"), name);
}

TEST_F(DatabaseHeroTest, HeroSave) {
    Node hero = createHero(alice, "Alicia");
    XMLTree document(std::string_view("<hero name=\"Renamed\" level=\"2\"/>"));
    XMLTree empty;
    EXPECT_EQ(store->HeroSave(nullptr, hero, &document), "Hero saving failed due to an invalid user name.");
    EXPECT_EQ(store->HeroSave(alice, nullptr, &document), "Hero saving failed due to missing hero data.");
    EXPECT_EQ(store->HeroSave(alice, hero, nullptr), "Hero saving failed due to invalid hero data.");
    EXPECT_EQ(store->HeroSave(alice, hero, &empty), "Hero saving failed due to invalid hero data.");
    XMLTree temp(std::string_view("<temp checksum=\"77\"/>"));
    ASSERT_FALSE(store->TempDataSave(alice, &temp));
    // Loading adds two attributes to the stored hero: the present ruler, here the default king,
    // and the checksum of the temporary data. The read after the next save shows that neither ends
    // up in the file.
    EXPECT_EQ(store->HeroLoad(alice, hero), "<hero name=\"Alicia\" king=\"Quendo\" tempdata=\"77\"/>\n");
    // A successful save also removes the temporary data, so the load further down has no
    // "tempdata" attribute any more.
    EXPECT_FALSE(store->HeroSave(alice, hero, &document));
    EXPECT_EQ(read(heroFile(alice)), "<hero name=\"Renamed\" level=\"2\"/>\n");
    EXPECT_FALSE(exists(accountDir(*alice->getAttribute("userid")) + "/tempdata.xml"));
    EXPECT_EQ(hero->getAttribute("name"), "Alicia");  // the entry keeps its name within the run
    EXPECT_EQ(store->HeroLoad(alice, hero), "<hero name=\"Renamed\" level=\"2\" king=\"Quendo\"/>\n");
    std::filesystem::remove_all(path(accountDir(*alice->getAttribute("userid"))));
    EXPECT_EQ(store->HeroSave(alice, hero, &document), "Hero saving failed due to an invalid file handle.");
}

TEST_F(DatabaseHeroTest, ASaveOverSomethingThatIsNotAFileFailsAndLeavesIt) {
    Node hero = createHero(alice, "Alicia");
    std::string folder = accountDir(*alice->getAttribute("userid"));
    XMLTree document(std::string_view("<hero name=\"Alicia\" level=\"9\"/>"));
    std::filesystem::remove_all(path(folder));
    // write() creates the parent folders, so this makes herodata.xml itself a folder with a file
    // in it. If the store cleared the folder to make room for its save, "keep" would be lost.
    write(folder + "/herodata.xml/keep", "kept");
    EXPECT_EQ(store->HeroSave(alice, hero, &document), "Hero saving failed due to an invalid file handle.");
    EXPECT_EQ(read(folder + "/herodata.xml/keep"), "kept");
}

TEST_F(DatabaseHeroTest, HeroLoadTexts) {
    // The form with two arguments returns text and the form with one returns the entry. Without an
    // account there is no text at all, whereas an account without a hero gives an empty hero
    // element.
    EXPECT_EQ(store->HeroLoad(nullptr, nullptr), std::nullopt);
    EXPECT_EQ(store->HeroLoad(nullptr), nullptr);
    EXPECT_EQ(store->HeroLoad(alice, nullptr), "<hero/>\n");
    EXPECT_EQ(store->HeroLoad(alice), nullptr);
    Node hero = createHero(alice, "Alicia");
    EXPECT_EQ(store->HeroLoad(alice), hero);
    EXPECT_EQ(store->HeroLoad(alice, hero), "<hero name=\"Alicia\" king=\"Quendo\"/>\n");
    // The missing space between the attributes makes this malformed XML. It loads as the same
    // empty hero as a missing file, without the ruler attribute, although the entry is still in
    // the list.
    write(heroFile(alice), "<hero a=\"1\"b=\"2\"/>\n");
    EXPECT_EQ(store->HeroLoad(alice, hero), "<hero/>\n");
    std::filesystem::remove(path(heroFile(alice)));
    EXPECT_EQ(store->HeroLoad(alice, hero), "<hero/>\n");
}

TEST_F(DatabaseHeroTest, CrownSequence) {
    Node aliceHero = createHero(alice, "Alicia");
    Node bobHero = createHero(bob, "Bobby");
    EXPECT_EQ(store->HeroCrown(nullptr, bobHero, false), "Hero crowning failed due to an invalid user name.");
    EXPECT_EQ(store->HeroCrown(bob, nullptr, false), "Hero crowning failed due to missing hero data.");
    // With no ruler attribute on any account, the store reports this default king and no queen.
    EXPECT_EQ(store->getKing(), "Quendo");
    EXPECT_EQ(store->getQueen(), std::nullopt);

    ASSERT_FALSE(store->HeroCrown(bob, bobHero, false));
    EXPECT_EQ(store->getKing(), "Bobby");
    EXPECT_NE(read(userFile(bob)).find("king=\"Bobby\""), std::string::npos);

    // The last argument chooses queen (true) or king (false). There is one ruler at a time, so
    // crowning alice also has to take the attribute from bob's record and save his file, as the
    // checks below confirm.
    ASSERT_FALSE(store->HeroCrown(alice, aliceHero, true));
    EXPECT_EQ(store->getKing(), std::nullopt);
    EXPECT_EQ(store->getQueen(), "Alicia");
    EXPECT_EQ(read(userFile(bob)).find("king"), std::string::npos);
    EXPECT_NE(read(userFile(alice)).find("queen=\"Alicia\""), std::string::npos);
    EXPECT_EQ(store->HeroLoad(bob, bobHero), "<hero name=\"Bobby\" queen=\"Alicia\"/>\n");

    // Crowning the queen again leaves one "queen".
    ASSERT_FALSE(store->HeroCrown(alice, aliceHero, true));
    std::string text = read(userFile(alice));
    // The first and the last match are at the same position, so the word occurs once.
    EXPECT_EQ(text.find("queen"), text.rfind("queen"));

    // Deleting her hero does not end the reign; deleting her account does.
    ASSERT_FALSE(store->HeroDelete(alice, aliceHero, false));
    EXPECT_EQ(store->getQueen(), "Alicia");
    ASSERT_FALSE(store->UserDelete(alice, false));
    EXPECT_EQ(store->getQueen(), std::nullopt);
    EXPECT_EQ(store->getKing(), "Quendo");
}

// A record whose file cannot be written: each operation reports its own sentence, and the change stays in
// memory until the record's next successful save.
TEST_F(DatabaseHeroTest, FailedRecordSavesReportTheirSentenceAndKeepTheChange) {
    Node aliceHero = createHero(alice, "Alicia");
    Node bobHero = createHero(bob, "Bobby");
    ASSERT_FALSE(store->HeroCrown(bob, bobHero, false));
    // The folders go only after the accounts, heroes and first crowning are in place. From here on
    // every save of either record fails, while the entries in memory stay usable.
    std::filesystem::remove_all(path(accountDir(*alice->getAttribute("userid"))));
    std::filesystem::remove_all(path(accountDir(*bob->getAttribute("userid"))));
    const std::string digest = "0123456789abcdef0123456789abcdef01234567";
    // The cases run in order on the same store and build on each other: unmuting, for example,
    // starts from the mute that the first case left in memory. "kept" asks the store or the node,
    // as there is no file left to read.
    struct Case {
        const char* what;
        std::function<Database::Result()> call;
        std::string sentence;
        std::function<bool()> kept;
    } cases[] = {
        {"mute", [&] { return store->UserMute(std::string("alice")); },
         "User muting failed due to invalid user data.", [&] { return store->isMuted(alice); }},
        {"unmute", [&] { return store->UserUnmute(std::string("alice")); },
         "User unmuting failed due to invalid user data.", [&] { return !store->isMuted(alice); }},
        {"change password", [&] { return store->UserChangePass(alice, digest); },
         "Password change failed due to invalid user data.",
         [&] { return alice->getAttribute("password") == digest; }},
        // The old king's failed save is not reported; the new queen's is, and she reigns all the same.
        {"crown", [&] { return store->HeroCrown(alice, aliceHero, true); },
         "Hero saving crowning due to an invalid file handle.",
         [&] {
             return store->getQueen() == "Alicia" && store->getKing() == std::nullopt &&
                    !bob->getAttribute("king");
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.sentence) << c.what;
        EXPECT_TRUE(c.kept()) << c.what;
    }
}

TEST_F(DatabaseHeroTest, AStaleRulerAttributeIsReplacedAtCrowning) {
    Node hero = createHero(bob, "Bobby");
    bob->addAttribute("king", std::nullopt);  // as a bad entity in a hand-edited file reads
    // Adding does not replace, so the record now carries "king" twice, once without a value.
    // Crowning has to remove both of them and the queen.
    bob->addAttribute("king", std::string("Old"));
    bob->addAttribute("queen", std::string("Older"));
    ASSERT_FALSE(store->HeroCrown(bob, hero, false));
    EXPECT_EQ(store->getKing(), "Bobby");
    EXPECT_EQ(bob->getAttribute("queen"), std::nullopt);
    // A lookup by name gives one value and could hide a duplicate, so the whole list is counted.
    EXPECT_EQ(bob->getAttributeList().size(), 5u);
    std::string text = read(userFile(bob));
    EXPECT_EQ(text.find("Old"), std::string::npos);
}

TEST_F(DatabaseHeroTest, DeletingTheReigningAccountFindsTheNextRulerInListOrder) {
    Node aliceHero = createHero(alice, "Alicia");
    Node bobHero = createHero(bob, "Bobby");
    ASSERT_FALSE(store->HeroCrown(alice, aliceHero, false));
    // A ruler attribute left on another record (a failed save, a restart) reigns next.
    bob->addAttribute("queen", std::string("Bobbie"));
    // Added after the queen, so the king's precedence cannot come from the order of the
    // attributes.
    bob->addAttribute("king", std::string("Bobby"));
    ASSERT_FALSE(store->UserDelete(alice, false));
    EXPECT_EQ(store->getKing(), "Bobby");  // "king" wins on the same record
    EXPECT_EQ(store->getQueen(), std::nullopt);
}

TEST_F(DatabaseHeroTest, RulerIsFoundAtStartUp) {
    Node hero = createHero(bob, "Bobby");
    ASSERT_FALSE(store->HeroCrown(bob, hero, true));
    open();
    EXPECT_EQ(store->getQueen(), "Bobby");
    EXPECT_EQ(store->getKing(), std::nullopt);
}

TEST_F(DatabaseHeroTest, HeroDelete) {
    Node hero = createHero(alice, "Alicia");
    EXPECT_EQ(store->HeroDelete(nullptr, hero, false), "Hero deletion failed due to an invalid user name.");
    EXPECT_EQ(store->HeroDelete(alice, nullptr, false), "Hero deletion failed due to missing hero data.");
    EXPECT_EQ(store->HeroDelete(std::string("bob"), false), "Hero deletion failed due to missing hero data.");
    // Given a name, the store looks up the account and then its hero: bob exists without a hero,
    // while "nobody" fails at the first step.
    EXPECT_EQ(store->HeroDelete(std::string("nobody"), false),
              "Hero deletion failed due to an invalid user name.");
    std::filesystem::remove(path(heroFile(alice)));
    EXPECT_EQ(store->HeroDelete(alice, hero, false), "Hero deletion failed due to an invalid file handle.");
    EXPECT_EQ(store->HeroLoad(alice), hero);  // the entry stays
    // Puts the file back by hand. The entry survived the failed deletion, so the same hero can now
    // be deleted by user name.
    write(heroFile(alice), "<hero name=\"Alicia\"/>\n");
    XMLTree conf(std::string_view("<conf/>"));
    ASSERT_FALSE(store->ConfDataSave(alice, &conf));
    EXPECT_FALSE(store->HeroDelete(std::string("alice"), false));
    EXPECT_EQ(store->HeroLoad(alice), nullptr);
    EXPECT_FALSE(exists(heroFile(alice)));
    EXPECT_TRUE(store->ConfDataLoad(alice));  // other data stays
    createHero(bob, "Alicia");                // the name is free again
}

TEST_F(DatabaseHeroTest, ConfigurationAndTemporaryData) {
    XMLTree conf(std::string_view("<conf   a=\"1\" >\n<score name=\"x\" value=\"5\"/></conf>"));
    XMLTree empty;
    EXPECT_EQ(store->ConfDataSave(nullptr, &conf), "User data save failed due to an invalid user id.");
    EXPECT_EQ(store->ConfDataSave(alice, nullptr), "User data save failed due to invalid user data.");
    EXPECT_EQ(store->ConfDataSave(alice, &empty), "User data save failed due to invalid user data.");
    EXPECT_EQ(store->ConfDataLoad(alice), std::nullopt);
    EXPECT_EQ(store->ConfDataLoad(nullptr), std::nullopt);
    EXPECT_EQ(store->ConfDataDelete(nullptr), "User data deletion failed due to an invalid user id.");
    EXPECT_EQ(store->ConfDataDelete(alice), "User data deletion failed due to missing user data.");
    EXPECT_FALSE(store->ConfDataSave(alice, &conf));
    // Written anew in the writer's form.
    std::string folder = accountDir(*alice->getAttribute("userid"));
    // Overwrites the saved file with loosely spaced text. Loading parses it and writes it out
    // again, indented by two spaces with one element to a line, so the bytes on disk are not
    // passed on as they are.
    write(folder + "/confdata.xml", "<conf  a=\"1\"><score   name=\"x\" value=\"5\" /></conf>");
    EXPECT_EQ(store->ConfDataLoad(alice), "<conf a=\"1\">\n  <score name=\"x\" value=\"5\"/>\n</conf>\n");
    EXPECT_FALSE(store->ConfDataDelete(alice));
    EXPECT_FALSE(exists(folder + "/confdata.xml"));

    XMLTree temp(std::string_view("<temp checksum=\"9\"/>"));
    EXPECT_EQ(store->TempDataSave(nullptr, &temp), "Temp data save failed due to an invalid user id.");
    EXPECT_EQ(store->TempDataSave(alice, nullptr), "Temp data save failed due to invalid user data.");
    EXPECT_EQ(store->TempDataDelete(nullptr), "Temp data deletion failed due to an invalid user id.");
    EXPECT_EQ(store->TempDataDelete(alice), "Temp data deletion failed due to missing user data.");
    EXPECT_FALSE(store->TempDataSave(alice, &temp));
    EXPECT_EQ(read(folder + "/tempdata.xml"), "<temp checksum=\"9\"/>\n");
    EXPECT_FALSE(store->TempDataDelete(alice));
    std::filesystem::remove_all(path(folder));
    EXPECT_EQ(store->ConfDataSave(alice, &conf), "User data save failed due to an invalid file handle.");
    EXPECT_EQ(store->TempDataSave(alice, &temp), "Temp data save failed due to an invalid file handle.");
}

// A player's document nested as deep as a message allows is stored, logged (without secrets) and loaded
// again without running out of stack.
TEST_F(DatabaseHeroTest, AVeryDeepDocumentIsSavedLoggedAndLoaded) {
    // At this depth, code that calls itself once per level would be likely to exhaust the stack,
    // whether it parses, writes, logs or frees the tree.
    constexpr int depth = 100000;
    std::string text = "<hero name=\"Deep\">";
    for (int i = 0; i < depth; ++i) text += "<b password=\"p\">";
    for (int i = 0; i < depth; ++i) text += "</b>";
    text += "</hero>";
    XMLTree document(text);
    ASSERT_TRUE(document.getRoot());
    std::string log = store->getLogPath();
    // Empties the log first, so the checks below see only what creating this hero wrote. Every
    // nested element carries a password, so one left in at any depth would be found.
    write(log, "");
    Node hero = store->HeroCreate(alice, &document);
    ASSERT_TRUE(hero && hero->equals("hero")) << desc(hero);
    std::string logged = read(log);
    EXPECT_NE(logged.find("<hero name=\"Deep\">"), std::string::npos);
    EXPECT_EQ(logged.find("password"), std::string::npos);
    std::optional<std::string> loaded = store->HeroLoad(alice, hero);
    ASSERT_TRUE(loaded);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(loaded->rfind("<hero name=\"Deep\" king=\"Quendo\">", 0), 0u);
    // One line opens the hero, 99999 open a "b", one holds the innermost element, 99999 close a
    // "b" and one closes the hero: 200001 in all.
    EXPECT_EQ(std::count(loaded->begin(), loaded->end(), '\n'),
              2 * depth + 1);  // the innermost element closes itself
}

TEST_F(DatabaseHeroTest, ADocumentRootStandingAmongSiblingsIsWrittenAlone) {
    XMLTree message(std::string_view("<msg id=\"herocreate\"><hero name=\"Alicia\"/><extra/></msg>"));
    XMLTree document;
    // The new root is an element of the message, with <extra/> beside it. A writer that went on
    // from the root to its sibling would put <extra/> into the hero file too.
    document.setRoot(message.getRoot()->getChild());
    Node hero = store->HeroCreate(alice, &document);
    ASSERT_EQ(desc(hero), "(entry)");
    EXPECT_EQ(read(heroFile(alice)), "<hero name=\"Alicia\"/>\n");
}

}  // namespace
}  // namespace storetest
