// SystemSettings: what the system tests read from their build and environment: the server binary, the
// quick mode (VORLHEIM_SYSTEM_QUICK=1: a few seconds instead of about a minute per test) and the random
// seed (VORLHEIM_SYSTEM_SEED, else one drawn and printed so a run can be repeated).
//
// Static only; any thread may call it.
#pragma once

#include <cstdint>
#include <string>

namespace systest {

class SystemSettings {
  public:
    // The server executable, or empty when the build has none.
    static std::string serverPath();
    static bool isQuick();
    // An integer from the environment, or the fallback when unset or not a number.
    static int64_t number(const char* name, int64_t fallback);
    static uint64_t seed();

    SystemSettings() = delete;
};

}  // namespace systest
