/*
 * Tests the form only, so digits too many for parseInt pass, while "" and a lone "-" fail.
 */
#include "kavro/util/Decimal.h"

#include <algorithm>

namespace kavro::util {

bool Decimal::isInteger(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace kavro::util
