// InputStream: a sequential, seekable byte input over a file on disk or over bytes held in memory (a packed
// resource or a sound's whole file).
//
// Owned by its reader; one thread at a time. The memory form shares the bytes it reads from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kavro::sfx::platform {

class InputStream {
  public:
    // Opens the file (path used unchanged); null when it cannot be opened.
    static std::unique_ptr<InputStream> openFile(const std::string& path);
    static std::unique_ptr<InputStream> openBytes(std::shared_ptr<const std::vector<uint8_t>> bytes);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Up to n bytes: the count read, 0 when n is 0, -1 at the end of the input; throws std::runtime_error
    // on a read error.
    int64_t read(void* buffer, int64_t n);
    // whence as for fseek; the new position or -1.
    int64_t seek(int64_t offset, int whence);
    int64_t tell() const;
    int64_t size() const;
    // Throws std::runtime_error when closing the file fails.
    void close();

  private:
    InputStream() = default;
    std::FILE* file = nullptr;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    int64_t position = 0;
    int64_t length = 0;
};

}  // namespace kavro::sfx::platform
