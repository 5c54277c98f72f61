// LatencyTable: round-trip times per message type, with the median and the 99th percentile.
//
// Used by the load program's one thread.
#pragma once

#include <map>
#include <string>
#include <vector>

class LatencyTable {
  public:
    void add(const std::string& type, double milliseconds) { samples[type].push_back(milliseconds); }

    struct Summary {
        size_t count = 0;
        double median = 0;
        double p99 = 0;
        double max = 0;
    };
    // Sorts the samples of that type on the first call after adding.
    Summary summary(const std::string& type);
    std::vector<std::string> types() const;

  private:
    std::map<std::string, std::vector<double>> samples;
};
