/*
 * Takes percentiles by nearest rank, sorting a type's samples in place when its summary is asked
 * for; an unknown type gives zeros.
 */
#include "LatencyTable.h"

#include <algorithm>
#include <cmath>

LatencyTable::Summary LatencyTable::summary(const std::string& type) {
    Summary result;
    auto found = samples.find(type);
    if (found == samples.end() || found->second.empty()) return result;
    auto& values = found->second;
    std::sort(values.begin(), values.end());
    // Index ceil(share * n) - 1: of 10 samples the median is the fifth and p99 the tenth, the same
    // as max.
    auto rank = [&](double share) {
        const size_t index = static_cast<size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
        return values[std::min(index, values.size() - 1)];
    };
    result.count = values.size();
    result.median = rank(0.5);
    result.p99 = rank(0.99);
    result.max = values.back();
    return result;
}

std::vector<std::string> LatencyTable::types() const {
    std::vector<std::string> names;
    for (const auto& [name, values] : samples) names.push_back(name);
    return names;
}
