/*
 * Builds, shuffles and converts integer arrays. The stringToArray overloads for optional, string
 * and C-string input funnel into the string_view one, which splits the whole text before it parses
 * the parts. An absent result stands for no array, so callers must test it before they
 * dereference, whereas a part that is no number becomes a marker value inside the result.
 * Shuffling takes its numbers from Random.
 */
#include "kavro/util/ArrayUtils.h"

#include <limits>

#include "kavro/util/Decimal.h"
#include "kavro/util/Random.h"

namespace kavro::util {

namespace {

// Marks a part that did not parse; the text -2147483648 yields the same value, so the two cannot
// be told apart in the result.
constexpr int32_t NOT_A_NUMBER = std::numeric_limits<int32_t>::min();

int32_t parsePart(std::string_view part) {
    return Decimal::parseInt(part).value_or(NOT_A_NUMBER);
}

}  // namespace

std::optional<std::vector<int32_t>> ArrayUtils::getSequentialArray(int32_t n) {
    if (n <= 0) return std::nullopt;
    std::vector<int32_t> array(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) array[static_cast<size_t>(i)] = i;
    return array;
}

std::optional<std::vector<int32_t>> ArrayUtils::getRandomizedArray(int32_t n) {
    auto array = getSequentialArray(n);
    if (array) randomize(&*array);
    return array;
}

void ArrayUtils::randomize(std::vector<int32_t>* array) {
    if (array == nullptr || array->size() < 2) return;
    const size_t length = array->size();
    for (size_t i = 0; i < length; ++i) {
        // Picks j from i onward, leaving the earlier places settled: with length 4, i = 1 and
        // random 0.5, 0.5 x 3 + 1 = 2.5 gives j = 2.
        size_t j = static_cast<size_t>(Random::nextDouble() * static_cast<double>(length - i) +
                                       static_cast<double>(i));
        // The floating-point sum can round up to length when the random number is just below 1.
        if (j >= length) j = length - 1;
        std::swap((*array)[i], (*array)[j]);
    }
}

std::optional<std::string> ArrayUtils::arrayToString(const std::vector<int32_t>* array, char separator) {
    if (array == nullptr || array->empty()) return std::nullopt;
    std::string text;
    for (size_t i = 0; i < array->size(); ++i) {
        if (i > 0) text += separator;
        text += std::to_string((*array)[i]);
    }
    return text;
}

std::optional<std::vector<int32_t>> ArrayUtils::stringToArray(const std::optional<std::string>& text,
                                                              char separator) {
    if (!text) return std::nullopt;
    return stringToArray(std::string_view(*text), separator);
}

std::optional<std::vector<int32_t>> ArrayUtils::stringToArray(const std::string& text, char separator) {
    return stringToArray(std::string_view(text), separator);
}

std::optional<std::vector<int32_t>> ArrayUtils::stringToArray(const char* text, char separator) {
    if (text == nullptr) return std::nullopt;
    return stringToArray(std::string_view(text), separator);
}

std::optional<std::vector<int32_t>> ArrayUtils::stringToArray(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t found = text.find(separator, start);
        if (found == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, found - start));
        start = found + 1;
    }
    // An empty text is one empty part; otherwise trailing empty parts are dropped.
    if (!text.empty()) {
        while (!parts.empty() && parts.back().empty()) parts.pop_back();
    }
    // A text such as ",," ends up here without parts, while "1,,3," keeps its inner empty part and
    // gives 1, -2147483648, 3.
    if (parts.empty()) return std::nullopt;
    std::vector<int32_t> values;
    values.reserve(parts.size());
    for (auto part : parts) values.push_back(parsePart(part));
    return values;
}

}  // namespace kavro::util
