// ArrayUtils: static helpers for integer arrays: sequences, shuffles and conversion to and from text with a
// separator character.
//
// No state besides the random source (Random); any thread may call every operation. Results are new arrays
// owned by the caller; randomize and randomizeObjects change the given array in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::util {

class ArrayUtils {
  public:
    ArrayUtils() = delete;

    // [0, 1, ..., n - 1]; none when n <= 0.
    static std::optional<std::vector<int32_t>> getSequentialArray(int32_t n);
    // The sequential array shuffled with randomize; none when n <= 0.
    static std::optional<std::vector<int32_t>> getRandomizedArray(int32_t n);
    // For i from 0 to L - 1: exchange a[i] with a[j], j = truncate(random x (L - i) + i). Arrays that are
    // null or shorter than 2 stay as they are.
    static void randomize(std::vector<int32_t>* array);
    // Reorders the list by a permutation from getRandomizedArray.
    template <class T>
    static void randomizeObjects(std::vector<T>* list);

    // The decimal values joined by the separator; none for null or an empty array.
    static std::optional<std::string> arrayToString(const std::vector<int32_t>* array, char separator);
    // The parts between separators (the separator taken literally), each read as a decimal 32-bit integer
    // (optional sign, digits only); a part that is not one reads as -2147483648. Empty parts at the end are
    // dropped; none for none or a text of separators only.
    static std::optional<std::vector<int32_t>> stringToArray(const std::optional<std::string>& text,
                                                             char separator);
    static std::optional<std::vector<int32_t>> stringToArray(std::string_view text, char separator);
    static std::optional<std::vector<int32_t>> stringToArray(const std::string& text, char separator);
    static std::optional<std::vector<int32_t>> stringToArray(const char* text, char separator);
};

template <class T>
void ArrayUtils::randomizeObjects(std::vector<T>* list) {
    if (list == nullptr || list->empty()) return;
    const auto order = getRandomizedArray(static_cast<int32_t>(list->size()));
    std::vector<T> reordered;
    reordered.reserve(list->size());
    for (int32_t index : *order) reordered.push_back(std::move((*list)[static_cast<size_t>(index)]));
    *list = std::move(reordered);
}

}  // namespace kavro::util
