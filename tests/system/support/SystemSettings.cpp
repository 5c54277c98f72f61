/*
 * Reads test settings from environment variables, with a built-in path or a default behind them;
 * isQuick and seed share the parsing in number.
 */
#include "SystemSettings.h"

#include <unistd.h>

#include <cstdlib>
#include <random>

#ifndef VORLHEIM_SERVER_PATH
#define VORLHEIM_SERVER_PATH ""
#endif

namespace systest {

std::string SystemSettings::serverPath() {
    if (const char* path = std::getenv("VORLHEIM_SERVER")) return path;
    const std::string built = VORLHEIM_SERVER_PATH;
    if (built.empty() || ::access(built.c_str(), X_OK) != 0) return "";
    return built;
}

bool SystemSettings::isQuick() {
    return number("VORLHEIM_SYSTEM_QUICK", 0) != 0;
}

int64_t SystemSettings::number(const char* name, int64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // The whole text must be a number: "12" gives 12, "12x" the fallback.
    return end && *end == '\0' ? value : fallback;
}

uint64_t SystemSettings::seed() {
    const int64_t given = number("VORLHEIM_SYSTEM_SEED", -1);
    // Any negative value counts as no seed given.
    if (given >= 0) return static_cast<uint64_t>(given);
    // Drawn once per process, so repeated calls agree.
    static const uint64_t drawn = std::random_device{}();
    return drawn;
}

}  // namespace systest
