// The pure helper behind the administrator commands: the parameter of a command.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Server.h"

namespace {

// Checks a table of command texts against the server's parser, where nullopt means no parameter
// was accepted.
TEST(SessionLogTest, CommandParameterIsTheSecondOfExactlyTwoPieces) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // Empty pieces count inside the text but not at its end: "/kick  x" makes three and fails,
    // "/kick x  " still makes two.
    const std::vector<Case> cases = {
        {"/kick x", "x"},         {"/kick x ", "x"},  {"/kick  x", std::nullopt}, {"/kick x y", std::nullopt},
        {"/kick ", std::nullopt}, {"/kick x  ", "x"}, {"/kick", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Server::filterNameFromMessage(c.text), c.expected) << c.text;
}

}  // namespace
