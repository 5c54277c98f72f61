/*
 * Takes a message text apart in one pass from left to right: parse reads attributes until the
 * start tag ends, then treats what remains as body plus end tag. A syntax error makes the whole
 * result absent, so callers never see a half-filled message. get searches the attributes in the
 * order they were read.
 */
#include "WireMessage.h"

#include "WireFraming.h"

namespace systest {

std::optional<WireMessage> WireMessage::parse(std::string_view text) {
    if (text.rfind("<msg", 0) != 0) return std::nullopt;
    WireMessage message;
    message.text = std::string(text);
    // Starts just behind the four characters of "<msg".
    size_t i = 4;
    while (true) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) return std::nullopt;
        if (text.compare(i, 2, "/>") == 0) return message;
        if (text[i] == '>') break;
        const size_t equal = text.find('=', i);
        if (equal == std::string_view::npos || equal + 1 >= text.size() || text[equal + 1] != '"') {
            return std::nullopt;
        }
        // The next quote ends the value, since a quote inside a value has to be written as
        // "&quot;".
        const size_t close = text.find('"', equal + 2);
        if (close == std::string_view::npos) return std::nullopt;
        auto value = WireFraming::unescape(text.substr(equal + 2, close - equal - 2));
        if (!value) return std::nullopt;
        message.attributes.emplace_back(std::string(text.substr(i, equal - i)), std::move(*value));
        i = close + 1;
        // Attributes must be set apart, so a="1"b="2" is refused.
        if (i < text.size() && text[i] != ' ' && text[i] != '/' && text[i] != '>') return std::nullopt;
    }
    const std::string_view rest = text.substr(i + 1);
    const std::string_view endTag = "</msg>";
    // The end tag is matched at the very end of the text, so an earlier "</msg>" stays part of the
    // body.
    if (rest.size() < endTag.size() || rest.substr(rest.size() - endTag.size()) != endTag)
        return std::nullopt;
    message.body = std::string(rest.substr(0, rest.size() - endTag.size()));
    return message;
}

std::optional<std::string> WireMessage::get(std::string_view name) const {
    for (const auto& [key, value] : attributes) {
        if (key == name) return value;
    }
    return std::nullopt;
}

}  // namespace systest
