// WireFraming: the game protocol's wire form of one message, written independently of the server's own
// network layer so that tests and the load program check the server against a second implementation.
//
// A message text is escaped once more as a whole (the XML entity rules: quote, "&", "<", ">", "=" and every
// UTF-16 unit above 127 as a decimal reference), then cut into chunks of at most 126 characters, each behind
// one header byte: 127 when another chunk follows, else the final chunk's length.
//
// Static only and stateless; any thread may call it. Texts are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace systest {

class WireFraming {
  public:
    // The text with the entity escaping applied (the result holds only codes 0 to 127).
    static std::string escape(std::string_view text);

    // The escaping undone: "&#N;" gives the unit N modulo 65536 (surrogate pairs join), the five named
    // references their characters, any other "&...;" piece is dropped. Absent when an "&" has no later ";" or
    // a numeric reference is not a 32-bit decimal number.
    static std::optional<std::string> unescape(std::string_view text);

    // The bytes that carry the message: escape, then chunk headers. The empty text gives no bytes.
    static std::string frame(std::string_view text);

    // Frames text that is already escaped (or deliberately is not), for hostile tests.
    static std::string frameEscaped(std::string_view escaped);

    WireFraming() = delete;
};

}  // namespace systest
