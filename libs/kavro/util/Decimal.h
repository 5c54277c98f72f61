// Decimal: the reader of decimal integers of documents, options, commands, character references and the tree
// panel's colours and cell widths. A decimal integer is an optional plus or minus sign followed by one or
// more ASCII digits and nothing else (no blanks), within the range of the type; anything else is none.
//
// Static only and stateless; any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kavro::util {

class Decimal {
  public:
    static std::optional<int32_t> parseInt(std::string_view text);
    static std::optional<int64_t> parseLong(std::string_view text);
    // Whether the text has the form of a decimal integer, whatever its size.
    static bool isInteger(std::string_view text);

    Decimal() = delete;
};

}  // namespace kavro::util
