// GameMessages: composes the texts of the messages a game client sends, each a "msg" element whose
// attribute values are escaped once with the entity rules (the framing escapes the whole text once more),
// and the two digests of the login: the password digest and the login proof over the session id.
//
// Static only and stateless; any thread may call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace systest {

class GameMessages {
  public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    // The version text every message of ours claims; the lowest the server accepts.
    static constexpr std::string_view VERSION = "Version 1.06 (140112)";

    // "<msg id=... a=v ...>" with the body, or self-closing without one; values are escaped here.
    static std::string compose(std::string_view id, const Attributes& attributes,
                               const std::optional<std::string>& body = std::nullopt);

    static std::string passwordDigest(std::string_view password);
    static std::string loginProof(std::string_view passwordDigest, std::string_view sessionId);

    static std::string sesinit();
    static std::string usercreate(std::string_view username, std::string_view passwordDigest,
                                  std::string_view version = VERSION);
    static std::string seslogin(std::string_view username, std::string_view proof,
                                std::string_view version = VERSION);
    static std::string heroload();
    static std::string herocreate(std::string_view heroDocument);
    static std::string herosave(std::string_view heroDocument, bool ignoreAck = false);
    static std::string confdatasave(std::string_view scoreName, int value, bool female, bool level20,
                                    std::string_view confDocument);
    static std::string confdataload();
    static std::string highscorelist();
    static std::string broadcast(std::string_view message, int level, std::string_view language = "en");
    static std::string ping();
    static std::string seslogout();

    GameMessages() = delete;
};

}  // namespace systest
