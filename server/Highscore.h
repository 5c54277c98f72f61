// Highscore: one entry of the highscore list (account identifier, shown name, value, female and level-20
// flags) and its one-line text form, the element "highscore" written self-closing.
//
// A plain value type holding its own copies of the texts; any thread may use an entry it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class Highscore {
  public:
    Highscore(std::optional<std::string> userid, std::optional<std::string> name, int32_t value, bool female,
              bool level20);
    Highscore(const Highscore& other) = default;
    Highscore& operator=(const Highscore& other) = default;

    const std::optional<std::string>& getUserID() const { return userid; }
    const std::optional<std::string>& getName() const { return name; }
    int32_t getValue() const { return value; }
    bool isFemale() const { return female; }
    bool isLevel20() const { return level20; }

    // <highscore userid=".." name=".." value="N" female="true|false" level20="true|false"/>, the texts
    // escaped so they read back unchanged; an absent text is written as the empty text.
    std::string toString() const;

  private:
    std::optional<std::string> userid;
    std::optional<std::string> name;
    int32_t value;
    bool female;
    bool level20;
};
