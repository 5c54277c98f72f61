// Framing: exact bytes of encode, reassembly across arbitrary reads, the three "invalid" errors and the
// limit.
#include "kavro/net/Protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kavro::net::Protocol;

namespace {

using Texts = std::vector<std::string>;

// Error 1 stands for a message over the limit, 2 for content that is not a message or has a bad
// reference, and 3 for a header outside 1 to 127.
const std::string INVALID_1 = "<msg id=\"invalid\" error=\"1\"/>";
const std::string INVALID_2 = "<msg id=\"invalid\" error=\"2\"/>";
const std::string INVALID_3 = "<msg id=\"invalid\" error=\"3\"/>";

std::string byte(int b) {
    return std::string(1, static_cast<char>(b));
}

// Frames an already escaped text by hand (the escaped text is what the limit counts).
std::string frameEscaped(const std::string& escaped) {
    // A header of 127 means 126 characters with more to follow; a smaller one gives the length of
    // the last chunk. So 300 characters get headers 127, 127 and 48, and exactly 126 get the
    // single header 126. Tests use this for references that encode() would not produce.
    std::string out;
    for (size_t start = 0; start < escaped.size(); start += 126) {
        const size_t rest = escaped.size() - start;
        out += byte(rest > 126 ? 127 : static_cast<int>(rest));
        out += escaped.substr(start, std::min<size_t>(rest, 126));
    }
    return out;
}

// An escaped message of exactly n characters: "&lt;msg a&equal;&quot;" + padding + "&quot;/&gt;".
std::string escapedMessageOfLength(size_t n) {
    // The head takes 22 characters and the tail 11, so n must be at least 33 or the unsigned
    // subtraction wraps. For 1024 the padding is 991.
    const std::string head = "&lt;msg a&equal;&quot;";
    const std::string tail = "&quot;/&gt;";
    return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

// Folds "nothing complete yet" into an empty list so that results of several reads can be joined.
// Tests that must tell the two apart call decode() directly.
Texts feed(Protocol& protocol, const std::string& bytes) {
    auto result = protocol.decode(bytes);
    return result ? *result : Texts{};
}

TEST(ProtocolTest, EncodeCutsIntoChunksOf126) {
    // The lengths sit on and around multiples of 126, where the number of chunks changes. The
    // letter used needs no escaping, so the framed size depends on the length alone.
    for (size_t length : {0u, 1u, 125u, 126u, 127u, 252u, 253u, 1000u}) {
        SCOPED_TRACE(length);
        Protocol protocol;
        const std::string text(length, 'a');
        const std::string framed = protocol.encode(text);
        // Rounds up: 0 gives 0 chunks, 126 gives 1, 127 gives 2 and 1000 gives 8, for 1008 bytes
        // in all.
        const size_t chunks = (length + 125) / 126;
        ASSERT_EQ(framed.size(), length + chunks);
        size_t pos = 0;
        for (size_t k = 0; k < chunks; ++k) {
            // For 253 characters the rest is 253, 127 and 1, so the headers are 127, 127 and 1.
            const size_t rest = length - k * 126;
            EXPECT_EQ(static_cast<uint8_t>(framed[pos]), rest > 126 ? 127 : rest) << "chunk " << k;
            pos += 1 + std::min<size_t>(rest, 126);
        }
        EXPECT_EQ(pos, framed.size());
    }
}

// Headers count characters after escaping. In the last non-empty case, one accented letter and one
// emoji become references of 6, 8 and 8 characters, the emoji as two surrogates, which makes 22.
TEST(ProtocolTest, EncodeEscapesTheWholeMessage) {
    Protocol protocol;
    EXPECT_EQ(protocol.encode("<msg id=\"ping\" time=\"5\"/>"),
              byte(63) + "&lt;msg id&equal;&quot;ping&quot; time&equal;&quot;5&quot;/&gt;");
    EXPECT_EQ(protocol.encode("<msg id=\"sesinit\"/>"),
              byte(41) + "&lt;msg id&equal;&quot;sesinit&quot;/&gt;");
    // A value escaped by its sender is escaped a second time.
    EXPECT_EQ(protocol.encode("&amp;"), byte(9) + "&amp;amp;");
    // Characters above 127 go out as one reference per 16-bit unit.
    EXPECT_EQ(protocol.encode("\xC3\xA9\xF0\x9F\x98\x80"), byte(22) + "&#233;&#55357;&#56832;");
    // An empty text gives no bytes at all, not a header of 0, which a receiver would answer with
    // error 3.
    EXPECT_EQ(protocol.encode(""), std::string());
}

TEST(ProtocolTest, RoundTripKeepsTheText) {
    const Texts texts = {
        "<msg id=\"a\"/>",
        "<msg id=\"chat\" message=\"a &amp; b &lt; c = &quot;d&quot;\"/>",
        "<msg id=\"x\" v=\"\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBF\"/>",
        "<msg id=\"lines\">line one\nline two\r\n\ttabbed</msg>",
        "<msg id=\"long\" pad=\"" + std::string(5000, 'p') + "\"/>",
    };
    // One sender and one receiver serve all the texts, so anything left over from one message
    // would spoil the next.
    Protocol sender;
    Protocol receiver;
    for (const auto& text : texts) {
        auto result = receiver.decode(sender.encode(text));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, Texts{text});
    }
}

// The same stream gives the same texts however it is cut, and each text comes with the read that completes
// it.
TEST(ProtocolTest, ReassemblyDoesNotDependOnHowReadsFall) {
    Protocol sender;
    const Texts texts = {"<msg id=\"one\"/>", "<msg id=\"two\" v=\"" + std::string(300, 'z') + "\"/>",
                         "<msg id=\"three\" v=\"&amp;\"/>"};
    std::string stream;
    // Holds the stream position just after each text's last byte, the only points at which the
    // byte-by-byte run below may return something.
    std::vector<size_t> ends;
    for (const auto& text : texts) {
        stream += sender.encode(text);
        ends.push_back(stream.size());
    }
    {
        Protocol receiver;
        EXPECT_EQ(feed(receiver, stream), texts);
    }
    {
        Protocol receiver;
        Texts got;
        for (size_t i = 0; i < stream.size(); ++i) {
            auto result = receiver.decode(stream.substr(i, 1));
            const bool completes = std::find(ends.begin(), ends.end(), i + 1) != ends.end();
            // A result must exist exactly when byte i was the last of a text: too early, too late
            // and an empty list in between are all failures.
            ASSERT_EQ(result.has_value(), completes) << "byte " << i;
            if (result) {
                ASSERT_EQ(result->size(), 1u);
                got.push_back((*result)[0]);
            }
        }
        EXPECT_EQ(got, texts);
    }
    // Tries every split into two non-empty reads, including those just after a header and in the
    // middle of a reference.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        Protocol receiver;
        Texts got = feed(receiver, stream.substr(0, cut));
        const Texts rest = feed(receiver, stream.substr(cut));
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_EQ(got, texts) << "cut at " << cut;
    }
}

TEST(ProtocolTest, DecodeReturnsNothingUntilAMessageCompletes) {
    Protocol protocol;
    // One header of 41 and 41 characters make 42 bytes. The reads are the header alone, then 20
    // characters, then the remaining 21.
    const std::string framed = protocol.encode("<msg id=\"sesinit\"/>");
    EXPECT_FALSE(protocol.decode(framed.substr(0, 1)).has_value());
    EXPECT_FALSE(protocol.decode(framed.substr(1, 20)).has_value());
    auto result = protocol.decode(framed.substr(21));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, Texts{"<msg id=\"sesinit\"/>"});
}

struct ErrorCase {
    const char* name;
    std::string bytes;
    Texts expected;
};

// Good texts before an error are still delivered, while a good one after it in the same read is
// not. A message has to begin with "<msg" and a blank, and numeric references have to be decimal.
TEST(ProtocolTest, MalformedInputGivesInvalidTexts) {
    Protocol sender;
    const std::string good = sender.encode("<msg id=\"good\"/>");
    const std::vector<ErrorCase> cases = {
        {"header 0", byte(0) + good, {INVALID_3}},
        {"header 128", byte(128) + "abc", {INVALID_3}},
        {"header 200", byte(200) + "abc", {INVALID_3}},
        {"header 255", byte(255), {INVALID_3}},
        {"another element", sender.encode("<foo/>"), {INVALID_2}},
        {"msg without blank", sender.encode("<msg/>"), {INVALID_2}},
        {"ampersand without semicolon", frameEscaped("&lt;msg a&equal;&quot;x&quot;/&gt;&x"), {INVALID_2}},
        {"hexadecimal reference", frameEscaped("&lt;msg a&#x41;/&gt;"), {INVALID_2}},
        {"good then bad header", good + byte(0) + good, {"<msg id=\"good\"/>", INVALID_3}},
        {"two good", good + good, {"<msg id=\"good\"/>", "<msg id=\"good\"/>"}},
        {"good then not a message then good",
         good + sender.encode("<x/>") + good,
         {"<msg id=\"good\"/>", INVALID_2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh Protocol, since some errors leave it in a state that affects the
        // next read.
        Protocol protocol(1024);
        EXPECT_EQ(feed(protocol, c.bytes), c.expected);
    }
}

TEST(ProtocolTest, AfterHeaderZeroTheNextReadStartsWithAHeader) {
    Protocol sender;
    Protocol protocol;
    // The rest of the faulty read is dropped and nothing stays pending, so the next read is parsed
    // from a header. A header above 127 behaves differently, as
    // NegativeHeaderMakesContentUntilTheLimit shows.
    EXPECT_EQ(feed(protocol, byte(0) + "lost bytes"), Texts{INVALID_3});
    EXPECT_EQ(feed(protocol, sender.encode("<msg id=\"next\"/>")), Texts{"<msg id=\"next\"/>"});
}

TEST(ProtocolTest, AfterErrorTwoOnTheLastByteTheNextByteIsContent) {
    // expected stays 1 after the last character fails, so the next read's first byte is content of a new
    // message.
    Protocol sender;
    Protocol protocol;
    EXPECT_EQ(feed(protocol, sender.encode("<x/>")), Texts{INVALID_2});
    // The second frame's header, 35, is taken as content. From there the stream is out of step,
    // and this read completes no message.
    EXPECT_FALSE(protocol.decode(sender.encode("<msg id=\"a\"/>")).has_value());
}

TEST(ProtocolTest, HighContentByteIsTheCharacter65280PlusTheByte) {
    Protocol protocol;
    // The frame is built by hand because encode() would turn such characters into references. Byte
    // 0xE9 is 233, and 65280 + 233 is 65513, or U+FFE9: the same 16 bits as the signed byte -23.
    std::string escaped = "&lt;msg a&equal;&quot;";
    escaped += static_cast<char>(0xE9);
    escaped += static_cast<char>(0x80);
    escaped += "&quot;/&gt;";
    // U+FFE9 and U+FF80 in UTF-8.
    EXPECT_EQ(feed(protocol, frameEscaped(escaped)), Texts{"<msg a=\"\xEF\xBF\xA9\xEF\xBE\x80\"/>"});
}

TEST(ProtocolTest, NulContentTravels) {
    Protocol protocol;
    // The text is joined from pieces because a single literal would end at the NUL when converted
    // to a string.
    const std::string text = std::string("<msg a=\"") + '\0' + "\"/>";
    EXPECT_EQ(feed(protocol, protocol.encode(text)), Texts{text});
}

// The limit counts escaped characters, headers excluded; limit is taken and limit + 1 refused whatever the
// cut.
TEST(ProtocolTest, LimitIsExactHoweverTheReadsFall) {
    const int32_t limit = 1024;
    for (size_t length : {static_cast<size_t>(limit), static_cast<size_t>(limit) + 1}) {
        const std::string framed = frameEscaped(escapedMessageOfLength(length));
        const bool taken = length == static_cast<size_t>(limit);
        // The last chunk holds the remainder, or a full 126 when there is none. For 1024
        // characters there are 9 chunks and 1033 bytes, the last chunk has 16 characters, and its
        // header is at 1033 - 1 - 16 = 1016.
        const size_t finalHeader = framed.size() - 1 - (length % 126 == 0 ? 126 : length % 126);
        // Whole; the final chunk (header and bytes) in a read of its own; only the last byte in a read of its
        // own; and byte by byte.
        const std::vector<size_t> cuts = {framed.size(), finalHeader, framed.size() - 1, finalHeader + 1};
        for (size_t cut : cuts) {
            SCOPED_TRACE("length " + std::to_string(length) + " cut " + std::to_string(cut));
            Protocol protocol(limit);
            Texts got = feed(protocol, framed.substr(0, cut));
            const Texts rest = cut < framed.size() ? feed(protocol, framed.substr(cut)) : Texts{};
            got.insert(got.end(), rest.begin(), rest.end());
            // A refused message also gives exactly one text: the error is not repeated when the
            // remaining bytes arrive in a second read.
            ASSERT_EQ(got.size(), 1u);
            if (taken) {
                EXPECT_EQ(got[0].size(), length - 22);  // 22 characters fewer once the entities are resolved
                EXPECT_EQ(got[0].substr(0, 5), "<msg ");
            } else {
                EXPECT_EQ(got[0], INVALID_1);
            }
        }
        Protocol protocol(limit);
        Texts got;
        // Here the limit is met one character at a time, so it cannot depend on a whole chunk
        // being visible at once.
        for (char c : framed) {
            const Texts step = feed(protocol, std::string(1, c));
            got.insert(got.end(), step.begin(), step.end());
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0] == INVALID_1, !taken);
    }
}

TEST(ProtocolTest, DefaultLimitIsOneMebibyte) {
    Protocol protocol;
    EXPECT_EQ(feed(protocol, frameEscaped(escapedMessageOfLength(1048576))).at(0).substr(0, 5), "<msg ");
    // The same Protocol has just taken a message of full length, so this also shows that the count
    // starts again with each message.
    EXPECT_EQ(feed(protocol, frameEscaped(escapedMessageOfLength(1048577))), Texts{INVALID_1});
}

TEST(ProtocolTest, OverLongMessageIsRefusedBeforeItEnds) {
    // A peer that never ends a message cannot make the receiver hold more than the limit.
    Protocol protocol(1024);
    std::string chunks;
    // Each header announces more to come, so the message never ends. Eight chunks make 1008
    // characters, and the limit is passed at the 17th character of the ninth. The 109 left in that
    // read give no second error.
    for (int i = 0; i < 9; ++i) chunks += byte(127) + std::string(126, 'a');
    EXPECT_EQ(feed(protocol, chunks), Texts{INVALID_1});
}

TEST(ProtocolTest, NegativeHeaderMakesContentUntilTheLimit) {
    Protocol protocol(1024);
    // Read as a header, the letter (97) would instead frame a 97-character text that is no
    // message, giving error 2. Getting error 1, and only once, shows that the bytes were counted
    // as content.
    EXPECT_EQ(feed(protocol, byte(200)), Texts{INVALID_3});
    // The next read is content of a new message (expected is negative), ending in error 1 past the limit.
    EXPECT_EQ(feed(protocol, std::string(2000, 'a')), Texts{INVALID_1});
}

TEST(ProtocolTest, SizesAndSleepTime) {
    struct Case {
        int32_t size;
        int32_t limit;
    };
    // Sizes from 1024 to 1073741824 are kept. Those just outside, like -1, fall back to the
    // default of 1048576 and are not moved to the nearer bound.
    for (const Case& c : std::vector<Case>{{100, 1048576},
                                           {1023, 1048576},
                                           {1024, 1024},
                                           {65536, 65536},
                                           {1073741824, 1073741824},
                                           {1073741825, 1048576},
                                           {-1, 1048576}}) {
        EXPECT_EQ(Protocol(c.size).getMsgBufSize(), c.limit) << c.size;
    }
    Protocol protocol;
    EXPECT_EQ(protocol.getMsgBufSize(), 1048576);
    EXPECT_EQ(protocol.getBufferSize(), 8192);
    EXPECT_EQ(protocol.getMinMsgBufSize(), 1024);
    EXPECT_EQ(protocol.getMaxMsgBufSize(), 1073741824);
    EXPECT_EQ(protocol.getMinSleepTime(), 1);
    EXPECT_EQ(protocol.getMaxSleepTime(), 50);
    EXPECT_EQ(protocol.getSleepTime(), 50);
    // Values outside 1 to 50 leave the setting alone. Clamping would have turned 0 and -1 into 1,
    // so still reading 50 tells the two apart.
    for (int32_t ignored : {0, 51, -1}) {
        protocol.setSleepTime(ignored);
        EXPECT_EQ(protocol.getSleepTime(), 50);
    }
    // Both ends of the range are accepted. Setting 50 after 1 shows that the value is really
    // stored, since 50 is also what a new Protocol starts with.
    protocol.setSleepTime(1);
    EXPECT_EQ(protocol.getSleepTime(), 1);
    protocol.setSleepTime(50);
    EXPECT_EQ(protocol.getSleepTime(), 50);
}

}  // namespace
