// StrictXml: a strict well-formedness check for the data files the server writes: elements with matching
// end tags, double-quoted attribute values, only the entity references the writer produces ("&quot;",
// "&amp;", "&lt;", "&gt;", "&equal;", "&apos;" and decimal "&#N;"), nothing but blanks outside the root.
// Stricter than the game's own parser, which accepts nearly any text: a file cut short or two writes mixed
// together fails here.
//
// Static only and stateless; any thread may call it. Nesting depth is handled without recursion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace systest {

class StrictXml {
  public:
    // Absent when the text is one well-formed element (a fragment of several top-level elements when
    // fragment is true, none included), else a short description of the first fault and its offset.
    static std::optional<std::string> check(std::string_view text, bool fragment = false);

    StrictXml() = delete;
};

}  // namespace systest
