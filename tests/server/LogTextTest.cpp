// The log copies of messages, documents and plain texts: no secret and no line break of a client's text ever
// reaches the log, and everything else is written as the document format writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "LogText.h"
#include "kavro/util/Debugger.h"
#include "kavro/xml/XMLNode.h"
#include "kavro/xml/XMLTree.h"

using kavro::util::Debugger;
using kavro::xml::XMLNode;
using kavro::xml::XMLTree;

namespace {

// What the diagnostics write to the standard output at ERROR level while the function runs.
template <class F>
std::string diagnosticsOf(F&& run) {
    const int32_t level = Debugger::getDebugLevel();
    Debugger::setDebugLevel(Debugger::ERROR);
    testing::internal::CaptureStdout();
    run();
    std::string written = testing::internal::GetCapturedStdout();
    Debugger::setDebugLevel(level);
    return written;
}

TEST(LogTextTest, MessageCopyDropsEveryPasswordAndSerial) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"login proof", "<msg id=\"seslogin\" username=\"bob\" password=\"0123abcd\" version=\"v\"/>",
         "<msg id=\"seslogin\" username=\"bob\" version=\"v\"/>\n"},
        {"registration serial", "<msg id=\"userregister\" email=\"a@b\" serial=\"K3J9QX2A\"/>",
         "<msg id=\"userregister\" email=\"a@b\"/>\n"},
        {"duplicated attributes", "<msg id=\"x\" password=\"1\" password=\"2\" serial=\"3\" serial=\"4\"/>",
         "<msg id=\"x\"/>\n"},
        // A value that does not decode is absent; the secret after it must go all the same.
        {"a secret behind one without a value", "<msg id=\"x\" password=\"&bad\" password=\"0123abcd\"/>",
         "<msg id=\"x\"/>\n"},
        {"nested elements",
         "<msg id=\"herosave\"><hero name=\"A\" password=\"p\"><item serial=\"s\"/></hero></msg>",
         "<msg id=\"herosave\">\n  <hero name=\"A\">\n    <item/>\n  </hero>\n</msg>\n"},
        {"line breaks inside values", "<msg id=\"broadcast\" message=\"a\nb\rc\"/>",
         "<msg id=\"broadcast\" message=\"a&#10;b&#13;c\"/>\n"},
        {"line breaks inside element data", "<msg id=\"x\"><text>a\r\nb</text></msg>",
         "<msg id=\"x\">\n  <text>a&#13;&#10;b</text>\n</msg>\n"},
        // U+E00A and U+E00D are ordinary characters of a client's text, not line breaks.
        {"private-use characters as references", "<msg id=\"broadcast\" message=\"a&#57354;b&#57357;c\"/>",
         "<msg id=\"broadcast\" message=\"a&#57354;b&#57357;c\"/>\n"},
        {"private-use characters as UTF-8",
         "<msg id=\"broadcast\" message=\"a\xEE\x80\x8A\nb\xEE\x80\x8D\"/>",
         "<msg id=\"broadcast\" message=\"a&#57354;&#10;b&#57357;\"/>\n"},
        {"unreadable text", "<msg id=\"seslogin\" password=\"secret\"x=\"1\"/>", "[unreadable message]"},
    };
    for (const auto& c : cases) {
        std::string copy = LogText::ofMessage(c.text);
        EXPECT_EQ(copy, c.expected) << c.what;
        EXPECT_EQ(copy.find("password"), std::string::npos) << c.what;
        EXPECT_EQ(copy.find("serial"), std::string::npos) << c.what;
    }
}

// Without secrets and line breaks the copy is the document text itself.
TEST(LogTextTest, MessageCopyIsTheWrittenDocumentOtherwise) {
    const char* text = "<msg id=\"x\" a=\"&lt;&amp;&quot;&equal;\"><b><c>d</c></b><e/></msg>";
    EXPECT_EQ(LogText::ofMessage(text), XMLTree(text).toString());
}

TEST(LogTextTest, DeepMessagesAreCopiedWithoutRecursion) {
    constexpr int depth = 100000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a password=\"p\">";
    std::string copy = LogText::ofMessage(text);
    EXPECT_EQ(copy.find("password"), std::string::npos);
    // One line per element, one per end tag but for the innermost element's.
    EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), 2 * depth - 1);
    EXPECT_EQ(copy.substr(copy.size() - 5), "</a>\n");
}

TEST(LogTextTest, DocumentCopyLeavesTheCallersTreeAsItWas) {
    XMLTree document(std::string_view("<user userid=\"1\" password=\"d\"><hero serial=\"s\"/></user>"));
    document.getRoot()->addAttribute("king", std::string("x\n\xEE\x80\x8Ay"));
    const std::string before = document.toString();
    EXPECT_EQ(LogText::ofDocument(document),
              "<user userid=\"1\" king=\"x&#10;&#57354;y\">\n  <hero/>\n</user>\n");
    EXPECT_EQ(document.toString(), before);
    EXPECT_EQ(LogText::ofDocument(XMLTree()), "");
}

// A root still standing among siblings of another document is logged alone, as it is stored.
TEST(LogTextTest, DocumentCopyIsTheRootElementAlone) {
    XMLTree list(std::string_view("<list><a password=\"p\"/><b/></list>"));
    XMLTree first;
    first.setRoot(list.getRoot()->getChild());
    EXPECT_EQ(LogText::ofDocument(first), "<a/>\n");
}

// The server copies a received message for the log and parses it to handle it. The two together write what
// one parse may write (under 8 KiB), however many of the message's texts fail: here a first value that shows
// 4 KiB, then 100,000 more.
TEST(LogTextTest, MessageCopyAndItsHandlingWriteTheDiagnosticsOfOneParse) {
    std::string text = "<msg id=\"x\" a=\"" + std::string(5000, 'v') + "&\"";
    for (int i = 0; i < 100000; ++i) text += " b=\"&\"";
    text += "/>";
    std::string copy;
    const std::string written = diagnosticsOf([&] {
        copy = LogText::ofMessage(text);
        XMLTree handled(text);
    });
    EXPECT_EQ(copy, "<msg id=\"x\"/>\n");
    EXPECT_LT(written.size(), 8192u);
    size_t firsts = 0;
    for (size_t at = written.find("failed to parse:"); at != std::string::npos;
         at = written.find("failed to parse:", at + 1))
        ++firsts;
    EXPECT_EQ(firsts, 1u) << written.size() << " bytes written";
}

TEST(LogTextTest, LineKeepsOneEntryPerLine) {
    EXPECT_EQ(LogText::ofLine("x\n2025.01.01 10:00:00: Database closed\r"),
              "x&#10;2025.01.01 10:00:00: Database closed&#13;");
    EXPECT_EQ(LogText::ofLine("plain"), "plain");
    EXPECT_EQ(LogText::ofLine("a\xEE\x80\x8A"), "a\xEE\x80\x8A");
}

}  // namespace
