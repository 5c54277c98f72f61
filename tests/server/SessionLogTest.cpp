// The pure helpers behind the sessions' log lines and the administrator commands: the redacted log copy of a
// message and the parameter of a command.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Server.h"

namespace {

TEST(SessionLogTest, RedactedCopyDropsEveryPasswordAndSerial) {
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
        {"nested elements",
         "<msg id=\"herosave\"><hero name=\"A\" password=\"p\"><item serial=\"s\"/></hero></msg>",
         "<msg id=\"herosave\">\n  <hero name=\"A\">\n    <item/>\n  </hero>\n</msg>\n"},
        {"line breaks inside values", "<msg id=\"broadcast\" message=\"a\nb\rc\"/>",
         "<msg id=\"broadcast\" message=\"a&#10;b&#13;c\"/>\n"},
        {"unreadable text", "<msg id=\"seslogin\" password=\"secret\"x=\"1\"/>", "[unreadable message]"},
    };
    for (const auto& c : cases) {
        std::string copy = Server::redactForLog(c.text);
        EXPECT_EQ(copy, c.expected) << c.what;
        EXPECT_EQ(copy.find("password"), std::string::npos) << c.what;
        EXPECT_EQ(copy.find("serial"), std::string::npos) << c.what;
    }
}

TEST(SessionLogTest, LogTextKeepsOneEntryPerLine) {
    EXPECT_EQ(Server::escapeLogText("x\n2025.01.01 10:00:00: Database closed\r"),
              "x&#10;2025.01.01 10:00:00: Database closed&#13;");
    EXPECT_EQ(Server::escapeLogText("plain"), "plain");
}

TEST(SessionLogTest, CommandParameterIsTheSecondOfExactlyTwoPieces) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/kick x", "x"},         {"/kick x ", "x"},  {"/kick  x", std::nullopt}, {"/kick x y", std::nullopt},
        {"/kick ", std::nullopt}, {"/kick x  ", "x"}, {"/kick", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Server::filterNameFromMessage(c.text), c.expected) << c.text;
}

}  // namespace
