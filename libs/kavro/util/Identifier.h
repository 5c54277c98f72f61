// Identifier: time-stamped identifiers that name sessions, accounts, maps and log files, plus the
// zero-filling and version-number text helpers.
//
// An identifier is 19 characters of local time, "YYYYMMDDThhmmssMnnn", where nnn counts the identifiers made
// within that second (000-999). Within one run of the process identifiers never repeat and always sort after
// the ones made before them, also when the clock steps back: then counting goes on from the last identifier
// issued. The thousand-and-first identifier of one second waits one second (the pause) and starts a later
// second.
//
// Static only. createUniqueID may be called from any thread; calls are serialised by one process-wide lock
// held for the whole call, the pause included. The other operations keep no state and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::util {

class Identifier {
  public:
    static constexpr char TIME_OF_DAY_SEPARATOR = 'T';
    static constexpr char MILLISECOND_SEPARATOR = 'M';

    // The pause taken when a second's 1000 identifiers are used up; tests replace it (nullptr: the real
    // sleep). The real pause is not interruptible: a thread's interruption mark stays pending for its next
    // wait.
    using Pause = void (*)(int32_t milliseconds);
    static void setPause(Pause pause);
    // The replacement in use; nullptr for the real sleep.
    static Pause getPause();

    // The next identifier; time from Clock::currentTimeMillis() in the local time zone.
    static std::string createUniqueID();

    // Test seam: forgets the identifiers issued so far, so the next one follows the clock alone, as at the
    // start of the process. Tests that set the clock back to a fixed time call it; a real run never does.
    static void forgetIssued();
    // The last identifier issued and not forgotten; none at the start of the process.
    static std::optional<std::string> getLastIssued();

    // The decimal text of value with "0" put in front until it has at least digits characters; a minus sign
    // counts as a character and the zeros go in front of it: (-5, 3) gives "0-5".
    static std::string formatValue(int32_t value, int32_t digits);

    // (v + 10) / 10, ".", v % 10: 6 gives "1.6", 15 gives "2.5".
    static std::string formatVersion(int32_t version);

    // 10 * a - 10 + b for the text "a.b": "1.6" gives 6. A text without "." or with a part that is not a
    // 32-bit decimal integer (Decimal), or a result beyond 32 bits, gives INT32_MIN.
    static int32_t parseVersion(std::string_view text);

    Identifier() = delete;
};

}  // namespace kavro::util
