/*
 * Gives one way to read and seek over a regular file or a shared block of bytes. The factories set
 * one of the two, and read and seek choose their path by whether file is set. position is kept
 * here for both kinds, and length is fixed at opening.
 */
#include "kavro/sfx/platform/InputStream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kavro::sfx::platform {

std::unique_ptr<InputStream> InputStream::openFile(const std::string& path) {
    struct stat st {};
    // Directories are refused here, since fopen may open one for reading.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    std::unique_ptr<InputStream> in(new InputStream());
    in->file = f;
    in->length = static_cast<int64_t>(st.st_size);
    return in;
}

std::unique_ptr<InputStream> InputStream::openBytes(std::shared_ptr<const std::vector<uint8_t>> data) {
    if (!data) return nullptr;
    std::unique_ptr<InputStream> in(new InputStream());
    // Taken before the move, which leaves data null.
    in->length = static_cast<int64_t>(data->size());
    in->bytes = std::move(data);
    return in;
}

InputStream::~InputStream() {
    if (file) std::fclose(file);
}

int64_t InputStream::read(void* buffer, int64_t n) {
    if (n <= 0) return 0;
    if (file) {
        size_t got = std::fread(buffer, 1, static_cast<size_t>(n), file);
        // A short read is returned as it is; only one that got nothing is told apart as error or
        // end (-1).
        if (got == 0) {
            if (std::ferror(file)) throw std::runtime_error("Read error");
            return -1;
        }
        position += static_cast<int64_t>(got);
        return static_cast<int64_t>(got);
    }
    if (!bytes) throw std::runtime_error("Stream closed");
    if (position >= length) return -1;
    int64_t got = std::min(n, length - position);
    std::memcpy(buffer, bytes->data() + position, static_cast<size_t>(got));
    position += got;
    return got;
}

int64_t InputStream::seek(int64_t offset, int whence) {
    // With length 100, offset -10 from the end gives 90.
    int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position + offset : length + offset;
    if (target < 0) return -1;
    if (file) {
        if (std::fseek(file, static_cast<long>(target), SEEK_SET) != 0) return -1;
    } else if (target > length) {
        // Bytes in memory stop at the end, while a file may be positioned past it.
        target = length;
    }
    position = target;
    return position;
}

int64_t InputStream::tell() const {
    return position;
}

int64_t InputStream::size() const {
    return length;
}

void InputStream::close() {
    bytes.reset();
    if (file) {
        std::FILE* f = file;
        // Cleared first, because fclose gives up the stream even when it fails and the destructor
        // must not close it again.
        file = nullptr;
        if (std::fclose(f) != 0) throw std::runtime_error("Close error");
    }
}

}  // namespace kavro::sfx::platform
