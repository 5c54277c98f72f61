/*
 * Checks a text in one pass from left to right and stops at the first fault. The scan position is
 * shared by the helpers, each of which moves it past what it has accepted, and a fault reports it
 * as the offset. Open elements are kept on an explicit stack of names, which decides whether the
 * scan is between top-level elements or inside content. The names are views into the checked text,
 * so nothing is copied.
 */
#include "StrictXml.h"

#include <vector>

namespace systest {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Names end at any of these characters and may otherwise hold anything, digits and punctuation
// included.
bool isNameChar(char c) {
    return !isBlank(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '&';
}

class Checker {
  public:
    Checker(std::string_view text, bool fragment) : text(text), fragment(fragment) {}

    std::optional<std::string> run() {
        // Names of the elements not yet closed, innermost last; an end tag must match the last
        // one.
        std::vector<std::string_view> open;
        int roots = 0;
        while (true) {
            // At top level only blanks may stand between elements, and this is the one place where
            // the text may end.
            if (open.empty()) {
                skipBlanks();
                if (at >= text.size()) break;
                if (text[at] != '<') return fault("text outside the root");
                // One root is allowed for a document, any number for a fragment.
                if (roots > 0 && !fragment) return fault("a second top-level element");
                ++roots;
            } else {
                // Element content: text up to the next tag.
                while (at < text.size() && text[at] != '<') {
                    if (text[at] == '&') {
                        if (auto error = entity()) return error;
                    } else {
                        ++at;
                    }
                }
                // This is how a file cut short shows up: the text is used up while at least one
                // element is still open.
                if (at >= text.size()) return fault("the document ends inside an element");
            }
            // at points to '<'.
            ++at;
            if (at < text.size() && text[at] == '/') {
                if (open.empty()) return fault("an end tag without a start tag");
                ++at;
                const std::string_view name = readName();
                if (name != open.back()) return fault("an end tag that does not match its start tag");
                // No blank is accepted between the name and the closing bracket of an end tag.
                if (at >= text.size() || text[at] != '>') return fault("an end tag without its '>'");
                ++at;
                open.pop_back();
                continue;
            }
            const std::string_view name = readName();
            if (name.empty()) return fault("an element without a name");
            bool selfClosing = false;
            while (true) {
                // Remembered to tell whether skipBlanks moved. In a="1"b="2" it does not move
                // before b, which is the fault reported below; a closing bracket or slash needs no
                // blank before it.
                const size_t before = at;
                skipBlanks();
                if (at >= text.size()) return fault("the document ends inside a tag");
                if (text[at] == '/') {
                    // The bounds test comes first, so a slash as the last character is a fault and
                    // not a read past the end.
                    if (at + 1 >= text.size() || text[at + 1] != '>')
                        return fault("a '/' not followed by '>'");
                    at += 2;
                    selfClosing = true;
                    break;
                }
                if (text[at] == '>') {
                    ++at;
                    break;
                }
                if (before == at) return fault("an attribute not separated by a blank");
                const std::string_view attribute = readName();
                if (attribute.empty()) return fault("an attribute without a name");
                if (at >= text.size() || text[at] != '=') return fault("an attribute without '='");
                ++at;
                if (at >= text.size() || text[at] != '"') return fault("an attribute value without quotes");
                ++at;
                // A '>' is accepted inside a value, a '<' is not. A missing closing quote is thus
                // usually noticed at the next tag instead of swallowing the rest of the text.
                while (at < text.size() && text[at] != '"') {
                    if (text[at] == '<') return fault("a '<' inside an attribute value");
                    if (text[at] == '&') {
                        if (auto error = entity()) return error;
                    } else {
                        ++at;
                    }
                }
                if (at >= text.size()) return fault("the document ends inside an attribute value");
                ++at;
            }
            // A self-closing element has no end tag to wait for, so it never goes on the stack.
            if (!selfClosing) open.push_back(name);
        }
        // Reached only with every element closed. An empty or blank text fails here as a document
        // but passes as a fragment.
        if (roots == 0 && !fragment) return fault("no root element");
        return std::nullopt;
    }

  private:
    void skipBlanks() {
        while (at < text.size() && isBlank(text[at])) ++at;
    }

    std::string_view readName() {
        const size_t start = at;
        while (at < text.size() && isNameChar(text[at])) ++at;
        return text.substr(start, at - start);
    }

    // Expects the position on the '&' and moves it behind the ';' only when the reference is
    // known, so a fault gives the offset of the '&'.
    std::optional<std::string> entity() {
        const size_t end = text.find(';', at);
        // The limit allows 13 characters with '&' and ';', enough for ten digits as in
        // "&#1234567890;". It also keeps a stray '&' from pairing with a distant semicolon.
        if (end == std::string_view::npos || end - at > 12) return fault("a broken entity reference");
        const std::string_view piece = text.substr(at, end - at + 1);
        bool known = piece == "&quot;" || piece == "&amp;" || piece == "&lt;" || piece == "&gt;" ||
                     piece == "&equal;" || piece == "&apos;";
        // The size test refuses "&#;", which has no digits. In "&#65;" the loop looks at '6' and
        // '5'; the hexadecimal "&#x41;" fails at the 'x'.
        if (!known && piece.size() > 3 && piece[1] == '#') {
            known = true;
            for (size_t i = 2; i + 1 < piece.size(); ++i) {
                if (piece[i] < '0' || piece[i] > '9') known = false;
            }
        }
        if (!known) return fault("an unknown entity reference");
        at = end + 1;
        return std::nullopt;
    }

    std::optional<std::string> fault(std::string_view what) const {
        return std::string(what) + " at offset " + std::to_string(at);
    }

    std::string_view text;
    bool fragment;
    size_t at = 0;
};

}  // namespace

std::optional<std::string> StrictXml::check(std::string_view text, bool fragment) {
    return Checker(text, fragment).run();
}

}  // namespace systest
