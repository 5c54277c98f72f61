/*
 * Builds the XML text of the client messages the system tests send, and the password values that
 * go into them. The message functions pass their attributes and optional body to compose, which
 * returns plain text; framing it for the wire is left to WireFraming. Logging in has an order: the
 * session id from the sesinit reply and the password digest go into loginProof, and its result
 * goes into seslogin. No state is kept between calls.
 */
#include "GameMessages.h"

#include "WireFraming.h"
#include "kavro/util/SecureHash.h"

namespace systest {

std::string GameMessages::compose(std::string_view id, const Attributes& attributes,
                                  const std::optional<std::string>& body) {
    // The id and the attribute values are escaped, but attribute names are written as given, so a
    // name must already be valid XML.
    std::string text = "<msg id=\"" + WireFraming::escape(id) + "\"";
    for (const auto& [name, value] : attributes) {
        text += ' ';
        text += name;
        text += "=\"";
        text += WireFraming::escape(value);
        text += '"';
    }
    // The body goes in unescaped and unchecked, which lets a test send broken XML such as 100,000
    // unclosed "<a>" tags. An empty body still gives "></msg>"; only a missing one gives "/>".
    if (body) {
        text += '>';
        text += *body;
        text += "</msg>";
    } else {
        text += "/>";
    }
    return text;
}

std::string GameMessages::passwordDigest(std::string_view password) {
    // A failed hash comes back as an empty string, with no other sign to the caller.
    return kavro::util::SecureHash::createHash(std::string(password)).value_or("");
}

// Takes the digest, not the password itself. As the session id is hashed in, a proof belongs to
// one session.
std::string GameMessages::loginProof(std::string_view passwordDigest, std::string_view sessionId) {
    return kavro::util::SecureHash::createHash(std::string(passwordDigest), std::string(sessionId))
        .value_or("");
}

std::string GameMessages::sesinit() {
    return compose("sesinit", {});
}

std::string GameMessages::usercreate(std::string_view username, std::string_view passwordDigest,
                                     std::string_view version) {
    return compose("usercreate", {{"username", std::string(username)},
                                  {"password", std::string(passwordDigest)},
                                  {"version", std::string(version)}});
}

std::string GameMessages::seslogin(std::string_view username, std::string_view proof,
                                   std::string_view version) {
    return compose("seslogin", {{"username", std::string(username)},
                                {"password", std::string(proof)},
                                {"version", std::string(version)}});
}

std::string GameMessages::heroload() {
    return compose("heroload", {});
}

std::string GameMessages::herocreate(std::string_view heroDocument) {
    return compose("herocreate", {}, std::string(heroDocument));
}

std::string GameMessages::herosave(std::string_view heroDocument, bool ignoreAck) {
    Attributes attributes;
    // When false, the attribute is left out, not sent as "false".
    if (ignoreAck) attributes.emplace_back("ignoreack", "true");
    return compose("herosave", attributes, std::string(heroDocument));
}

std::string GameMessages::confdatasave(std::string_view scoreName, int value, bool female, bool level20,
                                       std::string_view confDocument) {
    return compose("confdatasave",
                   {{"name", std::string(scoreName)},
                    {"value", std::to_string(value)},
                    {"female", female ? "true" : "false"},
                    {"level20", level20 ? "true" : "false"}},
                   std::string(confDocument));
}

std::string GameMessages::confdataload() {
    return compose("confdataload", {});
}
std::string GameMessages::highscorelist() {
    return compose("highscorelist", {});
}

std::string GameMessages::broadcast(std::string_view message, int level, std::string_view language) {
    return compose("broadcast", {{"message", std::string(message)},
                                 {"level", std::to_string(level)},
                                 {"language", std::string(language)}});
}

std::string GameMessages::ping() {
    return compose("ping", {});
}
std::string GameMessages::seslogout() {
    return compose("seslogout", {});
}

}  // namespace systest
