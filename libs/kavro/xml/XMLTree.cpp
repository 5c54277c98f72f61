#include "kavro/xml/XMLTree.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kavro/util/CodeUnits.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/Decimal.h"

namespace kavro::xml {

using kavro::util::CodeUnits;
using kavro::util::Debugger;
using kavro::util::Decimal;

namespace {

// Parser states.
constexpr int32_t PRE_TAG = 0;
constexpr int32_t TAG_OPEN = 1;
constexpr int32_t TAG_NAME = 2;
constexpr int32_t TAG_SPACE = 3;
constexpr int32_t TAG_SLASH = 4;
constexpr int32_t TAG_CLOSE = 5;
constexpr int32_t ATTR_NAME = 6;
constexpr int32_t ATTR_EQUAL = 7;
constexpr int32_t ATTR_1ST_QUOTE = 8;
constexpr int32_t ATTR_VALUE = 9;
constexpr int32_t ATTR_2ND_QUOTE = 10;
constexpr int32_t ELEM_DATA = 11;
constexpr int32_t END_OF_DATA = 12;
constexpr int32_t PARSE_ERROR = 13;

constexpr std::string_view kFailure = "XMLTree.parseEntities failed to parse:\n";

// Bytes that addEntities does not copy as they are.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> table{};
    for (int c = 128; c < 256; ++c) table[c] = true;
    table['"'] = table['&'] = table['<'] = table['>'] = table['='] = true;
    return table;
}();

// First byte in [from, end) equal to one of Stops, or end. Sixteen bytes at a time where SSE2 is there,
// since most runs (names, values, texts) are short and a library call per run costs more than the scan.
template <char... Stops>
inline const char* findAny(const char* from, const char* end) {
#if defined(__SSE2__)
    while (end - from >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i hits = (_mm_cmpeq_epi8(block, _mm_set1_epi8(Stops)) | ...);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return from + __builtin_ctz(mask);
        from += 16;
    }
#endif
    for (; from < end; ++from) {
        const char c = *from;
        if (((c == Stops) || ...)) return from;
    }
    return end;
}

// First C in [from, end) or null.
template <char C>
inline const char* find(const char* from, const char* end) {
    const char* p = findAny<C>(from, end);
    return p == end ? nullptr : p;
}

// First Stop in [from, end) or null; also tells whether an "&" comes before it.
template <char Stop>
inline const char* findNotingAmpersand(const char* from, const char* end, bool& ampersand) {
    const char* p = findAny<Stop, '&'>(from, end);
    if (p == end) {
        ampersand = false;
        return nullptr;
    }
    if (*p == Stop) {
        ampersand = false;
        return p;
    }
    ampersand = true;
    p = findAny<Stop>(p + 1, end);
    return p == end ? nullptr : p;
}

void appendReference(std::string& out, uint32_t unit) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, unit);
    out += "&#";
    out.append(digits, static_cast<size_t>(result.ptr - digits));
    out += ';';
}

// What one piece from "&" to the first ";" after it (both included) stands for: "&#N;" with N a 32-bit
// decimal integer gives the unit N mod 65536, the five names their characters; any other named piece is
// dropped, and a numeric one that is not such a number makes the whole text fail.
struct Reference {
    enum Kind { UNIT, DROPPED, FAILED } kind;
    char16_t unit;
};

// Inline: the decoder reads every reference of a clean text with it.
[[gnu::always_inline]] inline Reference readReference(std::string_view piece) {
    if (piece.size() > 1 && piece[1] == '#') {
        const std::optional<int32_t> value = Decimal::parseInt(piece.substr(2, piece.size() - 3));
        if (!value) return {Reference::FAILED, 0};
        return {Reference::UNIT, static_cast<char16_t>(static_cast<uint32_t>(*value) & 0xFFFF)};
    }
    if (piece == "&quot;") return {Reference::UNIT, u'"'};
    if (piece == "&amp;") return {Reference::UNIT, u'&'};
    if (piece == "&lt;") return {Reference::UNIT, u'<'};
    if (piece == "&gt;") return {Reference::UNIT, u'>'};
    if (piece == "&equal;") return {Reference::UNIT, u'='};
    return {Reference::DROPPED, 0};
}

// Appends one code unit; a low surrogate directly after a high one (in its 3-byte form) joins it into one
// 4-byte character.
void appendUnitJoining(std::string& out, char16_t unit) {
    if (unit >= 0xDC00 && unit <= 0xDFFF && out.size() >= 3) {
        const auto b0 = static_cast<unsigned char>(out[out.size() - 3]);
        const auto b1 = static_cast<unsigned char>(out[out.size() - 2]);
        const auto b2 = static_cast<unsigned char>(out[out.size() - 1]);
        if (b0 == 0xED && b1 >= 0xA0 && b1 <= 0xAF && (b2 & 0xC0) == 0x80) {
            const char32_t high = 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
            out.resize(out.size() - 3);
            CodeUnits::appendCodePoint(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
            return;
        }
    }
    CodeUnits::appendUnit(out, unit);
}

// Undoes the escaping into out; false on failure (out is then unspecified).
bool decodeEntities(std::string_view text, std::string& out) {
    const char* s = text.data();
    const char* end = s + text.size();
    const char* at = s;
    while (at < end) {
        const char* amp = find<'&'>(at, end);
        if (amp == nullptr) {
            out.append(at, static_cast<size_t>(end - at));
            break;
        }
        out.append(at, static_cast<size_t>(amp - at));
        const char* semi = find<';'>(amp, end);
        if (semi == nullptr) return false;
        const Reference reference = readReference(std::string_view(amp, static_cast<size_t>(semi - amp + 1)));
        if (reference.kind == Reference::FAILED) return false;
        if (reference.kind == Reference::UNIT) {
            // Most references stand for ASCII characters, which are their own byte.
            if (reference.unit < 0x80)
                out += static_cast<char>(reference.unit);
            else
                appendUnitJoining(out, reference.unit);
        }
        at = semi + 1;
    }
    return true;
}

// How much of a failing text the diagnostic shows, counted as written: a peer's message can be a mebibyte
// long.
constexpr size_t kShownBytes = 4096;

// A character of a peer's text that a diagnostic writes as a character reference, or none (its length is
// then 1): every C0 control but TAB, DEL, the C1 controls U+0080 to U+009F (NEL among them, and CSI, which
// some terminals obey) and the line and paragraph separators U+2028 and U+2029, so that the text never
// starts a line of the output and no control reaches a terminal raw. Other bytes, invalid UTF-8 included,
// are copied.
struct Control {
    bool written;   // as a reference
    char32_t code;  // its character
    size_t length;  // its bytes in the text
};

inline Control controlAt(std::string_view text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) return {c != '\t', c, 1};
    if (c == 0x7F) return {true, c, 1};
    if (c == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return {true, next, 2};
    }
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto last = static_cast<unsigned char>(text[i + 2]);
        if (last == 0xA8 || last == 0xA9) return {true, static_cast<char32_t>(0x2000 + (last & 0x3F)), 3};
    }
    return {false, c, 1};
}

// The bytes of "&#N;".
inline size_t referenceLength(char32_t code) {
    size_t digits = 1;
    for (; code >= 10; code /= 10) ++digits;
    return digits + 3;
}

// Appends the text with its controls (controlAt) written as references.
void appendWithoutControls(std::string& out, std::string_view text) {
    size_t copied = 0;  // text[0, copied) is written
    for (size_t i = 0; i < text.size();) {
        const Control control = controlAt(text, i);
        if (control.written) {
            out.append(text.substr(copied, i - copied));
            appendReference(out, control.code);
            copied = i + control.length;
        }
        i += control.length;
    }
    out.append(text.substr(copied));
}

// The length of the longest start of the text that, written with appendWithoutControls, takes at most
// kShownBytes and ends at a character boundary.
size_t shownLength(std::string_view text) {
    size_t cut = 0;
    size_t written = 0;
    while (cut < text.size()) {
        const Control control = controlAt(text, cut);
        written += control.written ? referenceLength(control.code) : 1;
        if (written > kShownBytes) break;
        cut += control.length;
    }
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// One character of a shown text as the parser would read it: its code (any unit above 127 reads as 0x80:
// only ASCII matters here), whether it was written as a reference, and the bytes of the text it stands for.
struct ReadCharacter {
    char c;
    bool escaped;
    uint16_t begin, end;
};
static_assert(kShownBytes < 65536, "the bytes of a shown text fit ReadCharacter");

// The shown text read as un-escaping would give it: every piece that un-escapes is its character, one that
// is dropped is none; any other byte (an "&" without a later ";", a bad number's "&" too) is itself.
std::vector<ReadCharacter> readUnescaped(std::string_view text) {
    std::vector<ReadCharacter> read;
    read.reserve(text.size());
    // The first ";" at or after the last "&" looked at, or npos when there is none: searched once per piece.
    size_t semi = 0;
    bool searched = false;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '&' && semi != std::string_view::npos) {
            if (!searched || semi < i) {
                semi = text.find(';', i);
                searched = true;
            }
            if (semi != std::string_view::npos) {
                const Reference reference = readReference(text.substr(i, semi - i + 1));
                if (reference.kind != Reference::FAILED) {
                    if (reference.kind == Reference::UNIT) {
                        const char c = reference.unit < 128 ? static_cast<char>(reference.unit) : '\x80';
                        read.push_back({c, true, static_cast<uint16_t>(i), static_cast<uint16_t>(semi + 1)});
                    }
                    i = semi + 1;
                    continue;
                }
            }
        }
        read.push_back({text[i], false, static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1)});
        ++i;
    }
    return read;
}

// Adds to hidden the byte ranges of the values that the parser, reading the n characters read(0) ..
// read(n - 1), would give an attribute named "password" or "serial" wherever such a name stands (line feeds
// inside it are skipped, as the parser skips them), then "=", then anything up to a quote. A value runs to
// the next quote written the same way as its opening one, as a reference or not (which is where the parser
// ends it, or later), or to the end of the text.
template <class Read>
void findSecretValues(const Read& read, size_t n, size_t textSize,
                      std::vector<std::pair<uint16_t, uint16_t>>& hidden) {
    static constexpr std::string_view names[] = {"password", "serial"};
    // The first quote at or after a position: of any kind (for the opening quotes), written as it is or as a
    // reference (for the closing ones). The positions asked for never decrease per search, so each search
    // goes on from where the last one ended and the whole is one pass.
    struct Search {
        size_t found = 0;
        bool started = false;
    } searches[3];
    auto nextQuote = [&](int kind, size_t from) {
        Search& search = searches[kind];
        if (!search.started || search.found < from) {
            search.started = true;
            size_t at = std::max(from, search.found);
            while (at < n && !(read(at).c == '"' && (kind == 2 || read(at).escaped == (kind == 1)))) ++at;
            search.found = at;
        }
        return search.found;
    };
    for (size_t i = 0; i < n; ++i) {
        const char first = read(i).c;
        for (std::string_view name : names) {
            if (first != name[0]) continue;
            size_t at = i + 1;
            size_t matched = 1;
            while (at < n && matched < name.size()) {
                const char c = read(at).c;
                if (c != '\n' && c != name[matched]) break;
                if (c != '\n') ++matched;
                ++at;
            }
            while (at < n && read(at).c == '\n') ++at;
            if (matched < name.size() || at == n || read(at).c != '=') continue;
            const size_t open = nextQuote(2, at + 1);
            if (open == n) continue;  // the value is not in the text
            const size_t close = nextQuote(read(open).escaped ? 1 : 0, open + 1);
            hidden.emplace_back(read(open).end,
                                static_cast<uint16_t>(close == n ? textSize : read(close).begin));
        }
    }
}

// Appends the shown text with the values of "password" and "serial" attributes replaced by "***", as the
// parser would read them from the text as it is and from the text un-escaped, and with its controls written
// as references.
void appendWithoutSecrets(std::string& out, std::string_view text) {
    // A value takes at least eight characters of its reading (a name, "=" and a quote before it).
    std::vector<std::pair<uint16_t, uint16_t>> hidden;
    hidden.reserve(text.size() / 4 + 2);
    findSecretValues(
        [text](size_t i) {
            return ReadCharacter{text[i], false, static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1)};
        },
        text.size(), text.size(), hidden);
    const std::vector<ReadCharacter> unescaped = readUnescaped(text);
    findSecretValues([&unescaped](size_t i) { return unescaped[i]; }, unescaped.size(), text.size(), hidden);
    std::sort(hidden.begin(), hidden.end());
    size_t copied = 0;  // text[0, copied) is written
    for (size_t i = 0; i < hidden.size();) {
        const size_t start = hidden[i].first;
        size_t end = hidden[i].second;
        // Ranges that overlap or touch are hidden as one.
        for (++i; i < hidden.size() && hidden[i].first <= end; ++i)
            end = std::max<size_t>(end, hidden[i].second);
        appendWithoutControls(out, text.substr(copied, start - copied));
        out += "***";
        copied = end;
    }
    appendWithoutControls(out, text.substr(copied));
}

// Writes the failure diagnostic of an un-escaping: the first kShownBytes of the text (cut at a character
// boundary) without its secrets, then how many bytes were left out. A secret value is shown as "***"
// altogether. Nothing is built while the level hides the line.
void reportFailure(std::string_view text, bool secret = false) {
    if (!Debugger::isShown(Debugger::ERROR)) return;
    std::string line(kFailure);
    if (secret) {
        line += "***";
    } else {
        const size_t cut = shownLength(text);
        // Room for "***" in place of empty values (one in nine bytes at most) and the count left out.
        line.reserve(line.size() + kShownBytes + kShownBytes / 3 + 64);
        appendWithoutSecrets(line, text.substr(0, cut));
        if (cut < text.size()) {
            line += " [";
            line += std::to_string(text.size() - cut);
            line += " bytes left out]";
        }
    }
    Debugger::println(line, Debugger::ERROR);
}

// The texts of one parse that fail to un-escape: the first is written at once, the others are counted and
// written as one line when the document ends, so a document's diagnostics stay small however many fail.
class Failures {
  public:
    explicit Failures(bool written) : written(written) {}
    void add(std::string_view text, bool secret) {
        if (count++ == 0 && written) reportFailure(text, secret);
    }
    void finish() const {
        if (count < 2 || !written || !Debugger::isShown(Debugger::ERROR)) return;
        Debugger::println("XMLTree.parseEntities failed to parse " + std::to_string(count - 1) +
                              " more texts of this document",
                          Debugger::ERROR);
    }

  private:
    const bool written;
    size_t count = 0;
};

bool isSecretName(std::string_view name) {
    return name == "password" || name == "serial";
}

}  // namespace

// ---- construction ----

XMLTree::XMLTree(std::string_view text) {
    parseText(text, true);
}

XMLTree::XMLTree(std::string_view text, Diagnostics diagnostics) {
    parseText(text, diagnostics == Diagnostics::WRITTEN);
}

XMLTree::XMLTree(const std::optional<std::string>& text) {
    if (text) parseText(*text, true);
}

XMLTree::XMLTree(const XMLTree& other)
    : root(other.root ? std::make_shared<XMLNode>(*other.root) : std::make_shared<XMLNode>()) {}

XMLTree& XMLTree::operator=(const XMLTree& other) {
    if (this != &other)
        root = other.root ? std::make_shared<XMLNode>(*other.root) : std::make_shared<XMLNode>();
    return *this;
}

XMLTree::XMLTree(const XMLNodePtr& node) : root(node ? std::make_shared<XMLNode>(*node) : nullptr) {}

// ---- entities ----

std::string XMLTree::addEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    appendEntities(out, text);
    return out;
}

void XMLTree::appendEntities(std::string& out, std::string_view text) {
    const size_t n = text.size();
    const char* s = text.data();
    size_t i = 0;
    while (i < n) {
        const size_t runStart = i;
        while (i < n && !kEscaped[static_cast<unsigned char>(s[i])]) ++i;
        out.append(s + runStart, i - runStart);
        if (i == n) break;
        switch (s[i]) {
            case '"':
                out += "&quot;";
                ++i;
                break;
            case '&':
                out += "&amp;";
                ++i;
                break;
            case '<':
                out += "&lt;";
                ++i;
                break;
            case '>':
                out += "&gt;";
                ++i;
                break;
            case '=':
                out += "&equal;";
                ++i;
                break;
            default: {
                // Above 127: one reference per UTF-16 unit.
                const char32_t cp = CodeUnits::next(text, i);
                if (cp >= 0x10000) {
                    appendReference(out, 0xD800 + ((cp - 0x10000) >> 10));
                    appendReference(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    appendReference(out, cp);
                }
            }
        }
    }
}

std::optional<std::string> XMLTree::parseEntities(std::string_view text) {
    return parseEntities(text, Diagnostics::WRITTEN);
}

std::optional<std::string> XMLTree::parseEntities(std::string_view text, Diagnostics diagnostics) {
    std::string out;
    if (std::memchr(text.data(), '&', text.size()) == nullptr) return std::string(text);
    out.reserve(text.size());
    if (!decodeEntities(text, out)) {
        if (diagnostics == Diagnostics::WRITTEN) reportFailure(text);
        return std::nullopt;
    }
    return out;
}

// ---- parser ----

void XMLTree::parseText(std::string_view text, bool diagnostics) {
    // The elements and their attribute lists come from one arena per document.
    const XMLArena::Scope arena(text.size());
    Failures failures(diagnostics);
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin;
    int32_t state = PRE_TAG;
    XMLNodePtr first;
    XMLNode* current = nullptr;
    // Names are taken straight from the text unless a line feed inside them forces a copy into a buffer.
    std::string elementBuffer;
    std::string attributeBuffer;
    std::string_view elementName;
    std::string_view attributeName;
    const char* valueStart = nullptr;
    const char* valueEnd = nullptr;
    bool valueHasAmpersand = false;

    // The attributes of the open start tag, kept as pieces of the text until the tag ends, so the element's
    // list is allocated once at its final size. A name copied into attributeBuffer cannot wait (the buffer is
    // reused): it flushes the pieces before it and is added at once.
    struct Piece {
        std::string_view name;
        std::string_view value;
        bool ampersand;
    };
    std::vector<Piece> pieces;

    // Reads a name whose first byte is at 'from' up to a stop byte, skipping line feeds; returns the stop.
    auto readName = [end](const char* from, std::string& buffer, std::string_view& name, auto scan) {
        const char* p = scan(from + 1, end);
        if (p == end || *p != '\n') {
            name = std::string_view(from, static_cast<size_t>(p - from));
            return p;
        }
        buffer.assign(from, static_cast<size_t>(p - from));
        for (;;) {
            const char* runStart = ++p;  // past the line feed
            p = scan(p, end);
            buffer.append(runStart, static_cast<size_t>(p - runStart));
            if (p == end || *p != '\n') break;
        }
        name = buffer;
        return p;
    };
    auto createElement = [&] {
        auto node = std::allocate_shared<XMLNode>(XMLArena::Allocator<XMLNode>());
        node->name.emplace(elementName);
        XMLNode* raw = node.get();
        if (current == nullptr)
            first = std::move(node);
        else
            current->appendNew(std::move(node));
        current = raw;
    };
    auto addAttribute = [&](std::string_view name, std::string_view value, bool ampersand) {
        if (!ampersand) {
            current->attributes.emplace_back(XMLAttribute::Raw{}, name, value);
            return;
        }
        std::optional<std::string> decodedValue(std::in_place);
        decodedValue->reserve(value.size());
        if (!decodeEntities(value, *decodedValue)) {
            failures.add(value, isSecretName(name));
            decodedValue.reset();
        }
        current->attributes.emplace_back(XMLAttribute::Raw{}, name, std::move(decodedValue));
    };
    auto flushAttributes = [&] {
        if (pieces.empty()) return;
        current->attributes.reserve(current->attributes.size() + pieces.size());
        for (const Piece& piece : pieces) addAttribute(piece.name, piece.value, piece.ampersand);
        pieces.clear();
    };
    auto setText = [&](const char* from, const char* to, bool hasAmpersand) {
        const std::string_view text(from, static_cast<size_t>(to - from));
        std::string& data = current->data.emplace();
        if (!hasAmpersand) {
            data.assign(text);
            return;
        }
        data.reserve(text.size());
        if (!decodeEntities(text, data)) {
            failures.add(text, false);
            current->data.reset();
        }
    };

    while (at < end) {
        const char c = *at;
        if (c == '\n' && state != ELEM_DATA && state != ATTR_VALUE) {
            ++at;
            continue;
        }
        switch (state) {
            case PRE_TAG:
            case TAG_CLOSE: {
                const char* lt = find<'<'>(at, end);
                if (lt == nullptr) {
                    at = end;
                } else {
                    at = lt + 1;
                    state = TAG_OPEN;
                }
                break;
            }
            case TAG_OPEN:
                if (c == '/') {
                    // End tag: its name is not read; it closes the current element.
                    const char* gt = find<'>'>(at + 1, end);
                    if (gt == nullptr) {
                        at = end;
                        break;
                    }
                    at = gt + 1;
                    if (current != nullptr && current->parent != nullptr) {
                        current = current->parent;
                        state = TAG_CLOSE;
                    } else {
                        state = END_OF_DATA;
                        at = end;
                    }
                } else {
                    at = readName(at, elementBuffer, elementName, findAny<' ', '/', '>', '\n'>);
                    state = TAG_NAME;
                    if (at < end) {
                        // The name ended at a blank, "/" or ">": the element is created right away.
                        const char stop = *at++;
                        createElement();
                        state = stop == ' ' ? TAG_SPACE : stop == '/' ? TAG_SLASH : ELEM_DATA;
                    }
                }
                break;
            case TAG_NAME:
                // A name run has ended at a blank, "/" or ">".
                ++at;
                createElement();
                state = c == ' ' ? TAG_SPACE : c == '/' ? TAG_SLASH : ELEM_DATA;
                break;
            case TAG_SPACE: {
                // The common attribute, name="value" followed by a blank, is read here in one go; anything
                // else (a line feed inside it, no quote right after "=", a cut text) goes through the
                // states one at a time.
                const char* p = at;
                for (;;) {
                    if (p == end) {
                        at = end;
                        break;
                    }
                    const char b = *p;
                    if (b == ' ' || b == '\n') {
                        ++p;
                        continue;
                    }
                    if (b == '/') {
                        at = p + 1;
                        state = TAG_SLASH;
                        break;
                    }
                    const char* equal = findAny<'=', '\n'>(p + 1, end);
                    if (equal != end && *equal == '=' && end - equal > 2 && equal[1] == '"' &&
                        equal[2] != '\n') {
                        bool ampersand = false;
                        const char* quote = findNotingAmpersand<'"'>(equal + 2, end, ampersand);
                        if (quote != nullptr) {
                            attributeName = std::string_view(p, static_cast<size_t>(equal - p));
                            valueStart = equal + 2;
                            valueEnd = quote;
                            valueHasAmpersand = ampersand;
                            if (quote + 1 < end && quote[1] == ' ') {
                                pieces.push_back(
                                    {attributeName,
                                     std::string_view(valueStart, static_cast<size_t>(valueEnd - valueStart)),
                                     ampersand});
                                p = quote + 2;
                                continue;
                            }
                            at = quote + 1;
                            state = ATTR_2ND_QUOTE;
                            break;
                        }
                    }
                    at = readName(p, attributeBuffer, attributeName, findAny<'=', '\n'>);
                    state = ATTR_NAME;
                    break;
                }
                break;
            }
            case ATTR_NAME:
                // The run has ended at "=".
                ++at;
                state = ATTR_EQUAL;
                break;
            case ATTR_EQUAL: {
                const char* quote = find<'"'>(at, end);
                at = quote == nullptr ? end : quote + 1;
                if (quote != nullptr) state = ATTR_1ST_QUOTE;
                break;
            }
            case ATTR_1ST_QUOTE:
                if (c == '"') {
                    valueStart = valueEnd = at;
                    valueHasAmpersand = false;
                    ++at;
                    state = ATTR_2ND_QUOTE;
                    break;
                }
                valueStart = at;
                state = ATTR_VALUE;
                [[fallthrough]];
            case ATTR_VALUE: {
                const char* quote = findNotingAmpersand<'"'>(at, end, valueHasAmpersand);
                if (quote == nullptr) {
                    at = end;
                } else {
                    valueEnd = quote;
                    at = quote + 1;
                    state = ATTR_2ND_QUOTE;
                }
                break;
            }
            case ATTR_2ND_QUOTE: {
                const std::string_view value(valueStart, static_cast<size_t>(valueEnd - valueStart));
                if (attributeName.data() == attributeBuffer.data()) {
                    flushAttributes();
                    addAttribute(attributeName, value, valueHasAmpersand);
                } else {
                    pieces.push_back({attributeName, value, valueHasAmpersand});
                }
                ++at;
                if (c == ' ') {
                    state = TAG_SPACE;
                } else if (c == '/') {
                    state = TAG_SLASH;
                } else if (c == '>') {
                    flushAttributes();
                    state = ELEM_DATA;
                } else {
                    flushAttributes();
                    state = PARSE_ERROR;
                    at = end;
                }
                break;
            }
            case TAG_SLASH:
                flushAttributes();
                ++at;
                if (current->parent != nullptr) {
                    current = current->parent;
                    state = TAG_CLOSE;
                } else {
                    state = END_OF_DATA;
                    at = end;
                }
                break;
            case ELEM_DATA: {
                bool hasAmpersand = false;
                const char* lt = findNotingAmpersand<'<'>(at, end, hasAmpersand);
                if (lt == nullptr) {
                    at = end;
                    break;
                }
                // Only a text directly followed by an end tag is kept.
                if (lt + 1 < end && lt[1] == '/') setText(at, lt, hasAmpersand);
                at = lt + 1;
                state = TAG_OPEN;
                break;
            }
            default:
                at = end;
                break;
        }
    }
    // A text cut inside a start tag keeps the attributes read so far.
    flushAttributes();
    failures.finish();
    root = state == PARSE_ERROR ? nullptr : std::move(first);
}

// ---- writer ----

std::string XMLTree::toString() const {
    std::string out;
    write(out);
    return out;
}

void XMLTree::write(std::string& out) const {
    if (!root) return;
    struct Frame {
        const XMLNode* node;
        const XMLNode* ringFirst;
    };
    std::vector<Frame> open;
    const XMLNode* ringFirst = root.get();
    const XMLNode* node = ringFirst;
    int32_t depth = 0;
    for (;;) {
        node->appendLine(out, depth);
        out += '\n';
        if (node->child != nullptr) {
            open.push_back({node, ringFirst});
            ringFirst = node->child;
            node = node->child;
            ++depth;
            continue;
        }
        for (;;) {
            if (node->next != ringFirst) {
                node = node->next;
                break;
            }
            if (open.empty()) return;
            const Frame frame = open.back();
            open.pop_back();
            --depth;
            out.append(static_cast<size_t>(std::min(depth, XMLNode::MAX_INDENT_DEPTH)) * 2, ' ');
            out += "</";
            out += frame.node->name ? std::string_view(*frame.node->name) : std::string_view("null");
            out += ">\n";
            node = frame.node;
            ringFirst = frame.ringFirst;
        }
    }
}

// ---- document order ----

namespace {

XMLNodePtr shareNode(const XMLNode* node) {
    return std::const_pointer_cast<XMLNode>(node->weak_from_this().lock());
}

}  // namespace

// The walk covers the start's whole sibling ring, each node with its descendants (pre-order). visit may
// reorder the node's children: the walk reads the first child after the visit.
template <class Visit>
void XMLTree::walk(XMLNode* start, Visit&& visit) {
    if (start == nullptr) return;
    std::vector<std::pair<XMLNode*, XMLNode*>> pending;
    XMLNode* node = start;
    XMLNode* ringFirst = start;
    for (;;) {
        if (visit(node)) return;
        const bool last = node->next == ringFirst;
        if (node->child != nullptr) {
            if (!last) pending.emplace_back(node->next, ringFirst);
            ringFirst = node->child;
            node = ringFirst;
            continue;
        }
        if (!last) {
            node = node->next;
            continue;
        }
        if (pending.empty()) return;
        std::tie(node, ringFirst) = pending.back();
        pending.pop_back();
    }
}

XMLNodePtr XMLTree::findNode(std::string_view name) const {
    XMLNodePtr found;
    walk(root.get(), [&](XMLNode* n) {
        if (n->getName() && *n->getName() == name) found = shareNode(n);
        return found != nullptr;
    });
    return found;
}

XMLNodePtr XMLTree::findNodeByAttribute(std::string_view name, std::string_view value) const {
    return findNodeByAttribute(root, name, value);
}

XMLNodePtr XMLTree::findNodeByAttribute(const XMLNodePtr& start, std::string_view name,
                                        std::string_view value) {
    XMLNodePtr found;
    walk(start.get(), [&](XMLNode* n) {
        const std::string* v = n->getAttributeValue(name);
        if (v != nullptr && *v == value) found = shareNode(n);
        return found != nullptr;
    });
    return found;
}

std::vector<XMLNodePtr> XMLTree::listNodesByName(std::string_view name) const {
    return listNodesByName(root, name);
}

std::vector<XMLNodePtr> XMLTree::listNodesByName(const XMLNodePtr& start, std::string_view name) {
    std::vector<XMLNodePtr> list;
    walk(start.get(), [&](XMLNode* n) {
        if (n->getName() && *n->getName() == name) list.push_back(shareNode(n));
        return false;
    });
    return list;
}

std::vector<XMLNodePtr> XMLTree::listNodesByAttribute(std::string_view name, std::string_view value) const {
    return listNodesByAttribute(root, name, value);
}

std::vector<XMLNodePtr> XMLTree::listNodesByAttribute(const XMLNodePtr& start, std::string_view name,
                                                      std::string_view value) {
    std::vector<XMLNodePtr> list;
    walk(start.get(), [&](XMLNode* n) {
        const std::string* v = n->getAttributeValue(name);
        if (v != nullptr && *v == value) list.push_back(shareNode(n));
        return false;
    });
    return list;
}

void XMLTree::sortChildrenByAttribute(std::string_view name, bool descending) {
    sortChildrenByAttribute(root, name, descending);
}

void XMLTree::sortChildrenByAttribute(const XMLNodePtr& start, std::string_view name, bool descending) {
    walk(start.get(), [&](XMLNode* n) {
        if (n->countChildren() > 0) n->sortChildrenByAttribute(name, descending);
        return false;
    });
}

void XMLTree::sortChildrenByNameAndAttribute(std::string_view name, bool descending) {
    sortChildrenByNameAndAttribute(root, name, descending);
}

void XMLTree::sortChildrenByNameAndAttribute(const XMLNodePtr& start, std::string_view name,
                                             bool descending) {
    walk(start.get(), [&](XMLNode* n) {
        if (n->countChildren() > 0) n->sortChildrenByNameAndAttribute(name, descending);
        return false;
    });
}

std::vector<XMLNodePtr> XMLTree::toVector() const {
    std::vector<XMLNodePtr> list;
    walk(root.get(), [&](XMLNode* n) {
        list.push_back(shareNode(n));
        return false;
    });
    return list;
}

}  // namespace kavro::xml
