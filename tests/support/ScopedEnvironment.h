// ScopedEnvironment: environment variables set for one test. Each variable gets back its value from before
// the first change (or stays unset) when the object goes or restore() is called; a change of TZ also
// reaches the C library's time zone.
#pragma once

#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testenv {

class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() { restore(); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // Sets the variable; none unsets it.
    void set(const std::string& name, const std::optional<std::string>& value) {
        bool known = false;
        for (const auto& entry : saved) known = known || entry.first == name;
        if (!known) {
            const char* old = ::getenv(name.c_str());
            saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        }
        apply(name, value);
    }

    void restore() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) apply(it->first, it->second);
        saved.clear();
    }

  private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
        if (name == "TZ") ::tzset();
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace testenv
