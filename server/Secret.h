// Secret: a clear-text secret such as a password. Its bytes are wiped when it is cleared, replaced, moved
// from or destroyed, so a moved or dropped copy leaves nothing behind in memory. A copy is a second secret
// that wipes itself in turn.
//
// The text and its presence are kept apart (not as an optional text): every copy and move is then a plain
// copy of a text the secret owns, which the compiler can follow.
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
    Secret(const char* text) : present(text != nullptr) {
        if (text) value = text;
    }
    Secret(const std::string& text) : value(text), present(true) {}
    Secret(const std::optional<std::string>& text) : present(text.has_value()) {
        if (text) value = *text;
    }
    Secret(const Secret& other) : value(other.value), present(other.present) {}
    // A copy, then the source wiped: a move of the string itself would leave short texts in the source.
    Secret(Secret&& other) : value(other.value), present(other.present) { other.wipe(); }
    Secret& operator=(const Secret& other) {
        if (this != &other) assign(other);
        return *this;
    }
    Secret& operator=(Secret&& other) {
        if (this != &other) {
            assign(other);
            other.wipe();
        }
        return *this;
    }
    ~Secret() { wipe(); }

    // Overwrites the text and makes the secret absent.
    void wipe() {
        OPENSSL_cleanse(value.data(), value.size());
        value.clear();
        present = false;
    }

    // The text, or none when absent; valid until the secret changes.
    std::optional<std::string_view> get() const {
        if (!present) return std::nullopt;
        return std::string_view(value);
    }
    bool hasValue() const { return present; }

  private:
    void assign(const Secret& other) {
        wipe();
        value = other.value;
        present = other.present;
    }

    std::string value;
    bool present = false;
};
