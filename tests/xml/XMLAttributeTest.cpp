/*
 * Checks the text an attribute gives for strings, booleans, numbers and comma lists. The member
 * toString escapes its value and writes no leading space, while the static overloads write the
 * value raw after a space; both give an empty string when the value is absent.
 */
#include "kavro/xml/XMLAttribute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using kavro::xml::XMLAttribute;

TEST(XMLAttributeTest, OwnTextEscapesTheValue) {
    EXPECT_EQ(XMLAttribute("k", "a<b").toString(), "k=\"a&lt;b\"");
    EXPECT_EQ(XMLAttribute("k", std::nullopt).toString(), "");
    XMLAttribute copy(XMLAttribute("n", std::nullopt));
    EXPECT_FALSE(copy.getValue());
}

TEST(XMLAttributeTest, StaticFormattersNeverEscape) {
    EXPECT_EQ(XMLAttribute::toString("k", "a<b"), " k=\"a<b\"");
    EXPECT_EQ(XMLAttribute::toString(std::nullopt, "v"), "");
    EXPECT_EQ(XMLAttribute::toString("k", std::optional<std::string>()), "");
    EXPECT_EQ(XMLAttribute::toString("k", true), " k=\"true\"");
    EXPECT_EQ(XMLAttribute::toString("k", false), " k=\"false\"");
    EXPECT_EQ(XMLAttribute::toString(std::nullopt, true), "");
    EXPECT_EQ(XMLAttribute::toString("k", -12), " k=\"-12\"");
    EXPECT_EQ(XMLAttribute::toString("k", 0.5), " k=\"0.5\"");
    EXPECT_EQ(XMLAttribute::toString(std::nullopt, 1.5), "");
}

// Plain notation runs from 0.001 up to, but not including, ten million: 9999999.0 stays plain,
// 1.0e7 becomes 1.0E7 and 1.0e-4 becomes 1.0E-4. The smallest denormal reads 5.0E-324 because the
// one digit 5 already identifies that double.
TEST(XMLAttributeTest, DoubleText) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.0, "0.0"},
                 {0.5, "0.5"},
                 {100.0, "100.0"},
                 {0.001, "0.001"},
                 {9999999.0, "9999999.0"},
                 {1.0e7, "1.0E7"},
                 {1.0e-4, "1.0E-4"},
                 {1.23456789e8, "1.23456789E8"},
                 {-1.5, "-1.5"},
                 {0.1 + 0.2, "0.30000000000000004"},
                 {123.456, "123.456"},
                 {4.9e-324, "5.0E-324"},
                 {1.7976931348623157e308, "1.7976931348623157E308"},
                 {-0.0, "-0.0"},
                 {NAN, "NaN"},
                 {-INFINITY, "-Infinity"}};
    for (const auto& c : cases) EXPECT_EQ(XMLAttribute::formatDouble(c.value), c.text) << c.text;
}

// Trailing empty pieces are dropped, leading and inner ones are kept: "a,,b,," gives a, an empty
// piece and b, while "," gives no pieces.
TEST(XMLAttributeTest, ListTexts) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V pieces;
    } cases[] = {{"a,,b,,", {"a", "", "b"}}, {",", {}}, {"", {}}, {",a", {"", "a"}}, {"a", {"a"}}};
    for (const auto& c : cases)
        EXPECT_EQ(XMLAttribute::stringToVector(std::string_view(c.text)), c.pieces) << c.text;
    EXPECT_EQ(XMLAttribute::stringToVector(std::optional<std::string>()), V{});
    EXPECT_EQ(XMLAttribute::vectorToString({"a", "", "b"}), "a,,b");
    EXPECT_EQ(XMLAttribute::vectorToString({}), "");
}
