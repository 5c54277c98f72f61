// WireMessage: one received message text taken apart: the attributes of its "msg" start tag (values with
// their entity escaping undone) and the body between the start and the end tag, unchanged.
//
// A plain value type; parse is static and stateless, so any thread may call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace systest {

class WireMessage {
  public:
    // Absent when the text is not a "msg" element with well-formed double-quoted attributes.
    static std::optional<WireMessage> parse(std::string_view text);

    // The first attribute of that name, or absent.
    std::optional<std::string> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
    std::string id() const { return get("id").value_or(""); }

    std::vector<std::pair<std::string, std::string>> attributes;
    std::optional<std::string> body;  // absent for a self-closing message
    std::string text;                 // the whole text as received
};

}  // namespace systest
