// TemporaryFolder: a fresh, empty folder of its own below the system's temporary folder, removed with
// everything in it when the object ends (unless VORLHEIM_KEEP_TEST_DATA is set, for looking at a failure).
//
// Owns the folder. Used by one thread.
#pragma once

#include <string>
#include <string_view>

namespace systest {

class TemporaryFolder {
  public:
    explicit TemporaryFolder(std::string_view prefix = "vorlheim-system");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return folder; }
    // A path below the folder; creates the subfolder when asked.
    std::string sub(std::string_view name, bool create = false) const;

  private:
    std::string folder;
};

}  // namespace systest
