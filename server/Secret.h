// Secret: a clear-text secret such as a password. Its bytes are wiped when it is cleared, replaced, moved
// from or destroyed, so a moved or dropped copy leaves nothing behind in memory. A copy is a second secret
// that wipes itself in turn.
//
// Used by one thread at a time.
#pragma once

#include <openssl/crypto.h>

#include <optional>
#include <string>
#include <string_view>

class Secret {
  public:
    Secret() = default;
    Secret(std::nullopt_t) {}
    Secret(const char* text) : value(text ? std::optional<std::string>(text) : std::nullopt) {}
    Secret(const std::string& text) : value(text) {}
    Secret(const std::optional<std::string>& text) : value(text) {}
    Secret(const Secret& other) : value(other.value) {}
    // A copy, then the source wiped: a move of the string itself would leave short texts in the source.
    Secret(Secret&& other) : value(other.value) { other.wipe(); }
    Secret& operator=(const Secret& other) {
        if (this != &other) {
            wipe();
            value = other.value;
        }
        return *this;
    }
    Secret& operator=(Secret&& other) {
        if (this != &other) {
            wipe();
            value = other.value;
            other.wipe();
        }
        return *this;
    }
    ~Secret() { wipe(); }

    // Overwrites the text and makes the secret absent.
    void wipe() {
        if (!value) return;
        OPENSSL_cleanse(value->data(), value->size());
        value.reset();
    }

    const std::optional<std::string>& get() const { return value; }
    bool hasValue() const { return value.has_value(); }

  private:
    std::optional<std::string> value;
};
