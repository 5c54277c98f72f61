// Player maps, the highscore list, "scores.xml" and "top500.xml".
#include <functional>

#include "DatabaseFixture.h"

namespace storetest {
namespace {

// The insertion rules treat this value specially: a new entry with exactly this score goes to the
// front, even above a higher value. The tests use 2000000000 as a score above it, which still fits
// an int32_t.
constexpr int32_t KING = Database::KING_SCORE;

// Fixture for tests that start from an open store with one player. Tests that need a prepared list
// write "scores.xml" by hand and reopen the store, because the list is read from the file when the
// store opens.
class DatabaseScoreTest : public DatabaseTest {
  protected:
    // The order matters: the base class prepares the data folder, open() builds the store on it,
    // and createUser() needs that open store.
    void SetUp() override {
        DatabaseTest::SetUp();
        open();
        alice = createUser("alice");
    }

    // The text of a list of these entries, made afresh.
    static std::string listText(const std::vector<Highscore>& entries) {
        // Built from the entries alone, without asking the store for its text, so comparing it
        // with HighscoreList() shows when the two drift apart. An empty vector gives just the
        // opening and closing line.
        std::string text = "<list name=\"Highscore list\">\n";
        for (const Highscore& entry : entries) text += "  " + entry.toString() + "\n";
        return text + "</list>\n";
    }

    // A "scores.xml" of the given values (names "e0", "e1", ...), then a restart to load it.
    void placeScores(const std::vector<int32_t>& values) {
        std::vector<Highscore> entries;
        for (size_t i = 0; i < values.size(); ++i) {
            // The name carries the index, so a test can tell which entry dropped out: with 99
            // values the last one is "e98". The user id "old" is not alice's, which keeps the
            // placed entries apart from hers.
            entries.emplace_back("old", "e" + std::to_string(i), values[i], false, false);
        }
        write("scores.xml", listText(entries));
        // Reopening replaces the store, so the record in alice from before belongs to the earlier
        // one. She must be looked up again before she is passed to the new store.
        open();
        alice = store->findUserNodeByUsername(std::string("alice"));
    }

    // Names in list order, from the highest place down. getName() is dereferenced without a check,
    // so this is for lists in which each entry has a name.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const Highscore& h : store->getScores()) result.push_back(*h.getName());
        return result;
    }
    // Belongs to the store that is open at the moment. A test that calls open() itself and goes on
    // using alice has to look her up again.
    Node alice;
};

TEST(HighscoreTest, EntryLineEscapesItsTexts) {
    // The bytes C3 A9 are one UTF-8 character, code point 233, and come out as the single
    // reference "&#233;" and not as one reference per byte. The equals sign is escaped too, as
    // "&equal;", so a reader has to know that entity.
    Highscore entry("20240305T090102M001", std::string("a\"<&=\xc3\xa9>"), -7, true, false);
    EXPECT_EQ(
        entry.toString(),
        "<highscore userid=\"20240305T090102M001\" name=\"a&quot;&lt;&amp;&equal;&#233;&gt;\" value=\"-7\" "
        "female=\"true\" level20=\"false\"/>");
    Highscore copy(entry);
    EXPECT_EQ(copy.toString(), entry.toString());
    EXPECT_EQ(copy.getUserID(), "20240305T090102M001");
    EXPECT_EQ(copy.getValue(), -7);
    EXPECT_TRUE(copy.isFemale());
    EXPECT_FALSE(copy.isLevel20());
    // Missing texts become empty attributes; the attributes are not left out.
    EXPECT_EQ(Highscore(std::nullopt, std::nullopt, 1, false, true).toString(),
              "<highscore userid=\"\" name=\"\" value=\"1\" female=\"false\" level20=\"true\"/>");
    // Read back by the parser, the name is the same.
    XMLTree parsed(entry.toString());
    EXPECT_EQ(parsed.getRoot()->getAttribute("name"), "a\"<&=\xc3\xa9>");
}

TEST_F(DatabaseScoreTest, EmptyListTextAndTheFirstEntry) {
    // Without entries the text still has its opening and closing line, so clients get a complete
    // list element.
    EXPECT_EQ(store->HighscoreList(), "<list name=\"Highscore list\">\n</list>\n");
    // The Add call returns an error sentence, or nothing on success. Each of these two calls has
    // one bad argument, so the sentence tells which check refused it, and neither may create the
    // file.
    EXPECT_EQ(store->HighscoreAdd(nullptr, std::string("x"), 1, false, false),
              "Highscore adding failed due to invalid user id.");
    EXPECT_EQ(store->HighscoreAdd(alice, std::nullopt, 1, false, false),
              "Highscore adding failed due to invalid hero name.");
    EXPECT_FALSE(exists("scores.xml"));
    EXPECT_FALSE(store->HighscoreAdd(alice, std::string("Alicia"), 5, true, true));
    std::string expected = "<list name=\"Highscore list\">\n  <highscore userid=\"" +
                           *alice->getAttribute("userid") +
                           "\" name=\"Alicia\" value=\"5\" female=\"true\" level20=\"true\"/>\n</list>\n";
    EXPECT_EQ(read("scores.xml"), expected);
    EXPECT_EQ(store->HighscoreList(), expected);
    // The file is readable and writable by its owner alone.
    EXPECT_EQ(mode("scores.xml"), 0600u);
}

TEST_F(DatabaseScoreTest, InsertionTable) {
    // Entry e0 has 99 and e98 has 1, so the entry with value v is e(99 - v). Adding 50 ties with
    // e49 and goes below it, to position 50, and e98 falls off the end. Adding 1 only ties with
    // the lowest entry and is refused.
    std::vector<int32_t> descending99;
    for (int32_t v = 99; v >= 1; --v) descending99.push_back(v);
    // Nine kings, e0 to e8, and an ordinary entry e9. A tenth king goes to the front and pushes
    // out e8, the last king, while e9 stays, so the size remains 10.
    std::vector<int32_t> kings9(9, KING);
    kings9.push_back(5);
    // Here e0 is above the king score and the kings are e1 to e9. The new king still goes to
    // position 0, and the entry that leaves is e8, the one at index 8, although e9 is the last
    // king.
    std::vector<int32_t> aboveThenKings = {2000000000};
    for (int i = 0; i < 9; ++i) aboveThenKings.push_back(KING);
    // A file longer than the limit is not cut down. A successful insertion drops one entry at the
    // end, so 150 stays 150: adding 75 ties with e75, lands at 76 and removes e149.
    std::vector<int32_t> long150;
    for (int32_t v = 150; v >= 1; --v) long150.push_back(v);

    struct Case {
        std::string label;
        std::vector<int32_t> start;
        int32_t add;
        size_t position;  // where "new" ends up; npos: not added
        size_t size;
        std::string removed;  // the name of the entry that dropped out, if any
    } cases[] = {
        {"empty", {}, 5, 0, 1, ""},
        {"ties below", {900, 500, 100}, 500, 2, 4, ""},
        {"full, not above the lowest", descending99, 1, std::string::npos, 99, ""},
        {"full, higher", descending99, 1000, 0, 99, "e98"},
        {"full, middle", descending99, 50, 50, 99, "e98"},
        {"tenth king", kings9, KING, 0, 10, "e8"},
        {"king on an empty list", {}, KING, 0, 1, ""},
        {"king above no kings", {7, 3}, KING, 0, 3, ""},
        {"above the king score", {KING, 7}, 2000000000, 0, 3, ""},
        {"king below a higher value", aboveThenKings, KING, 0, 10, "e8"},
        {"long file kept long", long150, 75, 76, 150, "e149"},
        {"long file, append refused", long150, 0, std::string::npos, 150, ""},
        {"lowest value", {7}, INT32_MIN, 1, 2, ""},
    };
    for (const Case& c : cases) {
        // Each case starts from its own file and a restart, so no entry of an earlier case remains
        // in the list.
        placeScores(c.start);
        std::string before = read("scores.xml");
        std::vector<std::string> old = names();
        // A score too low for the list is not an error: the call reports success for refused
        // entries as well, and only the list and the file tell the difference.
        EXPECT_FALSE(store->HighscoreAdd(alice, std::string("new"), c.add, false, false)) << c.label;
        std::vector<std::string> now = names();
        EXPECT_EQ(now.size(), c.size) << c.label;
        auto at = std::find(now.begin(), now.end(), "new");
        if (c.position == std::string::npos) {
            EXPECT_EQ(at, now.end()) << c.label;
            EXPECT_EQ(read("scores.xml"), before) << c.label;  // nothing written
        } else {
            EXPECT_EQ(static_cast<size_t>(at - now.begin()), c.position) << c.label;
            EXPECT_EQ(read("scores.xml"), store->HighscoreList()) << c.label;
        }
        if (!c.removed.empty()) {
            EXPECT_EQ(std::find(now.begin(), now.end(), c.removed), now.end()) << c.label;
            // Written as an addition first because the sizes are unsigned. For a full list it is
            // 99 + 1 - 99 = 1: one entry came in and exactly one left.
            EXPECT_EQ(old.size() + 1 - now.size(), 1u) << c.label;
        } else if (c.position != std::string::npos) {
            EXPECT_EQ(now.size(), old.size() + 1) << c.label;
        }
    }
}

TEST_F(DatabaseScoreTest, KingsNewestFirstAtMostNine) {
    // Kings and ordinary scores alternate, so each king is inserted into a list that already holds
    // both kinds. From the tenth king on the oldest one leaves, so k0, k1 and k2 are gone at the
    // end, while the twelve ordinary entries stay.
    for (int i = 0; i < 12; ++i) {
        ASSERT_FALSE(store->HighscoreAdd(alice, "k" + std::to_string(i), KING, false, false));
        ASSERT_FALSE(store->HighscoreAdd(alice, "v" + std::to_string(i), 100 + i, false, false));
    }
    std::vector<std::string> got = names();
    std::vector<std::string> expected = {"k11", "k10", "k9", "k8", "k7", "k6", "k5", "k4", "k3"};
    for (int i = 11; i >= 0; --i) expected.push_back("v" + std::to_string(i));
    EXPECT_EQ(got, expected);
}

TEST_F(DatabaseScoreTest, TheListTextIsTheTextOfTheEntriesAfterEveryChange) {
    std::vector<int32_t> full;
    // Values 1000, 990, 980 and so on, as many as the list may hold. The first step relies on the
    // lowest one not being negative, otherwise its score of 0 would be accepted; that holds up to
    // a limit of 101 entries.
    for (int32_t v = 0; v < Database::HIGHSCORES; ++v) full.push_back(1000 - 10 * v);
    placeScores(full);
    Node bob = createUser("bob");
    // The user is captured by reference on purpose. The steps are built before any of them runs,
    // and the restart step assigns a new record to alice, which the later steps must see. Name and
    // value are copied, since the arguments are gone by then.
    auto add = [&](const Node& who, const std::string& name, int32_t value) {
        return
            [&who, name, value, this] { ASSERT_FALSE(store->HighscoreAdd(who, name, value, false, false)); };
    };
    // The inner function copies prefix and count because they end with the outer call. What it
    // takes by reference, add and bob, lives until the end of the test.
    auto kings = [&](const std::string& prefix, int count) {
        return [&, prefix, count] {
            for (int i = 0; i < count; ++i) add(bob, prefix + std::to_string(i), KING)();
        };
    };
    // The two flags differ where memory and file part ways: deleting a user changes the list
    // without writing the file, and a restart then changes the list back from that file.
    struct Step {
        std::string label;
        std::function<void()> run;
        bool changes;  // the list (and with it its text) changes
        bool writes;   // "scores.xml" is written
    } steps[] = {
        {"below the lowest of a full list: refused", add(alice, "low", 0), false, false},
        {"higher: the lowest drops out", add(bob, "b1", 995), true, true},
        {"a tie goes below", add(alice, "a1", 995), true, true},
        {"nine kings on top", kings("k", 9), true, true},
        {"a tenth king: the oldest king drops out", kings("K", 1), true, true},
        {"above the king score", add(alice, "top", 2000000000), true, true},
        {"bob deleted: his entries leave", [&] { ASSERT_FALSE(store->UserDelete(bob, false)); }, true, false},
        {"a restart: bob's entries are back from the file",
         [&] {
             open();
             alice = store->findUserNodeByUsername(std::string("alice"));
         },
         true, false},
        {"an entry after the restart", add(alice, "a2", 500), true, true},
        {"alice deleted", [&] { ASSERT_FALSE(store->UserDelete(alice, false)); }, true, false},
    };
    std::string text = store->HighscoreList();
    EXPECT_EQ(text, listText(store->getScores()));
    for (const Step& step : steps) {
        // Taken before the step, to prove that a step marked as not writing leaves the file byte
        // for byte as it was.
        const std::string file = read("scores.xml");
        step.run();
        const std::string fresh = listText(store->getScores());
        EXPECT_EQ(store->HighscoreList(), fresh) << step.label;
        // Compared with the text after the previous step, so each step is judged by its own effect
        // and not by the sum of the steps before it.
        EXPECT_EQ(store->HighscoreList() != text, step.changes) << step.label;
        EXPECT_EQ(read("scores.xml"), step.writes ? fresh : file) << step.label;
        text = store->HighscoreList();
    }
    EXPECT_LE(store->getScores().size(), static_cast<size_t>(Database::HIGHSCORES));
}

TEST_F(DatabaseScoreTest, ScoreFileLoading) {
    write("scores.xml",
          "<list name=\"Highscore list\">\n"
          "  <x userid=\"u\" name=\"n\" value=\"bad\"/>\n"
          "  <highscore name=\"no id\" value=\"3\"/>\n"
          "  <highscore userid=\"u\" value=\"3\"/>\n"
          "  <highscore userid=\"u\" name=\"d\" value=\"1\" female=\"yes\"/>\n"
          "  <highscore userid=\"u\" name=\"d\" value=\"1\" female=\"yes\"/>\n"
          "  <highscore userid=\"u\" name=\"low\" value=\"9\" level20=\"true\"/>\n"
          "</list>\n");
    open();
    const std::vector<Highscore>& scores = store->getScores();
    // Six elements give four entries: those without a user id or without a name are skipped. The
    // element's own name does not matter, as the "x" element loads, and the repeated entry "d" is
    // kept twice.
    ASSERT_EQ(scores.size(), 4u);
    EXPECT_EQ(scores[0].getName(), "n");
    // A value that is not a number does not drop the entry; it gets the lowest possible value.
    EXPECT_EQ(scores[0].getValue(), INT32_MIN);
    EXPECT_EQ(scores[1].getName(), "d");
    EXPECT_TRUE(scores[1].isFemale());
    EXPECT_EQ(scores[2].getName(), "d");
    EXPECT_EQ(scores[3].getValue(), 9);  // file order, not sorted
    EXPECT_TRUE(scores[3].isLevel20());

    // There is no space between the two attributes, which the parser refuses. The store still
    // opens, with an empty list.
    write("scores.xml", "<list a=\"1\"b=\"2\">\n");
    open();
    EXPECT_TRUE(store->getScores().empty());
}

TEST_F(DatabaseScoreTest, AFailedScoreWriteKeepsTheEntryForTheNextWrite) {
    ASSERT_FALSE(store->HighscoreAdd(alice, std::string("first"), 10, false, false));
    std::string before = read("scores.xml");
    std::filesystem::rename(path("scores.xml"), path("kept.xml"));
    write("scores.xml/blocker", "");  // a folder in the file's place
    EXPECT_EQ(store->HighscoreAdd(alice, std::string("second"), 20, false, false),
              "Highscore adding failed due to an invalid file handle.");
    // The entry is already in the list when the write fails, so the caller gets an error although
    // the score counts in memory.
    EXPECT_EQ(names(), (std::vector<std::string>{"second", "first"}));

    std::filesystem::remove_all(path("scores.xml"));
    // Each write puts out the whole list, so this insertion also brings "second" to the file
    // without any retry of the failed write.
    ASSERT_FALSE(store->HighscoreAdd(alice, std::string("third"), 5, false, false));
    EXPECT_EQ(read("scores.xml"), store->HighscoreList());
    EXPECT_NE(read("scores.xml").find("name=\"second\""), std::string::npos);
    // The moved file stays as it was, which shows that the store writes to the path and not
    // through a handle kept from the first write.
    EXPECT_EQ(read("kept.xml"), before);
}

TEST_F(DatabaseScoreTest, DeletedAccountsEntriesLeaveTheListThenTheFile) {
    Node bob = createUser("bob");
    ASSERT_FALSE(store->HighscoreAdd(bob, std::string("Bobby"), 10, false, false));
    ASSERT_FALSE(store->HighscoreAdd(alice, std::string("Alicia"), 20, false, false));
    ASSERT_FALSE(store->HighscoreAdd(bob, std::string("Bobby"), 30, false, false));
    ASSERT_FALSE(store->UserDelete(bob, false));
    EXPECT_EQ(names(), std::vector<std::string>{"Alicia"});
    EXPECT_EQ(store->HighscoreList().find("Bobby"), std::string::npos);
    // Deletion takes the entries from memory only. The file still names Bobby until a later
    // insertion rewrites it.
    EXPECT_NE(read("scores.xml").find("Bobby"), std::string::npos);
    open();
    EXPECT_EQ(names().size(), 3u);  // back until the next insertion writes the list
}

TEST_F(DatabaseScoreTest, ScoreNamesReadBackAfterRestart) {
    // One quotation mark, markup characters, a two-byte and a four-byte UTF-8 character, all of
    // which must survive escaping, writing and parsing.
    std::string name = "q\"<&=\xc3\xa9 \xf0\x9f\x98\x80";
    ASSERT_FALSE(store->HighscoreAdd(alice, name, 3, false, false));
    open();
    ASSERT_EQ(store->getScores().size(), 1u);
    EXPECT_EQ(store->getScores()[0].getName(), name);
}

TEST_F(DatabaseScoreTest, Top500FromTheConfigurationFiles) {
    Node bob = createUser("bob");
    Node carol = createUser("carol");
    // Just A1 and A2 may count: the third element is not a "score", and the fourth has no value.
    XMLTree aliceConf(std::string_view(
        "<conf><score name=\"A1\" value=\"50\" female=\"true\"/><score name=\"A2\" value=\"70\"/>"
        "<other name=\"no\" value=\"99\"/><score name=\"nov\"/></conf>"));
    XMLTree bobConf(std::string_view(
        "<conf><score name=\"B1\" value=\"70\"/><score name=\"BK\" value=\"1000000000\"/></conf>"));
    ASSERT_FALSE(store->ConfDataSave(alice, &aliceConf));
    ASSERT_FALSE(store->ConfDataSave(bob, &bobConf));
    // Written by hand because saving takes a parsed document and this text cannot be parsed. The
    // unreadable file must not stop the scores of the others from being collected.
    write(accountDir(*carol->getAttribute("userid")) + "/confdata.xml", "<conf a=\"1\"b=\"2\"/>");
    store->createTop500();
    // List order here: admin, alice, bob, carol. Ties go below: A2 before B1.
    std::string a = *alice->getAttribute("userid");
    std::string b = *bob->getAttribute("userid");
    // The file has no surrounding list element, only the indented entry lines. The score of
    // 1000000000 in bob's document is left out, and missing flags are written as "false".
    EXPECT_EQ(read("top500.xml"), "  <highscore userid=\"" + a +
                                      "\" name=\"A2\" value=\"70\" female=\"false\" level20=\"false\"/>\n"
                                      "  <highscore userid=\"" +
                                      b +
                                      "\" name=\"B1\" value=\"70\" female=\"false\" level20=\"false\"/>\n"
                                      "  <highscore userid=\"" +
                                      a +
                                      "\" name=\"A1\" value=\"50\" female=\"true\" level20=\"false\"/>\n");
}

class DatabaseMapTest : public DatabaseScoreTest {};

TEST_F(DatabaseMapTest, SaveAndLoadByIdentifier) {
    // Both arguments are missing here, and the sentence is about the user: that check comes first.
    EXPECT_EQ(store->MapDataSave(nullptr, nullptr), "Map data saving failed due to an invalid user id.");
    EXPECT_EQ(store->MapDataSave(alice, nullptr), "Map data saving failed due to missing map data.");
    XMLTree empty;
    EXPECT_EQ(store->MapDataSave(alice, &empty), "Map data saving failed due to missing map data.");
    // A user record without an id is refused with the sentence about missing map data, not the one
    // about the user.
    auto idless = std::make_shared<XMLNode>(std::string("user"));
    XMLTree map(std::string_view("<map size=\"4\"><tile/></map>"));
    EXPECT_EQ(store->MapDataSave(idless, &map), "Map data saving failed due to missing map data.");
    EXPECT_FALSE(store->MapDataSave(alice, &map));
    EXPECT_EQ(map.toString(), "<map size=\"4\">\n  <tile/>\n</map>\n");  // the caller's document stays
    ASSERT_EQ(store->getMapList().size(), 1u);
    std::string name = store->getMapList()[0];
    // Cuts off ".vhm": the list holds file names, while loading takes the identifier without the
    // suffix.
    std::string id = name.substr(0, name.size() - 4);
    std::string userid = *alice->getAttribute("userid");
    EXPECT_EQ(read("maps/" + name), "<map size=\"4\" userid=\"" + userid + "\">\n  <tile/>\n</map>\n");
    EXPECT_EQ(mode("maps/" + name), 0600u);
    // On loading, the owner's "userid" is taken out and the file name added, so the text for the
    // player does not show whose map it is.
    EXPECT_EQ(store->MapDataLoad(id), "<map size=\"4\" file=\"" + name + "\">\n  <tile/>\n</map>\n");

    // A map that carried its own "userid" keeps the second one.
    XMLTree planted(std::string_view("<map userid=\"fake\"/>"));
    // The store appends its own "userid" behind the planted one. Loading removes just the first of
    // the two, so the real id is the one that shows here.
    EXPECT_FALSE(store->MapDataSave(alice, &planted));
    std::string second = store->getMapList()[1];
    EXPECT_EQ(store->MapDataLoad(second.substr(0, second.size() - 4)),
              "<map userid=\"" + userid + "\" file=\"" + second + "\"/>\n");
    // Names begin with date and time and end in a counter, so they sort in the order of saving,
    // and the list after a restart has the same order.
    EXPECT_LT(name, second);

    open();
    EXPECT_EQ(store->getMapList(), (std::vector<std::string>{name, second}));
}

TEST_F(DatabaseMapTest, AMapNeverOverwritesAnExistingFile) {
    // With the clock frozen the next identifiers are predictable: take one, occupy the next.
    std::string taken = Identifier::createUniqueID();
    // The first 16 characters are date, "T", time and "M", as in "20240305T090102M"; the counter
    // follows in three digits.
    int count = std::stoi(taken.substr(16));
    auto nth = [&](int k) {
        std::string digits = std::to_string(count + k);
        // Pads to three digits, so 7 becomes "007". The counter must stay below 1000, or the
        // subtraction of unsigned sizes would wrap.
        return taken.substr(0, 16) + std::string(3 - digits.size(), '0') + digits;
    };
    write("maps/" + nth(1) + ".vhm", "<map owner=\"earlier run\"/>");
    XMLTree map(std::string_view("<map/>"));
    ASSERT_FALSE(store->MapDataSave(alice, &map));
    // The occupied name is skipped and the next one taken. The file placed by hand is not listed,
    // because it appeared after the list was built.
    EXPECT_EQ(store->getMapList(), std::vector<std::string>{nth(2) + ".vhm"});
    EXPECT_EQ(read("maps/" + nth(1) + ".vhm"), "<map owner=\"earlier run\"/>");
    std::filesystem::remove_all(path("maps"));
    EXPECT_EQ(store->MapDataSave(alice, &map), "Map data saving failed due to an invalid file handle.");
    // The failed save must not leave a name in the list for which there is no file.
    EXPECT_EQ(store->getMapList().size(), 1u);
}

TEST_F(DatabaseMapTest, MapListHoldsOnlyVhmFilesSorted) {
    write("maps/b.vhm", "<map/>");
    write("maps/a.vhm", "<map/>");
    write("maps/c.txt", "<map/>");
    // A folder with a fitting name is not a map and must not be listed.
    std::filesystem::create_directories(path("maps/d.vhm"));
    open();
    EXPECT_EQ(store->getMapList(), (std::vector<std::string>{"a.vhm", "b.vhm"}));
}

TEST_F(DatabaseMapTest, RandomMapThresholds) {
    struct Case {
        int maps;
        int threshold;
    } cases[] = {{1, 12}, {6, 12}, {7, 11}, {12, 11}, {13, 10}, {24, 10}, {25, 9}};
    // Dice from uniform numbers: floor(r * 6 + 1); r = (d - 1) / 6 + a little gives the die d.
    auto die = [](int d) { return (d - 1) / 6.0 + 0.01; };
    for (const Case& c : cases) {
        // Called by hand to get a fresh data folder for each case, otherwise the maps of the
        // previous case would still count.
        TearDown();
        SetUp();
        for (int i = 0; i < c.maps; ++i) {
            // The leading zero makes the order of the names the order of the numbers, so the last
            // index is the last file in the sorted list.
            write("maps/m" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".vhm",
                  "<map n=\"" + std::to_string(i) + "\" userid=\"x\"/>");
        }
        open();
        ASSERT_EQ(store->getMapList().size(), static_cast<size_t>(c.maps));
        int low = c.threshold - 1;
        // Two dice that add up to one less than needed: for a threshold of 12 they are 6 and 5.
        // The third number would pick the map and must remain unused.
        randoms = {die(low - low / 2), die(low / 2), 0.0};
        EXPECT_EQ(store->MapDataLoad(std::nullopt), std::nullopt) << c.maps;
        EXPECT_EQ(randoms.size(), 1u);  // no pick below the threshold
        // Now the dice reach the threshold exactly, for example 5 and 4 for 9. The third number,
        // close to 1, must pick the last map and not run past the end: 0.999 * 25 is 24.975, so
        // index 24.
        randoms = {die(c.threshold - c.threshold / 2), die(c.threshold / 2), 0.999};
        int last = c.maps - 1;
        std::string lastName = "m" + std::string(last < 10 ? "0" : "") + std::to_string(last) + ".vhm";
        EXPECT_EQ(store->MapDataLoad(std::string("unknown")),
                  "<map n=\"" + std::to_string(last) + "\" file=\"" + lastName + "\"/>\n")
            << c.maps;
    }
}

TEST_F(DatabaseMapTest, EmptyListGivesNothingAndAnUnreadableMapIsNotRetried) {
    // Both dice show six, so it is the empty list and not the threshold that gives nothing.
    randoms = {0.99, 0.99, 0.0};
    EXPECT_EQ(store->MapDataLoad(std::nullopt), std::nullopt);
    write("maps/bad.vhm", "<map a=\"1\"b=\"2\"/>");
    open();
    // Enough numbers for two draws. Three are left afterwards, so one draw was made; it could only
    // pick the same unreadable file, and its failure ends the call.
    randoms = {0.99, 0.99, 0.0, 0.99, 0.99, 0.0};
    EXPECT_EQ(store->MapDataLoad(std::string("bad")), std::nullopt);
    EXPECT_EQ(randoms.size(), 3u);
}

TEST_F(DatabaseMapTest, HostileMapIdentifiersNeverBecomePaths) {
    // Sentinels outside "maps" that a path built from the identifier would reach.
    write("x.vhm", "<secret/>");
    write("maps/sub/y.vhm", "<secret/>");
    write("maps/ok.vhm", "<map/>");
    open();
    // The lengths given with two of the texts keep the null character at the end, which a plain
    // literal would lose. "ok.vhm" is refused as well, because an identifier comes without the
    // suffix.
    for (const std::string& id :
         {std::string("../x"), std::string("sub/y"), std::string("../x\0", 5), std::string("ok.vhm"),
          std::string("/etc/passwd\0", 12), std::string("..")}) {
        randoms = {0.0, 0.0, 0.0};  // dice too low: no random map either
        EXPECT_EQ(store->MapDataLoad(id), std::nullopt) << id;
    }
    // The counter-check: the list was loaded and a proper identifier works, so the refusals above
    // are not due to an empty list.
    EXPECT_EQ(store->MapDataLoad(std::string("ok")), "<map file=\"ok.vhm\"/>\n");
}

}  // namespace
}  // namespace storetest
