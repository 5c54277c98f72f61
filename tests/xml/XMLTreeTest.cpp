#include "kavro/xml/XMLTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "kavro/util/CodeUnits.h"
#include "kavro/util/Debugger.h"

using kavro::util::Debugger;
using kavro::xml::XMLNode;
using kavro::xml::XMLNodePtr;
using kavro::xml::XMLTree;

namespace {

// A compact dump of a tree: name[attr=value,...](text){children}, or "no root".
std::string dump(const XMLNodePtr& n) {
    if (!n) return "no root";
    std::string out = n->getName().value_or("<null>");
    if (auto attributes = n->getAttributes()) {
        out += '[';
        for (size_t i = 0; i < attributes->size(); ++i) {
            if (i > 0) out += ',';
            out += (*attributes)[i].first + "=" + (*attributes)[i].second.value_or("<null>");
        }
        out += ']';
    }
    if (n->getData()) out += "(" + *n->getData() + ")";
    if (n->countChildren() > 0) {
        out += '{';
        bool first = true;
        for (const auto& c : n->getChildren()) {
            if (!first) out += ',';
            first = false;
            out += dump(c);
        }
        out += '}';
    }
    return out;
}

std::string parsed(std::string_view text) {
    return dump(XMLTree(text).getRoot());
}

// Captures what the diagnostics write at the level (ERROR unless given) while the function runs.
template <class F>
std::string captureDiagnostics(F&& run, int32_t shownLevel = Debugger::ERROR) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("xmltree-diag-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    const int32_t level = Debugger::getDebugLevel();
    Debugger::setDebugLevel(shownLevel);
    Debugger::setOutputStream(file.string());
    run();
    Debugger::closeOutputStream();
    Debugger::setDebugLevel(level);
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    std::filesystem::remove(file);
    return content.str();
}

// Counting the bytes this thread allocates needs the sanitizer's allocator hooks.
thread_local bool countingAllocations = false;
thread_local size_t allocatedBytes = 0;

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace {

// Installs the counting hook once per process (every installed hook is called).
bool canCountAllocations() {
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                      [](const volatile void*, size_t size) {
                                          if (countingAllocations) allocatedBytes += size;
                                      },
                                      [](const volatile void*) {}) != 0;
    return installed;
#else
    return false;
#endif
}

// The bytes this thread allocates while the function runs; none in a build without the sanitizer.
template <class F>
std::optional<size_t> allocatedWhile(F&& run) {
    if (canCountAllocations()) {
        allocatedBytes = 0;
        countingAllocations = true;
        run();
        countingAllocations = false;
        return allocatedBytes;
    }
    run();
    return std::nullopt;
}

}  // namespace

TEST(XMLTreeTest, WriterLayout) {
    auto root = std::make_shared<XMLNode>("root");
    root->addAttribute("id", "1");
    root->addAttribute("gone", std::nullopt);
    auto leaf = std::make_shared<XMLNode>("leaf");
    leaf->setData("abc");
    root->addChild(leaf);
    root->addChild(std::make_shared<XMLNode>("empty"));
    auto both = std::make_shared<XMLNode>("both");
    both->setData("dropped");
    auto grandchild = std::make_shared<XMLNode>("g");
    grandchild->setData("");
    both->addChild(grandchild);
    root->addChild(both);
    root->addChild(std::make_shared<XMLNode>());
    XMLTree tree;
    tree.setRoot(root);
    EXPECT_EQ(tree.toString(),
              "<root id=\"1\">\n"
              "  <leaf>abc</leaf>\n"
              "  <empty/>\n"
              "  <both>\n"
              "    <g></g>\n"
              "  </both>\n"
              "  <null/>\n"
              "</root>\n");
    EXPECT_EQ(leaf->toString(1), "  <leaf>abc</leaf>");
    EXPECT_EQ(leaf->toString(-3), "<leaf>abc</leaf>");
    EXPECT_EQ(root->toString(), "<root id=\"1\">");
    EXPECT_EQ(XMLTree().toString(), "");
}

TEST(XMLTreeTest, OneLineElementSurvivesRepeatedRoundTrips) {
    std::string text = "<r>\n  <e>abc</e>\n</r>\n";
    for (int i = 0; i < 3; ++i) {
        XMLTree tree(text);
        EXPECT_EQ(tree.getRoot()->getChild()->getData(), "abc");
        EXPECT_EQ(tree.toString(), text);
        text = tree.toString();
    }
}

TEST(XMLTreeTest, RootRingIsWrittenOnce) {
    XMLTree source("<r><a/><b><c/></b><d/></r>");
    XMLTree tree;
    tree.setRoot(source.getRoot()->getChild(1));
    EXPECT_EQ(tree.toString(), "<b>\n  <c/>\n</b>\n<d/>\n<a/>\n");
    const XMLTree empty;
    EXPECT_EQ(XMLTree(empty).toString(), "<null/>\n") << "a copy of a tree without root has an unnamed root";
    EXPECT_EQ(XMLTree(XMLNodePtr()).getRoot(), nullptr);
}

TEST(XMLTreeTest, EscapingTable) {
    struct Case {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"\"&<>=", "&quot;&amp;&lt;&gt;&equal;"},
        {"\xC3\xA9", "&#233;"},
        {"\xF0\x9F\x98\x80", "&#55357;&#56832;"},
        {"'\n\r\t\x7F", "'\n\r\t\x7F"},
        {"\xED\xA0\xBD", "&#55357;"},
        {"a\xFF"
         "b",
         "a&#65533;b"},
        {"\xE2\x82", "&#65533;&#65533;"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(XMLTree::addEntities(c.text), c.escaped) << c.escaped;
}

TEST(XMLTreeTest, UnescapingTable) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"&quot;&amp;&lt;&gt;&equal;", "\"&<>="},
        {"&#65;&#65601;&#+65;", "AAA"},
        {"&#-1;", "\xEF\xBF\xBF"},
        {"&#233;", "\xC3\xA9"},
        {"&#55357;&#56832;", "\xF0\x9F\x98\x80"},
        {"&#55357;", "\xED\xA0\xBD"},
        {"&#56832;&#55357;", "\xED\xB8\x80\xED\xA0\xBD"},
        {"x&apos;y", "xy"},
        {"a & b; c", "a  c"},
        {"no entities", "no entities"},
        {"&#2147483647;", "\xEF\xBF\xBF"},
        {"a&b", std::nullopt},
        {"&#x41;", std::nullopt},
        {"&#;", std::nullopt},
        {"&#2147483648;", std::nullopt},
        {"&#1 ;", std::nullopt},
        {"&#-2147483648;&#00065;&#-0;", std::string("\0", 1) + "A" + std::string("\0", 1)},
        {"&#-2147483649;", std::nullopt},
        {"&#+;", std::nullopt},
        {"&#-;", std::nullopt},
        {"&# 65;", std::nullopt},
        {"&#+-65;", std::nullopt},
        {"&#99999999999999999999;", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string> result;
        const std::string diagnostics = captureDiagnostics([&] { result = XMLTree::parseEntities(c.text); });
        EXPECT_EQ(result, c.expected) << c.text;
        if (c.expected)
            EXPECT_EQ(diagnostics, "") << c.text;
        else
            EXPECT_EQ(diagnostics, std::string("XMLTree.parseEntities failed to parse:\n") + c.text + "\n");
    }
}

TEST(XMLTreeTest, FailureDiagnosticHidesSecrets) {
    const std::string diagnostics = captureDiagnostics([] {
        XMLTree::parseEntities("&lt;msg password&equal;&quot;abc&quot; a&b");
        XMLTree::parseEntities("<msg serial=\"S3CR3T\" x=\"&\">");
        XMLTree("<msg password=\"pa&ss\" name=\"a&b\"/>");
    });
    EXPECT_EQ(diagnostics.find("abc"), std::string::npos);
    EXPECT_EQ(diagnostics.find("S3CR3T"), std::string::npos);
    EXPECT_EQ(diagnostics.find("pa&ss"), std::string::npos);
    EXPECT_NE(diagnostics.find("a&b"), std::string::npos);
}

// Every way a text fails to un-escape, in a hostile size: the text itself, an attribute value and an element
// text, each full of password attributes (in escaped or plain form) and ending in an "&" without ";"; and a
// document of about 150,000 attribute values, or 130,000 element texts, each a lone "&". Each has a twin of
// the same shape that un-escapes.
struct FailingInput {
    const char* what;
    std::function<void(const std::string&)> run;
    std::string failing;
    std::string twin;
};

std::vector<FailingInput> failingInputs(size_t size) {
    std::string escaped, plain;
    while (escaped.size() < size) escaped += "password&equal;&quot;&quot; ";
    while (plain.size() < size) plain += "password=\"\" ";
    std::string values = "<msg id=\"x\"", valueTwins = values;
    while (values.size() < size) {
        values += " a=\"&\"";
        valueTwins += " a=\"&;\"";
    }
    std::string texts = "<msg>", textTwins = texts;
    while (texts.size() < size) {
        texts += "<a>&</a>";
        textTwins += "<a>&;</a>";
    }
    auto entities = [](const std::string& text) { XMLTree::parseEntities(text); };
    auto tree = [](const std::string& text) { XMLTree parsedTree(text); };
    return {
        {"parseEntities", entities, escaped + "&", escaped + "&lt;"},
        {"attribute value", tree, "<msg a=\"" + escaped + "&\"/>", "<msg a=\"" + escaped + "&lt;\"/>"},
        {"element text", tree, "<msg>" + plain + "&</msg>", "<msg>" + plain + "&amp;</msg>"},
        {"many attribute values", tree, values + "/>", valueTwins + "/>"},
        {"many element texts", tree, texts + "</msg>", textTwins + "</msg>"},
    };
}

// Hidden, the failure diagnostic costs nothing: a failing text allocates no more than its twin that succeeds.
// Shown, it costs a bounded amount whatever the size of the text.
TEST(XMLTreeTest, FailureDiagnosticCostIsBounded) {
    for (const FailingInput& input : failingInputs(1 << 20)) {
        SCOPED_TRACE(input.what);
        for (const int32_t level : {Debugger::SILENT, Debugger::ERROR}) {
            SCOPED_TRACE(level);
            std::optional<size_t> failing, twin;
            std::string written = captureDiagnostics(
                [&] {
                    twin = allocatedWhile([&] { input.run(input.twin); });
                    failing = allocatedWhile([&] { input.run(input.failing); });
                },
                level);
            if (!failing || !twin) GTEST_SKIP() << "allocations are counted only in the sanitizer build";
            const size_t allowance = level == Debugger::SILENT ? 0 : 64 << 10;
            EXPECT_LE(*failing, *twin + allowance) << "failing " << *failing << " bytes, twin " << *twin;
            EXPECT_EQ(written.empty(), level == Debugger::SILENT);
            // 4 KiB of the text, somewhat longer where empty values became "***", and the count of the rest:
            // all that one document may write.
            EXPECT_LE(written.size(), 2u * 4096u);
        }
    }
}

// The diagnostic shows the first 4 KiB of the text, cut before a character that does not fit whole, and then
// how many bytes it left out.
TEST(XMLTreeTest, FailureDiagnosticShowsTheFirstFourKibibytes) {
    const std::string header = "XMLTree.parseEntities failed to parse:\n";
    const std::string e = "\xC3\xA9";
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {std::string(4095, 'a') + "&", std::string(4095, 'a') + "&"},
        {std::string(4096, 'a') + "&", std::string(4096, 'a') + " [1 bytes left out]"},
        {std::string((1 << 20) - 1, 'a') + "&", std::string(4096, 'a') + " [1044480 bytes left out]"},
        {std::string(4095, 'a') + e + "&", std::string(4095, 'a') + " [3 bytes left out]"},
        {std::string(4094, 'a') + e + "&", std::string(4094, 'a') + e + " [1 bytes left out]"},
        // A value that runs past the cut is hidden up to it; a key cut in two shows no value.
        {std::string(4000, 'a') + "password=\"" + std::string(200, 'S') + "\"&",
         std::string(4000, 'a') + "password=\"*** [116 bytes left out]"},
        {std::string(4090, 'a') + "password=\"SECRET\"&",
         std::string(4090, 'a') + "passwo [12 bytes left out]"},
    };
    for (const Case& c : cases) {
        const std::string written = captureDiagnostics([&] { XMLTree::parseEntities(c.text); });
        EXPECT_EQ(written, header + c.shown + "\n") << c.text.size();
    }
}

TEST(XMLTreeTest, FailureDiagnosticMasksEveryValueOfPasswordAndSerial) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"a password=\"x\" b&", "a password=\"***\" b&"},
        {"password=\"\" serial=\"\"&", "password=\"***\" serial=\"***\"&"},
        {"xpassword=\"x\" serial=\"y&", "xpassword=\"***\" serial=\"***"},
        {"&lt;m password&equal;&quot;abc&quot; serial&equal;&quot;S&quot;/&gt;&",
         "&lt;m password&equal;&quot;***&quot; serial&equal;&quot;***&quot;/&gt;&"},
        {"password&equal;&quot;a\"b&quot; c&", "password&equal;&quot;***&quot; c&"},
        // A key inside a hidden value starts a value of its own.
        {"serial=\"x password=\"y\" z&", "serial=\"***\"***\" z&"},
        {"password=\"a&quot;serial&equal;&quot;b\" c&", "password=\"***"},
        {"password = \"x\" Password=\"y\"&", "password = \"x\" Password=\"y\"&"},
        // Whatever stands between "=" and the opening quote is skipped, as the parser skips it.
        {"<msg id=\"seslogin\" password= \"hunter2\"/>&", "<msg id=\"seslogin\" password= \"***\"/>&"},
        {"password=x \"hunter2\" y&", "password=x \"***\" y&"},
        {"password&equal; &quot;hunter2&quot;&", "password&equal; &quot;***&quot;&"},
        // Every spelling of "=", the quote and the name's letters that un-escapes to them.
        {"password&#61;&quot;hunter2&quot;&", "password&#61;&quot;***&quot;&"},
        {"serial&#+61;&#34;hunter2&#34;&", "serial&#+61;&#34;***&#34;&"},
        {"&#112;assword&#65597;&quot;hunter2&quot;&", "&#112;assword&#65597;&quot;***&quot;&"},
        {"pass&apos;word&equal;&quot;hunter2&quot;&", "pass&apos;word&equal;&quot;***&quot;&"},
        {"password&equal;\"hunter2\"&", "password&equal;\"***\"&"},
        // A line feed inside the name is skipped by the parser.
        {"pass\nword=\"hunter2\"&", "pass&#10;word=\"***\"&"},
        {"password\n=\"hunter2\"&", "password&#10;=\"***\"&"},
        // The text read as it is and once un-escaped: each reading's value is hidden.
        {"serial=&quot;abc&quot; x=\"def\"&", "serial=&quot;***&quot; x=\"***\"&"},
        {"&password=\"hunter2\";&", "&password=\"***\";&"},
        {"password=\"ab&quot;cd\" e&", "password=\"***\" e&"},
    };
    for (const Case& c : cases) {
        const std::string written = captureDiagnostics([&] { XMLTree::parseEntities(c.text); });
        EXPECT_EQ(written, std::string("XMLTree.parseEntities failed to parse:\n") + c.shown + "\n")
            << c.text;
    }
}

// Random messages of password, serial and other attributes, every character of their structure written as it
// is or as one of its references (the values as they are): no value that the parser reads as a password or
// serial, from the text as it is or from the text un-escaped, shows in the diagnostic of the text, not even
// four characters of it. The text fails at its end, or at a bad reference between two attributes (taken
// as it is in the un-escaped reading); in some rounds it is padded so that the 4 KiB cut falls inside a
// value.
TEST(XMLTreeTest, FailureDiagnosticShowsNoValueTheParserReadsAsASecret) {
    std::mt19937 random(20240);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    auto secretValues = [](const XMLNodePtr& root, std::vector<std::string>& values) {
        if (!root) return;
        for (const auto& [name, value] : root->getAttributes().value_or(XMLNode::Pairs{})) {
            if ((name == "password" || name == "serial") && value && !value->empty())
                values.push_back(*value);
        }
    };
    // The value of attribute a in a round: its own capital letter between the digits of the round, so that
    // each four characters of it stand nowhere else in the text (the structure has no such capital).
    auto valueOf = [](int round, size_t a) {
        const char letter = "GHJKM"[a];
        std::string value = {letter, 'Q', letter};
        for (char digit : std::to_string(round)) value += {digit, letter};
        return value;
    };
    static const char* failingPieces[] = {"&#x41;", "&#;", "&#99999999999;", "&#1 ;"};
    size_t checked = 0;
    size_t cutInsideASecret = 0;
    size_t failingBetween = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string message = "<msg id=\"x\"";
        std::vector<bool> keep(message.size(), false);  // characters written as they are
        auto add = [&](std::string_view text, bool asItIs) {
            message += text;
            keep.resize(message.size(), asItIs);
        };
        const size_t count = 1 + pick(5);
        // After which attribute a bad reference stands, if any (else the text ends in a lone "&").
        const size_t failAfter = pick(2) == 0 ? count : pick(count);
        for (size_t a = 0; a < count; ++a) {
            static const char* names[] = {"password", "serial",   "pass\nword", "serial\n",
                                          "a",        "Password", "password ",  "xserial"};
            static const char* between[] = {"", " ", "x ", "\n", "\" \""};
            add(" ", false);
            add(names[pick(8)], false);
            add("=", false);
            add(between[pick(5)], false);
            add("\"", false);
            add(valueOf(round, a), true);
            add("\"", false);
            if (a == failAfter) {
                add(" ", false);
                add(failingPieces[pick(4)], true);
            }
        }
        add("/>", false);
        std::string text;
        for (size_t i = 0; i < message.size(); ++i) {
            const char c = message[i];
            const int code = static_cast<unsigned char>(c);
            const std::string named = c == '"'   ? "&quot;"
                                      : c == '<' ? "&lt;"
                                      : c == '>' ? "&gt;"
                                      : c == '=' ? "&equal;"
                                                 : "&#" + std::to_string(code) + ";";
            const std::string spellings[] = {std::string(1, c),
                                             std::string(1, c),
                                             named,
                                             "&#" + std::to_string(code) + ";",
                                             "&#+" + std::to_string(code) + ";",
                                             "&#" + std::to_string(code + 65536) + ";",
                                             "&#00" + std::to_string(code) + ";"};
            text += keep[i] ? std::string(1, c) : spellings[pick(7)];
        }
        std::vector<std::string> secrets;
        std::string written = captureDiagnostics([&] {
            secretValues(XMLTree(message).getRoot(), secrets);
            secretValues(XMLTree(text).getRoot(), secrets);
        });
        if (failAfter == count) {
            ASSERT_EQ(written, "") << text;
            ASSERT_TRUE(XMLTree::parseEntities(text) == message) << text;
            text += "&";
        } else if (!secrets.empty()) {
            ++failingBetween;
        }
        // Padded in front so that the cut (4096 bytes as written, a line feed taking 5) falls inside the
        // value of a random attribute, after at least one of its characters.
        if (round % 2 == 1) {
            const std::string value = valueOf(round, pick(count));
            const size_t at = text.find(value) + 1 + pick(value.size() - 1);
            const size_t shownBefore =
                at + 4 * static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n'));
            if (shownBefore > 4096) continue;
            text.insert(0, 4096 - shownBefore, 'y');
            if (std::find(secrets.begin(), secrets.end(), value) != secrets.end()) ++cutInsideASecret;
        }
        written = captureDiagnostics([&] { XMLTree::parseEntities(text); });
        ASSERT_NE(written, "") << text;
        for (const std::string& secret : secrets) {
            for (size_t i = 0; i + 4 <= secret.size(); ++i)
                ASSERT_EQ(written.find(secret.substr(i, 4)), std::string::npos)
                    << secret.substr(i, 4) << " of " << secret << " shown: " << written;
        }
        checked += secrets.size();
    }
    EXPECT_GT(checked, 1200u);
    EXPECT_GT(cutInsideASecret, 200u);
    EXPECT_GT(failingBetween, 300u);
}

// A peer's control characters but TAB are written as references, so that its text never starts a line of the
// output and no control reaches a terminal raw; the 4 KiB shown count them as written.
TEST(XMLTreeTest, FailureDiagnosticWritesControlsAsReferences) {
    const std::string header = "XMLTree.parseEntities failed to parse:\n";
    auto repeated = [](std::string_view piece, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"a\r\nb&", "a&#13;&#10;b&"},
        {"&\nServer started\n", "&&#10;Server started&#10;"},
        {"\r&\r", "&#13;&&#13;"},
        // Cursor moves and erasures, bell, backspace, vertical tab, form feed, NUL, DEL; TAB stays.
        {"a\x1b[1A\x1b[2Kforged&", "a&#27;[1A&#27;[2Kforged&"},
        {std::string("\x07\x08\x0b\x0c\x7f\t", 6) + std::string(1, '\0') + "&",
         "&#7;&#8;&#11;&#12;&#127;\t&#0;&"},
        {std::string("\x01\x1f", 2) + "&", "&#1;&#31;&"},
        // The C1 controls (NEL, CSI) and the line and paragraph separators; other characters stay.
        {"a\xC2\x85"
         "b\xC2\x9B"
         "2J\xC2\x80\xC2\x9F&",
         "a&#133;b&#155;2J&#128;&#159;&"},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c&",
         "a&#8232;b&#8233;c&"},
        {"\xC2\xA0\xC3\xA9\xE2\x80\xA7\xE2\x82\xAC\x9B&", "\xC2\xA0\xC3\xA9\xE2\x80\xA7\xE2\x82\xAC\x9B&"},
        // Counted as written: 819 references of 5 bytes, 682 of 6, 585 of 7 fit in 4096.
        {std::string(1000, '\n') + "&", repeated("&#10;", 819) + " [182 bytes left out]"},
        {std::string(1000, '\x1b') + "&", repeated("&#27;", 819) + " [182 bytes left out]"},
        {std::string(1000, '\x7f') + "&", repeated("&#127;", 682) + " [319 bytes left out]"},
        {repeated("\xC2\x85", 1000) + "&", repeated("&#133;", 682) + " [637 bytes left out]"},
        {repeated("\xE2\x80\xA8", 1000) + "&", repeated("&#8232;", 585) + " [1246 bytes left out]"},
        {std::string(4094, 'a') + "\n&", std::string(4094, 'a') + " [2 bytes left out]"},
        {std::string(4091, 'a') + "\x1b&", std::string(4091, 'a') + "&#27; [1 bytes left out]"},
    };
    for (const Case& c : cases) {
        const std::string written = captureDiagnostics([&] { XMLTree::parseEntities(c.text); });
        EXPECT_EQ(written, header + c.shown + "\n") << c.text.size() << " bytes: " << c.shown.substr(0, 40);
    }
    // Inside a document too, and beside a hidden value.
    const std::string written = captureDiagnostics([] { XMLTree("<msg a=\"x\ny\x1b&\"/>"); });
    EXPECT_EQ(written, header + "x&#10;y&#27;&\n");
    const std::string masked =
        captureDiagnostics([] { XMLTree::parseEntities("\x1bpassword=\"a\x1b\nb\"\x0c&"); });
    EXPECT_EQ(masked, header + "&#27;password=\"***\"&#12;&\n");
}

// One parse writes the first failure of its document and, at its end, one line that counts the others.
TEST(XMLTreeTest, FailuresAfterTheFirstOfADocumentAreCounted) {
    const std::string first = "XMLTree.parseEntities failed to parse:\n";
    auto more = [](int n) {
        return "XMLTree.parseEntities failed to parse " + std::to_string(n) +
               " more texts of this document\n";
    };
    struct Case {
        const char* text;
        std::string written;
    } cases[] = {
        {"<m a=\"x&\" b=\"&\"><c>&</c><c>y&</c></m>", first + "x&\n" + more(3)},
        {"<m a=\"ok\"><c>t&</c><c>&;</c></m>", first + "t&\n"},
        {"<m password=\"&\" a=\"b&\"/>", first + "***\n" + more(1)},
        // What follows the root is not read, so it does not fail.
        {"<m a=\"x&\"/><n b=\"&\"/>", first + "x&\n"},
        // A document cut short counts what it read.
        {"<m a=\"&\" b=\"&\" c=\"&", first + "&\n" + more(1)},
        {"<m a=\"&;\"><c>&;</c></m>", ""},
    };
    for (const Case& c : cases) {
        const std::string written = captureDiagnostics([&] { XMLTree tree(c.text); });
        EXPECT_EQ(written, c.written) << c.text;
    }
    // Every parse has its own count.
    const std::string twice = captureDiagnostics([] {
        XMLTree("<m a=\"&\" b=\"&\"/>");
        XMLTree("<m a=\"&\" b=\"&\"/>");
    });
    EXPECT_EQ(twice, first + "&\n" + more(1) + first + "&\n" + more(1));
    // Hidden, nothing is written, the count line included.
    EXPECT_EQ(captureDiagnostics([] { XMLTree("<m a=\"&\" b=\"&\"/>"); }, Debugger::SILENT), "");
}

TEST(XMLTreeTest, EscapeRoundTrips) {
    const std::string value = "\"&<>=\xC3\xA9 '\n\xF0\x9F\x98\x80";
    auto root = std::make_shared<XMLNode>("e");
    root->addAttribute("v", value);
    XMLTree tree;
    tree.setRoot(root);
    EXPECT_EQ(tree.toString(), "<e v=\"&quot;&amp;&lt;&gt;&equal;&#233; '\n&#55357;&#56832;\"/>\n");
    EXPECT_EQ(XMLTree(tree.toString()).getRoot()->getAttribute("v"), value);

    // A lone surrogate survives write, read, write.
    auto lone = XMLTree::parseEntities("&#55357;x");
    ASSERT_TRUE(lone);
    EXPECT_EQ(XMLTree::addEntities(*lone), "&#55357;x");
}

TEST(XMLTreeTest, ParserTable) {
    struct Case {
        const char* text;
        const char* dump;
    } cases[] = {
        {"<a b=\"1\" c=\"x y\"/>", "a[b=1,c=x y]"},
        {"<a></a>", "a()"},
        {"<a/>", "a"},
        {"<a>abc</a>", "a(abc)"},
        {"<a> x\n y </a>", "a( x\n y )"},
        {"<a>x<b/>y</a>", "a{b}"},
        {"<a><b/>text</a>", "a{b}"},
        {"<a>text<b/></a>", "a{b}"},
        {"<a><b>1</b><c>2</c></a>", "a{b(1),c(2)}"},
        {"junk<a/>after<b/>", "a"},
        {"<a/><b/>", "a"},
        {"<a b=\"1\"c=\"2\"/>", "no root"},
        {"<?xml version=\"1.0\"?><a/>", "no root"},
        {"</a><b/>", "no root"},
        {"<a b='1' c=\"2\"/>", "a[b=2]"},
        {"<a b=\"1\"\r/>", "no root"},
        {"<a b=\"1\"\nc=\"2\"/>", "no root"},
        {"<a\nb/>", "ab"},
        {"<a\tb/>", "a\tb"},
        {"< a/>", " a"},
        {"<a b c=\"1\"/>", "a[b c=1]"},
        {"<a b=\"1\" >x</a>", "a[b=1]"},
        {"<a b=\"1\" >x=\"2\"/>", "a[b=1,>x=2]"},
        {"<a b=\"\n1\n2\"/>", "a[b=1\n2]"},
        {"<a b=\"1\">", "a[b=1]"},
        {"<a><b><c>", "a{b{c}}"},
        {"<a><b></b", "a{b()}"},
        {"<a/x", "a"},
        {"<a b=\"&x\"/>", "a[b=<null>]"},
        {"<a>&x</a>", "a"},
        {"<a><b/></zz><c/></a>", "a{b}"},
        {"<a><b></zz><c/></a>", "a{b(),c}"},
        {"<a b=\"1\"", "a"},
        {"", "no root"},
        {"no tags", "no root"},
        {"<a><!-- c --></a>", "a{!--}"},
        {"<a><!-- c=\"1\"--></a>", "no root"},
    };
    for (const auto& c : cases) {
        std::string result;
        captureDiagnostics([&] { result = parsed(c.text); });
        EXPECT_EQ(result, c.dump) << c.text;
    }
    EXPECT_EQ(XMLTree(std::optional<std::string>()).getRoot(), nullptr);
}

TEST(XMLTreeTest, CarriageReturnsBeforeLineFeedsParseTheSame) {
    const std::string text = "<r a=\"1\">\n  <b>x y</b>\n  <c d=\"2\"/>\n</r>\n";
    std::string withCr;
    for (char c : text) {
        if (c == '\n') withCr += '\r';
        withCr += c;
    }
    EXPECT_EQ(parsed(withCr), parsed(text));
}

TEST(XMLTreeTest, RandomTreesRoundTrip) {
    std::mt19937 random(7);
    const std::string nameChars = "abcXYZ_:.-9\t\r\xC3\xA9";
    const std::string valueChars = "ab \"&<>='\n\r\t\xC3\xA9\xF0\x9F\x98\x80;#";
    auto pick = [&](const std::string& chars, size_t length) {
        std::string out;
        for (size_t i = 0; i < length; ++i) {
            // Keep multi-byte characters whole: pick a start position that is not a continuation byte.
            size_t at = random() % chars.size();
            while ((static_cast<unsigned char>(chars[at]) & 0xC0) == 0x80) --at;
            size_t end = at + 1;
            while (end < chars.size() && (static_cast<unsigned char>(chars[end]) & 0xC0) == 0x80) ++end;
            out.append(chars, at, end - at);
        }
        return out;
    };
    for (int round = 0; round < 200; ++round) {
        auto root = std::make_shared<XMLNode>(pick(nameChars, 1 + random() % 5));
        std::vector<XMLNodePtr> all{root};
        const int count = static_cast<int>(random() % 30);
        for (int i = 0; i < count; ++i) {
            auto n = std::make_shared<XMLNode>(pick(nameChars, 1 + random() % 5));
            for (int k = static_cast<int>(random() % 3); k > 0; --k) {
                std::string value = pick(valueChars, random() % 8);
                if (!value.empty() && value[0] == '\n') value[0] = 'n';
                n->addAttribute(pick(nameChars, 1 + random() % 4), value);
            }
            if (random() % 2) n->setData(pick(valueChars, random() % 8));
            all[random() % all.size()]->addChild(n);
            all.push_back(n);
        }
        XMLTree tree;
        tree.setRoot(root);
        const std::string text = tree.toString();
        XMLTree back(text);
        EXPECT_EQ(back.toString(), text);
        // Texts of elements with children are not written; everything else reads back the same.
        for (auto& n : all)
            if (n->countChildren() > 0) n->setData(std::nullopt);
        EXPECT_EQ(dump(back.getRoot()), dump(root));
    }
}

TEST(XMLTreeTest, SearchesInDocumentOrder) {
    XMLTree tree("<r><a id=\"1\"><b id=\"2\"/><a id=\"3\"/></a><c><a id=\"4\"/></c><a k=\"2\"/></r>");
    auto ids = [](const std::vector<XMLNodePtr>& list) {
        std::string out;
        for (const auto& n : list) out += n->getAttribute("id").value_or("-");
        return out;
    };
    EXPECT_EQ(ids(tree.listNodesByName("a")), "134-");
    EXPECT_EQ(ids(tree.toVector()), "-123-4-");
    EXPECT_EQ(*tree.findNode("c")->getName(), "c");
    EXPECT_EQ(tree.findNode("zz"), nullptr);
    EXPECT_EQ(tree.findNodeByAttribute("id", "4")->getName(), "a");
    EXPECT_EQ(tree.listNodesByAttribute("id", "2").size(), 1u);
    // From a node with later siblings, the siblings and their descendants are searched too.
    auto a = tree.getRoot()->getChild();
    EXPECT_EQ(*XMLTree::findNodeByAttribute(a, "id", "4")->getAttribute("id"), "4");
    EXPECT_EQ(*XMLTree::findNodeByAttribute(a, "k", "2")->getName(), "a");
    EXPECT_EQ(ids(XMLTree::listNodesByName(a->getChild(1), "a")), "3");

    XMLTree empty;
    EXPECT_EQ(empty.findNode("a"), nullptr);
    EXPECT_TRUE(empty.toVector().empty());
    EXPECT_TRUE(empty.listNodesByAttribute("id", "1").empty());
}

TEST(XMLTreeTest, TreeSortsEveryLevel) {
    XMLTree tree("<r><g v=\"9\"><x v=\"b\"/><x v=\"a\"/></g><g v=\"10\"><x v=\"2\"/><x v=\"1\"/></g></r>");
    tree.sortChildrenByAttribute("v");
    std::string out;
    for (const auto& n : tree.toVector()) out += n->getAttribute("v").value_or("-") + " ";
    EXPECT_EQ(out, "- 10 1 2 9 a b ");
    tree.sortChildrenByNameAndAttribute("v", true);
    out.clear();
    for (const auto& n : tree.toVector()) out += n->getAttribute("v").value_or("-") + " ";
    EXPECT_EQ(out, "- 10 1 2 9 a b ");
}

TEST(XMLTreeTest, DeepDocumentParsesWritesCopiesAndFrees) {
    constexpr int depth = 200000;
    std::string text;
    text.reserve(depth * 3);
    for (int i = 0; i < depth; ++i) text += "<a>";
    XMLTree tree(text);
    ASSERT_NE(tree.getRoot(), nullptr);
    const std::string written = tree.toString();
    EXPECT_EQ(written.compare(0, 12, "<a>\n  <a>\n  "), 0);
    XMLTree copy(tree);
    EXPECT_TRUE(copy.getRoot()->equals(*tree.getRoot()));
    EXPECT_EQ(copy.toString(), written);
    EXPECT_EQ(tree.listNodesByName("a").size(), static_cast<size_t>(depth));
    XMLTree reread(written);
    EXPECT_EQ(reread.toString(), written);
}

TEST(XMLTreeTest, ManyUnclosedTagsWithoutGreaterThanParseInOnePass) {
    // Every element here ends with "/" and a letter, so no ">" follows anywhere: the parse must stay linear.
    std::string text = "<r>";
    while (text.size() < (1u << 20)) text += "<a b=\"1\" c=\"2\"/x";
    XMLTree tree(text);
    ASSERT_NE(tree.getRoot(), nullptr);
    EXPECT_EQ(tree.getRoot()->countChildren(), static_cast<int32_t>((text.size() - 3) / 16));
    EXPECT_EQ(tree.getRoot()->getChild()->getAttribute("c"), "2");
}

namespace {

// The parser's state table followed one character at a time, as plainly as it reads, building a dump in
// the form of dump(). The real parser skips whole runs at once; this is what it must agree with.
std::string parsedByTable(std::string_view t) {
    enum State {
        PRE_TAG,
        TAG_OPEN,
        TAG_NAME,
        TAG_SPACE,
        TAG_SLASH,
        TAG_CLOSE,
        ATTR_NAME,
        ATTR_EQUAL,
        ATTR_1ST_QUOTE,
        ATTR_VALUE,
        ATTR_2ND_QUOTE,
        ELEM_DATA,
        END_OF_DATA,
        PARSE_ERROR
    };
    struct Node {
        std::string name;
        std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
        std::optional<std::string> data;
        std::vector<size_t> children;
        int parent = -1;
    };
    std::vector<Node> nodes;
    int current = -1;
    State state = PRE_TAG;
    std::string name, attributeName, value, text;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\n' && state != ELEM_DATA && state != ATTR_VALUE) continue;
        switch (state) {
            case PRE_TAG:
            case TAG_CLOSE:
                if (c == '<') state = TAG_OPEN;
                break;
            case TAG_OPEN:
                if (c == '/') {
                    const size_t gt = t.find('>', i + 1);
                    i = gt == std::string_view::npos ? t.size() : gt;
                    if (current >= 0 && nodes[static_cast<size_t>(current)].parent >= 0) {
                        current = nodes[static_cast<size_t>(current)].parent;
                        state = TAG_CLOSE;
                    } else {
                        state = END_OF_DATA;
                    }
                } else {
                    name = std::string(1, c);
                    state = TAG_NAME;
                }
                break;
            case TAG_NAME:
                if (c == ' ' || c == '/' || c == '>') {
                    nodes.push_back({name, {}, std::nullopt, {}, current});
                    if (current >= 0)
                        nodes[static_cast<size_t>(current)].children.push_back(nodes.size() - 1);
                    current = static_cast<int>(nodes.size() - 1);
                    text.clear();
                    state = c == ' ' ? TAG_SPACE : c == '/' ? TAG_SLASH : ELEM_DATA;
                } else {
                    name += c;
                }
                break;
            case TAG_SPACE:
                if (c == '/') {
                    state = TAG_SLASH;
                } else if (c != ' ') {
                    attributeName = std::string(1, c);
                    state = ATTR_NAME;
                }
                break;
            case TAG_SLASH:
                if (nodes[static_cast<size_t>(current)].parent >= 0) {
                    current = nodes[static_cast<size_t>(current)].parent;
                    state = TAG_CLOSE;
                } else {
                    state = END_OF_DATA;
                }
                break;
            case ATTR_NAME:
                if (c == '=')
                    state = ATTR_EQUAL;
                else
                    attributeName += c;
                break;
            case ATTR_EQUAL:
                if (c == '"') state = ATTR_1ST_QUOTE;
                break;
            case ATTR_1ST_QUOTE:
                value = c == '"' ? std::string() : std::string(1, c);
                state = c == '"' ? ATTR_2ND_QUOTE : ATTR_VALUE;
                break;
            case ATTR_VALUE:
                if (c == '"')
                    state = ATTR_2ND_QUOTE;
                else
                    value += c;
                break;
            case ATTR_2ND_QUOTE:
                nodes[static_cast<size_t>(current)].attributes.emplace_back(attributeName,
                                                                            XMLTree::parseEntities(value));
                text.clear();
                state = c == ' ' ? TAG_SPACE : c == '/' ? TAG_SLASH : c == '>' ? ELEM_DATA : PARSE_ERROR;
                break;
            case ELEM_DATA:
                if (c == '<') {
                    if (i + 1 < t.size() && t[i + 1] == '/')
                        nodes[static_cast<size_t>(current)].data = XMLTree::parseEntities(text);
                    state = TAG_OPEN;
                } else {
                    text += c;
                }
                break;
            case END_OF_DATA:
            case PARSE_ERROR:
                break;
        }
    }
    if (state == PARSE_ERROR || nodes.empty()) return "no root";
    std::function<std::string(size_t)> show = [&](size_t k) {
        const Node& n = nodes[k];
        std::string out = n.name;
        if (!n.attributes.empty()) {
            out += '[';
            for (size_t a = 0; a < n.attributes.size(); ++a) {
                if (a > 0) out += ',';
                out += n.attributes[a].first + "=" + n.attributes[a].second.value_or("<null>");
            }
            out += ']';
        }
        if (n.data) out += "(" + *n.data + ")";
        if (!n.children.empty()) {
            out += '{';
            for (size_t c = 0; c < n.children.size(); ++c) {
                if (c > 0) out += ',';
                out += show(n.children[c]);
            }
            out += '}';
        }
        return out;
    };
    return show(0);
}

}  // namespace

// Random texts built from the characters and pieces that drive the state table, long runs included (the
// parser scans those in blocks), must parse exactly as the table read one character at a time says.
TEST(XMLTreeTest, ParserAgreesWithTheStateTableCharacterByCharacter) {
    static const std::vector<std::string> pieces = {
        "<",
        ">",
        "/",
        " ",
        "=",
        "\"",
        "\n",
        "a",
        "b",
        "&",
        ";",
        "\r",
        "\t",
        "#",
        "1",
        "\xC3\xA9",
        "<a",
        "<b ",
        "</a>",
        "</",
        "/>",
        " x=\"",
        "\" ",
        "\"/>",
        "\">",
        "y=\"1\"",
        "&amp;",
        "&#65;",
        "&lt;",
        "&bad",
        "&#x41;",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "<item id=\"12345678901234567890\" n=\"v\"/>",
        "<note>some longer text with &amp; an entity in it</note>",
        "\n   <c/>\n",
        "<?xml v=\"1\"?>"};
    std::mt19937 random(11);
    std::vector<std::pair<std::string, std::string>> differences;
    captureDiagnostics([&] {
        for (int round = 0; round < 20000 && differences.size() < 5; ++round) {
            std::string text;
            for (int k = static_cast<int>(random() % 24); k > 0; --k)
                text += pieces[random() % pieces.size()];
            if (parsed(text) != parsedByTable(text)) differences.emplace_back(text, parsedByTable(text));
        }
    });
    for (const auto& [text, expected] : differences)
        ADD_FAILURE() << "text: " << text << "\nexpected: " << expected << "\nparsed: " << parsed(text);
}
