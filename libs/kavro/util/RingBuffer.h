// RingBuffer: fixed-capacity buffer that keeps the most recent objects, overwriting the oldest once full.
// Element 0 is the oldest.
//
// T is a nullable handle (a pointer, std::shared_ptr, std::optional, ...): a default-constructed T is the
// "none" returned for positions outside the buffer. The buffer owns its copies of the handles, not what
// they point to. One thread at a time; no lock.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kavro::util {

template <class T>
class RingBuffer {
  public:
    // A capacity below 1 is raised to 1, so every buffer can hold its newest element.
    explicit RingBuffer(int32_t capacity) : objects(static_cast<size_t>(std::max<int32_t>(capacity, 1))) {}

    int32_t getSize() const { return size; }
    int32_t getMaxSize() const { return static_cast<int32_t>(objects.size()); }

    void addObject(T object) {
        if (size < getMaxSize()) {
            objects[static_cast<size_t>(size)] = std::move(object);
            ++size;
        } else {
            objects[static_cast<size_t>(offset)] = std::move(object);
            offset = (offset + 1) % getMaxSize();
        }
    }

    // Element i counted from the oldest; none outside 0 to size - 1.
    T getObject(int32_t i) const {
        if (i < 0 || i >= size) return T{};
        return objects[slot(offset + i)];
    }

    // Element i counted from the newest; none outside 0 to size - 1.
    T getLastObject(int32_t i) const {
        if (i < 0 || i >= size) return T{};
        return objects[slot(size + offset - 1 - i)];
    }

    // Replaces the newest element; an empty buffer has none to replace and stays empty.
    void setLastObject(T object) {
        if (size == 0) return;
        objects[slot(size + offset - 1)] = std::move(object);
    }

    void removeAll() {
        std::fill(objects.begin(), objects.end(), T{});
        offset = 0;
        size = 0;
    }

    std::string toString() const {
        std::string text = "RingBuffer:\n";
        for (int32_t i = 0; i < size; ++i) text += "  " + elementText(getObject(i)) + "\n";
        return text;
    }

  private:
    size_t slot(int32_t position) const { return static_cast<size_t>(position % getMaxSize()); }

    // The text of an element: its toString() when it has one, the value itself for texts and numbers, and
    // "null" for none.
    template <class U>
    static std::string elementText(const U& element) {
        if constexpr (std::is_convertible_v<const U&, std::string>) {
            return std::string(element);
        } else if constexpr (std::is_arithmetic_v<U>) {
            return std::to_string(element);
        } else if constexpr (requires {
                                 element.has_value();
                                 *element;
                             }) {
            return element.has_value() ? elementText(*element) : "null";
        } else if constexpr (requires {
                                 element == nullptr;
                                 element->toString();
                             }) {
            return element == nullptr ? "null" : std::string(element->toString());
        } else if constexpr (requires { element.toString(); }) {
            return std::string(element.toString());
        } else {
            static_assert(sizeof(U) == 0, "RingBuffer elements need a text form");
        }
    }

    std::vector<T> objects;
    int32_t offset = 0;
    int32_t size = 0;
};

}  // namespace kavro::util
