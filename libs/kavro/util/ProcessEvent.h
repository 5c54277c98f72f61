// ProcessEvent: what a ShellProcess reports to its listener: the start of a batch, its end with the exit
// status of the last command run, and every line read from the shell or sent to it. A plain record (not a
// dispatcher event); the runner it names stays valid for the time of the listener's call.
#pragma once

#include <cstdint>
#include <string>

namespace kavro::util {

class ShellProcess;

class ProcessEvent {
  public:
    static constexpr int32_t STARTED = 1;
    static constexpr int32_t STOPPED = 2;
    static constexpr int32_t LINE_READ = 3;

    ProcessEvent(int32_t id, std::string data, ShellProcess* source);

    int32_t getID() const { return id; }
    const std::string& getData() const { return data; }
    ShellProcess* getSource() const { return src; }

    // "ProcessEvent (id=LINE_READ, data=[one], src=[ShellProcess[pid=12]])".
    std::string toString() const;

  private:
    int32_t id;
    std::string data;
    ShellProcess* src;
};

}  // namespace kavro::util
