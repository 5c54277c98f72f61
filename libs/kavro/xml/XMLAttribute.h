// XMLAttribute: one name/value pair of an element.
//
// A plain value type: an element keeps its attributes by value, in order of addition. The value may be
// absent (std::nullopt), which the parser stores when a value's entities cannot be decoded; absent and empty
// differ. The static formatters build one attribute's text for callers that compose element lines by hand;
// they never escape. Any thread may use an attribute that it alone holds; the statics keep no state.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::xml {

class XMLAttribute final {
  public:
    XMLAttribute(std::string name, std::optional<std::string> value)
        : name(std::move(name)), value(std::move(value)) {}
    XMLAttribute(const XMLAttribute& source) = default;
    XMLAttribute(XMLAttribute&& source) noexcept = default;
    XMLAttribute& operator=(const XMLAttribute& source) = default;
    XMLAttribute& operator=(XMLAttribute&& source) noexcept = default;

    // name="escaped value", without a leading blank; the empty text when the value is absent (such an
    // attribute is left out of an element's line).
    std::string toString() const;

    const std::string& getName() const { return name; }
    const std::optional<std::string>& getValue() const { return value; }
    void setName(std::string newName) { name = std::move(newName); }
    void setValue(std::optional<std::string> newValue) { value = std::move(newValue); }

    // ' name="value"' with the value unchanged; the empty text when the name or the value is absent.
    static std::string toString(const std::optional<std::string>& name,
                                const std::optional<std::string>& value);
    // ' name="true"' or ' name="false"'; the empty text when the name is absent.
    template <class Flag>
    requires std::same_as<Flag, bool>
    static std::string toString(const std::optional<std::string>& name, Flag value) {
        return name ? formatted(*name, value ? "true" : "false") : std::string();
    }
    // ' name="-12"'; the empty text when the name is absent.
    static std::string toString(const std::optional<std::string>& name, int32_t value);
    // ' name="0.5"' with the shortest text that reads back as the same double (see formatDouble).
    static std::string toString(const std::optional<std::string>& name, double value);

    // The texts joined by commas without blanks; the empty text for an empty list.
    static std::string vectorToString(const std::vector<std::string>& list);
    // The pieces between commas; empty pieces at the end are dropped, others kept. Empty for an empty text.
    static std::vector<std::string> stringToVector(std::string_view text);
    static std::vector<std::string> stringToVector(const std::optional<std::string>& text);

    // The shortest decimal text that reads back as the same double, with at least one digit after the point:
    // plain notation for magnitudes from 0.001 up to below 10000000 ("0.5", "100.0"), else "1.0E7" style;
    // zero is "0.0". Not-a-number is "NaN", the infinities "Infinity" and "-Infinity".
    static std::string formatDouble(double value);

  private:
    friend class XMLTree;
    struct Raw {};

  public:
    // Parser fast path: builds the strings in place. Only the parser can name Raw; the constructors are
    // public so that the attribute list can construct in place (emplace_back).
    XMLAttribute(Raw, std::string_view name, std::string_view value)
        : name(name), value(std::in_place, value) {}
    XMLAttribute(Raw, std::string_view name, std::optional<std::string>&& value)
        : name(name), value(std::move(value)) {}

  private:
    static std::string formatted(std::string_view name, std::string_view value);

    std::string name;
    std::optional<std::string> value;
};

}  // namespace kavro::xml
