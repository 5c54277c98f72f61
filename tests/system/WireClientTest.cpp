// The test client's own framing, message reading and XML check, against the exact wire forms of the game
// protocol, so that a fault in the system tests' client is not mistaken for a server fault.
#include <gtest/gtest.h>

#include "GameMessages.h"
#include "StrictXml.h"
#include "WireDeframer.h"
#include "WireFraming.h"
#include "WireMessage.h"

using namespace systest;

// The expected text is built by hand rather than with escape(), so a fault in the escaping can't
// hide in both sides. The 19 characters of the message grow to 41.
TEST(WireFramingTest, SesinitIsOneChunkOf41Characters) {
    const std::string bytes = WireFraming::frame(GameMessages::sesinit());
    // <msg id="sesinit"/> escaped: the two quotes become &quot; and "=" &equal;.
    const std::string escaped = "&lt;msg id&equal;&quot;sesinit&quot;/&gt;";
    // Checks the literal itself first, because its length is also the header byte expected below.
    ASSERT_EQ(escaped.size(), 41u);
    EXPECT_EQ(bytes, std::string(1, char(41)) + escaped);
}

TEST(WireFramingTest, ChunkHeadersFollowTheEscapedLength) {
    struct Case {
        size_t length;
        std::vector<int> headers;
    };
    // A header of 127 stands for 126 characters with another chunk to follow; a smaller one gives
    // the length of the last chunk. So 126 characters still fit one chunk, 127 need {127, 1}, and
    // 253 = 126 + 126 + 1 gives {127, 127, 1}.
    const Case cases[] = {{1, {1}}, {126, {126}}, {127, {127, 1}}, {252, {127, 126}}, {253, {127, 127, 1}}};
    for (const auto& c : cases) {
        const std::string bytes = WireFraming::frameEscaped(std::string(c.length, 'a'));
        std::vector<int> headers;
        for (size_t i = 0; i < bytes.size();) {
            // Without the cast a byte above 127 could turn negative where char is signed, and the
            // walk would step backwards.
            const int header = static_cast<unsigned char>(bytes[i]);
            headers.push_back(header);
            i += 1 + (header == 127 ? 126 : header);
        }
        EXPECT_EQ(headers, c.headers) << c.length;
        // The walk skips the content unseen, so only the total shows that the last chunk is as
        // long as its header says.
        EXPECT_EQ(bytes.size(), c.length + c.headers.size());
    }
    EXPECT_EQ(WireFraming::frame(""), "");
}

TEST(WireFramingTest, EscapingTableAndUnitsAboveTheBasicPlane) {
    EXPECT_EQ(WireFraming::escape("\"&<>=e'\n"), "&quot;&amp;&lt;&gt;&equal;e'\n");
    EXPECT_EQ(WireFraming::escape("\xC3\xA9"), "&#233;");
    // One character above U+FFFF travels as two references, its UTF-16 surrogates: 0x1F600 gives
    // 0xD83D (55357) and 0xDE00 (56832).
    EXPECT_EQ(WireFraming::escape("\xF0\x9F\x98\x80"), "&#55357;&#56832;");
    EXPECT_EQ(WireFraming::unescape("&#55357;&#56832;"), "\xF0\x9F\x98\x80");
    // References wrap at 16 bits: 65601 - 65536 = 65, which is "A". An unknown name is dropped,
    // while an ampersand without a semicolon or a hexadecimal reference makes the whole text fail.
    EXPECT_EQ(WireFraming::unescape("&#65601;"), "A");
    EXPECT_EQ(WireFraming::unescape("a&apos;b"), "ab");
    EXPECT_EQ(WireFraming::unescape("a&b"), std::nullopt);
    EXPECT_EQ(WireFraming::unescape("&#x41;"), std::nullopt);
}

TEST(WireDeframerTest, MessagesCutAnywhereAndErrors) {
    const std::string text = GameMessages::compose("ping", {{"note", std::string(300, 'x') + "&\"<>="}});
    const std::string bytes = WireFraming::frame(text) + WireFraming::frame(GameMessages::ping());
    WireDeframer oneByOne;
    std::vector<std::string> got;
    // Feeding single bytes splits chunks and references at every place, so the result depends on
    // what the deframer keeps between calls.
    for (char byte : bytes) {
        for (auto& message : oneByOne.decode(std::string_view(&byte, 1))) got.push_back(message);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], text);
    EXPECT_EQ(got[1], GameMessages::ping());

    struct Case {
        std::string bytes;
        std::string first;
    };
    // Header bytes 0 and 200 give error 3; text that is no msg element, or has an unterminated
    // reference, gives error 2. The bytes after a bad header must not add a second message.
    const Case cases[] = {
        {std::string(1, '\0') + "abc", "<msg id=\"invalid\" error=\"3\"/>"},
        {std::string(1, char(200)) + "abc", "<msg id=\"invalid\" error=\"3\"/>"},
        {WireFraming::frame("<other/>"), "<msg id=\"invalid\" error=\"2\"/>"},
        {WireFraming::frameEscaped("<msg a=\"&b\"/>"), "<msg id=\"invalid\" error=\"2\"/>"},
    };
    for (const auto& c : cases) {
        WireDeframer deframer;
        const auto messages = deframer.decode(c.bytes);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], c.first);
    }
    // 5 + 1020 = 1025 characters, one above the limit of 1024. The element is never closed, so the
    // error can't be waiting for its end.
    WireDeframer small(1024);
    const auto over = small.decode(WireFraming::frameEscaped("<msg " + std::string(1020, 'a')));
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0], "<msg id=\"invalid\" error=\"1\"/>");
}

TEST(WireDeframerTest, EveryCutOfTheBytesGivesWhatOneReadGives) {
    // Rows: the bytes of a stream and the messages it carries.
    struct Row {
        std::string bytes;
        std::vector<std::string> messages;
    };
    const std::string chat = GameMessages::compose("broadcast", {{"message", "caf\xC3\xA9 & <co>"}});
    const std::string list = "<msg id=\"highscorelist\"><list>" + std::string(400, 'l') + "</list></msg>";
    // In the second row the raw byte 0xE9 becomes 65280 + 233 = 65513, or U+FFE9 (EF BF A9 in
    // UTF-8), while the reference 233 becomes U+00E9 (C3 A9).
    const Row rows[] = {
        {WireFraming::frame(chat) + WireFraming::frame(list), {chat, list}},
        // Bytes above 127 are the units 65280 + b; a reference gives its unit.
        {WireFraming::frameEscaped("<msg a&equal;&quot;\xE9&#233;&quot;/>"),
         {"<msg a=\"\xEF\xBF\xA9\xC3\xA9\"/>"}},
        {WireFraming::frameEscaped("<msg a&equal;&quot;&bogus;x&quot;/>"), {"<msg a=\"x\"/>"}},
        {WireFraming::frameEscaped("<msg " + std::string(200, 'b') + "&amp;/>") + WireFraming::frame(list),
         {"<msg " + std::string(200, 'b') + "&/>", list}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(WireDeframer().decode(row.bytes), row.messages);
        for (size_t cut = 1; cut < row.bytes.size(); ++cut) {
            // A new deframer for each cut keeps leftovers of one cut out of the next.
            WireDeframer deframer;
            std::vector<std::string> got = deframer.decode(std::string_view(row.bytes).substr(0, cut));
            for (auto& text : deframer.decode(std::string_view(row.bytes).substr(cut))) {
                got.push_back(std::move(text));
            }
            ASSERT_EQ(got, row.messages) << "cut at " << cut;
            // Once the last message is complete, no bytes may be left waiting.
            EXPECT_FALSE(deframer.isPartial());
        }
    }
}

TEST(WireMessageTest, AttributesAreDecodedOnceAndBodiesKept) {
    // The value holds all five characters that escaping replaces, so decoding too often or too
    // rarely would change it.
    const std::string value = "a&b\"c<d>e=f";
    const auto message = WireMessage::parse(GameMessages::compose("x", {{"v", value}, {"w", ""}}));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id(), "x");
    EXPECT_EQ(message->get("v"), value);
    EXPECT_EQ(message->get("w"), "");
    EXPECT_FALSE(message->body);
    const auto withBody = WireMessage::parse("<msg id=\"heroload\"><hero name=\"a\"/>\n</msg>");
    ASSERT_TRUE(withBody);
    EXPECT_EQ(withBody->body, "<hero name=\"a\"/>\n");
    // Attributes need white space between them, even after a closing quote.
    EXPECT_FALSE(WireMessage::parse("<msg id=\"x\"a=\"b\"/>"));
}

// A fixed result catches a change in the digest or in how the proof is combined, which a value
// computed by the same code would miss.
TEST(GameMessagesTest, LoginProofGoldenValue) {
    EXPECT_EQ(GameMessages::loginProof(GameMessages::passwordDigest("secret"), "20429488G147535D051"),
              "b70b448e12c4dc2846981f90847dd306fa9fc2cc");
}

TEST(StrictXmlTest, AcceptsWriterOutputAndRefusesDamage) {
    const std::string good =
        "<list name=\"User list\">\n  <user a=\"&amp;&#233;\"/>\n  <t>x&lt;</t>\n</list>\n";
    EXPECT_EQ(StrictXml::check(good), std::nullopt);
    // With true as second argument several root elements in a row are accepted; without it
    // "<a/><b/>" is refused below.
    EXPECT_EQ(StrictXml::check("  <a/>\n  <b/>\n", true), std::nullopt);
    // Includes text cut off halfway, as a partly written file would be, and single-quoted
    // attributes, which XML itself allows but this check refuses.
    const char* bad[] = {"",
                         "<list>\n  <user a=\"1\"/>\n",
                         "<list name=\"User",
                         "<a></b>",
                         "<a/><b/>",
                         "<a x=\"1\"y=\"2\"/>",
                         "<a x='1'/>",
                         "<a>&bogus;</a>",
                         "<a>&amp</a>",
                         "junk<a/>"};
    for (const char* text : bad) EXPECT_NE(StrictXml::check(text), std::nullopt) << text;
}
