/*
 * Reads, writes, copies, lists and removes files and folders through POSIX calls, with Qt
 * resources as a second source for reads when Debugger::isPacked() holds. Short overloads fill in
 * defaults, the fullest one does the work on a path resolved through the base path unless the
 * caller passes unchanged, and guarded() turns exceptions into false, an empty optional or zero.
 * Whole-file writes and copies go through replaceFile(), which fills a temporary file beside the
 * target and renames it into place, while appends write to the target itself. FileBatch builds its
 * commits on the two detail functions, so the naming and mode rules set here hold for batches too.
 */
#include "FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "CodeUnits.h"
#include "Debugger.h"

namespace kavro::util {

namespace {

// Runs an operation, turning anything it throws (bad_alloc, say) into the operation's failure result.
template <class Result, class Operation>
Result guarded(Result failure, Operation operation) noexcept {
    try {
        return operation();
    } catch (...) {
        // Unwinding has already closed the Descriptor and DIR handles that the operation held when
        // it threw.
        return failure;
    }
}

// Owns one file descriptor and closes it on every way out of a scope, exceptions included. It
// cannot be copied, because two owners would close the same number twice, and by then the number
// may belong to another file. A negative value means that nothing is owned, so the result of a
// failed open can be passed straight in.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded (a late write error shows here).
    bool close() {
        int fd = fd_;
        // Cleared before the close, so that the destructor does not close the number again,
        // whether or not this close succeeds.
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// With unchanged the path goes to the system as given, so a relative one counts from the working
// directory; otherwise Debugger::getFullPath decides where it leads.
std::string resolve(std::string_view path, bool unchanged) {
    return unchanged ? std::string(path) : Debugger::getFullPath(path);
}

// write() may take fewer bytes than it was offered, so the loop goes on from the first byte not
// yet taken. Size 0 succeeds without a system call, so data may then be null, as it can be for an
// empty span.
bool writeAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            // A signal arrived before any byte was written; nothing is lost by asking again.
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Reads up to size bytes; returns the count read (less at end of file) or -1 on an error.
ssize_t readSome(int fd, void* data, size_t size) {
    // The loop fills the block as far as the file allows, so callers may take a short count as the
    // end of the file and 0 as nothing left.
    char* bytes = static_cast<char*>(data);
    size_t total = 0;
    while (total < size) {
        ssize_t got = ::read(fd, bytes + total, size - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

// Opens a regular file for reading (links followed). Never blocks on a fifo; directories are refused.
int openRegularForReading(const std::string& path, struct stat& info) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    // The check is made on the open descriptor, not on the path, so it describes the very file
    // that will be read even if the name is replaced in between. The caller gets info filled from
    // the same call and uses its size or its inode.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> readWholeDiskFile(const std::string& path) {
    struct stat info {};
    Descriptor fd(openRegularForReading(path, info));
    if (!fd.valid()) return std::nullopt;
    std::string content;
    // The size is only a hint for the allocation. The loop below reads until the end of the file,
    // so a file that grows meanwhile, or one that reports size 0 although it has content (as many
    // under /proc do), is still read whole.
    content.reserve(static_cast<size_t>(info.st_size));
    char block[FileManager::BUFFER_SIZE];
    for (;;) {
        ssize_t got = readSome(fd.get(), block, sizeof block);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        content.append(block, static_cast<size_t>(got));
    }
    return content;
}

std::optional<QByteArray> readResource(std::string_view path) {
    // The prefix ":/" addresses Qt's resource system, so the path is looked up below the resource
    // root and not on the disk.
    QString name = QStringLiteral(":/") + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    QFileInfo info(name);
    if (!info.exists() || info.isDir()) return std::nullopt;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return data;
}

// A file on the disk takes precedence over the resource of the same name. Absolute paths and paths
// passed as unchanged mean the disk alone, so they never fall back.
bool fallsBackToResource(std::string_view path, bool unchanged) {
    return !unchanged && Debugger::isPacked() && !path.empty() && path.front() != '/' &&
           !FileManager::fileExists(path);
}

// Lines end at LF, CR or CR LF; every line, the last one included, comes back followed by "\n".
std::string splitLines(std::string_view raw) {
    std::string text;
    // Before any UTF-8 repair the result is at most one byte longer than the input: line ends keep
    // their length or shrink, and only a last line without an end gains a byte.
    text.reserve(raw.size() + 1);
    size_t lineStart = 0;
    size_t i = 0;
    while (i < raw.size()) {
        char c = raw[i];
        if (c == '\n' || c == '\r') {
            text.append(raw.substr(lineStart, i - lineStart));
            text += '\n';
            ++i;
            // CR LF is one line end; without this step it would add an empty line. For example
            // "a\r\nb\rc" becomes "a\nb\nc\n", while empty input stays empty.
            if (c == '\r' && i < raw.size() && raw[i] == '\n') ++i;
            lineStart = i;
        } else {
            ++i;
        }
    }
    if (lineStart < raw.size()) {
        text.append(raw.substr(lineStart));
        text += '\n';
    }
    // Bytes that are not UTF-8 become U+FFFD, so every text read is valid UTF-8.
    bool ascii =
        std::all_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
    // Pure ASCII is valid already and skips both conversions.
    return ascii ? text : CodeUnits::toUtf8(CodeUnits::toUtf16(text));
}

// Gives the folder to sync after a rename: "/d/a.txt" gives "/d", "/a.txt" gives "/" and "a.txt"
// gives ".".
std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Builds a name in the target's own folder, because rename() cannot move a file to another file
// system. The process id separates processes, the counter separates calls within one process, and
// the clock value makes a clash with a leftover of an earlier process with the same id unlikely.
// For example "/d/a.txt" may give "/d/.a.txt.12.a.ff.tmp".
std::string temporaryName(const std::string& target) {
    static std::atomic<uint64_t> counter{0};
    size_t slash = target.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() > 180) base.resize(180);  // keep the temporary name within NAME_MAX
    uint64_t stamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // With a 32-bit int the suffix needs at most 1 + 11 + 1 + 16 + 1 + 16 = 46 characters, so it
    // is never cut. The whole name is then at most 1 + 180 + 46 + 4 = 231 bytes, under the usual
    // limit of 255.
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%d.%llx.%llx", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(counter.fetch_add(1)),
                  static_cast<unsigned long long>(stamp));
    // isTemporaryName recognises exactly this form.
    return folder + "." + base + suffix + ".tmp";
}

// Takes the last "." + field from the end of name when the field is one or more characters that pass.
bool takeField(std::string_view& name, bool (*passes)(char)) {
    size_t dot = name.find_last_of('.');
    // A missing dot and an empty field ("a.") both fail, and name is left as it was; it is
    // shortened only when the field passes.
    if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
    std::string_view field = name.substr(dot + 1);
    if (!std::all_of(field.begin(), field.end(), passes)) return false;
    name = name.substr(0, dot);
    return true;
}

bool isDecimal(char c) {
    return c >= '0' && c <= '9';
}

bool isLowerHex(char c) {
    return isDecimal(c) || (c >= 'a' && c <= 'f');
}

}  // namespace

// Returns a descriptor open for writing on a new, empty file beside target, or -1. target is
// changed when it is a link, so the caller must rename to the changed value. On success the caller
// owns both the descriptor and the file named by temporary, and must rename or unlink that file.
// After -1 temporary may hold a name that no longer exists or was never created, which is why
// FileBatch clears it.
int detail::openReplacement(std::string& target, FileManager::Access access, std::string& temporary) {
    struct stat link {};
    if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // Write through a link to the file it names, as an in-place write would.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr), &std::free);
        if (real) target = real.get();
    }
    struct stat old {};
    bool exists = ::stat(target.c_str(), &old) == 0;
    // A rename would put a regular file in the place of a fifo or a device, so anything that
    // exists and is not a regular file is refused. A target that does not exist yet is fine.
    if (exists && !S_ISREG(old.st_mode)) return -1;

    bool ownerOnly = access == FileManager::Access::OWNER_ONLY;
    int raw = -1;
    // O_EXCL makes the open fail rather than reuse a file that is already there, so another
    // writer's temporary file is never touched. Only that clash is worth a new name; other errors,
    // such as a missing folder, would repeat and end the loop at once.
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temporary = temporaryName(target);
        raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0666);
        if (raw < 0 && errno != EEXIST) return -1;
    }
    if (raw < 0) return -1;
    // The mode is set only where the creation (less the umask) did not already give it.
    mode_t wanted = ownerOnly ? 0600 : exists ? (old.st_mode & 07777) : 0;
    struct stat made {};
    bool moded = true;
    // Example: the old file has mode 0640 and the umask is 022, so creation gives 0644 and fchmod
    // sets 0640. Had the old file been 0644, the call would be skipped. For a new file with
    // default access wanted is not used, and the umask decides.
    if ((ownerOnly || exists) && (::fstat(raw, &made) != 0 || (made.st_mode & 07777) != wanted)) {
        moded = ::fchmod(raw, wanted) == 0;
    }
    if (!moded) {
        ::close(raw);
        ::unlink(temporary.c_str());
        return -1;
    }
    return raw;
}

bool detail::writeAll(int fd, std::string_view data) {
    // The qualified name is needed: inside a detail function a plain writeAll would find only the
    // detail one, which takes two arguments.
    return kavro::util::writeAll(fd, data.data(), data.size());
}

namespace {

// Replaces target with what content writes into a temporary file of the same folder: the temporary file is
// written, flushed to disk and renamed over the target, so a failure at any point leaves the old file whole.
bool replaceFile(std::string target, FileManager::Access access, const std::function<bool(int)>& content) {
    // target is a copy because openReplacement may change it to the file behind a link; the rename
    // and the folder sync below must both use that changed path.
    std::string temporary;
    int raw = detail::openReplacement(target, access, temporary);
    if (raw < 0) return false;
    Descriptor fd(raw);
    // The data must be on the disk before the rename. Otherwise a power cut could leave the new
    // name in place with content that never arrived.
    bool written = content(fd.get()) && ::fsync(fd.get()) == 0;
    // close() stands first so that it runs even after a failed write, and its own error still
    // counts.
    written = fd.close() && written;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself last through a crash. Its result does not change
    // the answer, since the new file is already in place.
    Descriptor folder(::open(parentOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
    return true;
}

bool writeWhole(std::string_view path, const void* data, size_t size, bool unchanged,
                FileManager::Access access) {
    return guarded(false, [&] {
        return replaceFile(resolve(path, unchanged), access,
                           [&](int fd) { return writeAll(fd, data, size); });
    });
}

// Writes at the end of the file itself, without a temporary copy or a sync, so after a failure
// partway the bytes already written stay. The access sets the mode only when this call creates the
// file; an existing file keeps its own.
bool appendTo(std::string_view path, const void* data, size_t size, bool unchanged,
              FileManager::Access access) {
    return guarded(false, [&] {
        std::string target = resolve(path, unchanged);
        mode_t mode = access == FileManager::Access::OWNER_ONLY ? 0600 : 0666;
        // O_APPEND moves to the current end at every write, so other appenders' data is not
        // overwritten. O_NONBLOCK keeps the open from waiting for a fifo's reader, and the check
        // below then refuses whatever is not a regular file.
        Descriptor fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, mode));
        struct stat info {};
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
        bool written = writeAll(fd.get(), data, size);
        return fd.close() && written;
    });
}

// A link to a folder has both flags set; a link that leads nowhere has only link set and therefore
// counts as a file in the listings.
struct Entry {
    std::string name;
    bool directory;  // a directory, links followed
    bool link;       // the entry itself is a symbolic link
};

std::optional<std::vector<Entry>> listEntries(const std::string& path) {
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(path.c_str()));
    if (!directory) return std::nullopt;
    int fd = ::dirfd(directory.get());
    std::vector<Entry> entries;
    // readdir() returns null both at the end and on an error, and only errno tells them apart. It
    // must be 0 before each call, and the fstatat calls in the loop may set it, so it is cleared
    // again after every entry.
    errno = 0;
    while (dirent* found = ::readdir(directory.get())) {
        std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        struct stat target {};
        struct stat self {};
        // Looked up relative to the open folder, so no path has to be built and a renamed folder
        // does no harm. Flag 0 follows links, while AT_SYMLINK_NOFOLLOW looks at the entry itself.
        bool directoryEntry = ::fstatat(fd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
        bool link = ::fstatat(fd, name.c_str(), &self, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(self.st_mode);
        entries.push_back({std::move(name), directoryEntry, link});
        errno = 0;
    }
    if (errno != 0) return std::nullopt;
    return entries;
}

std::vector<std::string> filesOf(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& entry : entries) {
        if (!entry.directory) names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CodeUnits::less(a, b); });
    return names;
}

// A relative name below the folder it is resolved against, as listAllFiles gives them ("s/y"): not empty, not
// absolute, no NUL and no ".." segment (through a linked folder even "s/../y" could lead elsewhere).
bool isNameBelow(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
    // Looks at each segment between slashes: "s/../y" gives "s" and then "..", which is refused,
    // while a name such as "..a" passes. The condition allows start to equal the size, so the
    // empty segment after a trailing slash is looked at and the loop then ends.
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// The path with every link, "." and ".." resolved; empty when it cannot be resolved (a missing file, say).
std::string realPathOf(const std::string& path) {
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
}

// Whether the resolved path lies inside the resolved folder (and is not the folder itself).
bool isInside(std::string_view path, std::string_view folder) {
    // The root already ends in the slash that the general test expects after the folder, so it
    // needs its own case.
    if (folder == "/") return path.size() > 1;
    // The slash test keeps out a sibling that shares the prefix: for the folder "/a/b" the path
    // "/a/bcd" matches the first four characters, but the next one is "c".
    return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == '/';
}

// Creates the folder and the missing ones above it, each with mode less the umask. True means that
// this call made the last one; a path that already exists answers false. After a failure the
// levels made so far stay.
bool makeDirectories(std::string path, mode_t mode) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return false;
    // Starts at 1 to skip the root slash. For "/a//b" the loop makes "/a" and passes over the
    // second slash, and the final mkdir makes the last level. A level that exists already, perhaps
    // made by another process just now, is no failure.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (path[slash - 1] == '/') continue;
        std::string level = path.substr(0, slash);
        if (::mkdir(level.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return ::mkdir(path.c_str(), mode) == 0;
}

}  // namespace

bool FileManager::isTemporaryName(std::string_view name) {
    constexpr std::string_view end = ".tmp";  // see temporaryName
    if (name.size() <= end.size() || name.compare(name.size() - end.size(), end.size(), end) != 0)
        return false;
    name.remove_suffix(end.size());
    // The fields come off from the right, in the reverse of the order temporaryName writes them:
    // clock, counter, process id. ".a.txt.12.a.ff" leaves ".a.txt", which must start with a dot
    // and hold no slash, so a bare file name is expected here and not a path.
    return takeField(name, isLowerHex) && takeField(name, isLowerHex) && takeField(name, isDecimal) &&
           !name.empty() && name.front() == '.' && name.find('/') == std::string_view::npos;
}

std::optional<std::string> FileManager::readFile(std::string_view path) {
    return readFile(path, false);
}

std::optional<std::string> FileManager::readFile(std::string_view path, bool unchanged) {
    return guarded(std::optional<std::string>(), [&]() -> std::optional<std::string> {
        if (fallsBackToResource(path, unchanged)) {
            std::optional<QByteArray> data = readResource(path);
            if (!data.has_value()) return std::nullopt;
            return splitLines(std::string_view(data->constData(), static_cast<size_t>(data->size())));
        }
        std::optional<std::string> raw = readWholeDiskFile(resolve(path, unchanged));
        if (!raw.has_value()) return std::nullopt;
        return splitLines(*raw);
    });
}

std::optional<std::vector<uint8_t>> FileManager::readBinaryFile(std::string_view path) {
    return readBinaryFile(path, false);
}

std::optional<std::vector<uint8_t>> FileManager::readBinaryFile(std::string_view path, bool unchanged) {
    using Result = std::optional<std::vector<uint8_t>>;
    return guarded(Result(), [&]() -> Result {
        if (fallsBackToResource(path, unchanged)) {
            std::optional<QByteArray> data = readResource(path);
            if (!data.has_value()) return std::nullopt;
            return std::vector<uint8_t>(data->begin(), data->end());
        }
        struct stat info {};
        Descriptor fd(openRegularForReading(resolve(path, unchanged), info));
        // A disk file over INT32_MAX bytes is refused before the buffer is allocated.
        if (!fd.valid() || info.st_size > INT32_MAX) return std::nullopt;
        std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
        if (readSome(fd.get(), bytes.data(), bytes.size()) < 0) return std::nullopt;
        return bytes;
    });
}

bool FileManager::writeFile(std::string_view path, std::string_view text) {
    return writeFile(path, text, false, Access::DEFAULT);
}

bool FileManager::writeFile(std::string_view path, std::string_view text, bool unchanged) {
    return writeFile(path, text, unchanged, Access::DEFAULT);
}

bool FileManager::writeFile(std::string_view path, std::string_view text, bool unchanged, Access access) {
    return writeWhole(path, text.data(), text.size(), unchanged, access);
}

bool FileManager::writeBinaryFile(std::string_view path, std::span<const uint8_t> bytes) {
    return writeBinaryFile(path, bytes, false, Access::DEFAULT);
}

bool FileManager::writeBinaryFile(std::string_view path, std::span<const uint8_t> bytes, bool unchanged) {
    return writeBinaryFile(path, bytes, unchanged, Access::DEFAULT);
}

bool FileManager::writeBinaryFile(std::string_view path, std::span<const uint8_t> bytes, bool unchanged,
                                  Access access) {
    return writeWhole(path, bytes.data(), bytes.size(), unchanged, access);
}

bool FileManager::appendFile(std::string_view path, std::string_view text) {
    return appendFile(path, text, false, Access::DEFAULT);
}

bool FileManager::appendFile(std::string_view path, std::string_view text, bool unchanged) {
    return appendFile(path, text, unchanged, Access::DEFAULT);
}

// The empty-text case still opens the target, so it creates a missing file.
bool FileManager::appendFile(std::string_view path, std::string_view text, bool unchanged, Access access) {
    return appendTo(path, text.data(), text.size(), unchanged, access);
}

bool FileManager::appendBinaryFile(std::string_view path, std::span<const uint8_t> bytes) {
    return appendBinaryFile(path, bytes, false, Access::DEFAULT);
}

bool FileManager::appendBinaryFile(std::string_view path, std::span<const uint8_t> bytes, bool unchanged) {
    return appendBinaryFile(path, bytes, unchanged, Access::DEFAULT);
}

bool FileManager::appendBinaryFile(std::string_view path, std::span<const uint8_t> bytes, bool unchanged,
                                   Access access) {
    return appendTo(path, bytes.data(), bytes.size(), unchanged, access);
}

bool FileManager::copyFile(std::string_view source, std::string_view destination) {
    return copyFile(source, destination, false);
}

bool FileManager::copyFile(std::string_view source, std::string_view destination, bool unchanged) {
    return guarded(false, [&] {
        struct stat from {};
        Descriptor in(openRegularForReading(resolve(source, unchanged), from));
        if (!in.valid()) return false;
        std::string target = resolve(destination, unchanged);
        // Device and inode together identify a file, so a second spelling, a symbolic link and a
        // hard link to the source are all recognised.
        struct stat to {};
        // Copying a file onto itself would empty it first.
        if (::stat(target.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino)
            return false;
        // The copy does not take over the source's mode: an existing target keeps its own, and a
        // new one gets the default less the umask.
        return replaceFile(target, Access::DEFAULT, [&](int out) {
            std::vector<char> block(BUFFER_SIZE);
            for (;;) {
                ssize_t got = readSome(in.get(), block.data(), block.size());
                if (got < 0) return false;
                if (got == 0) return true;
                if (!writeAll(out, block.data(), static_cast<size_t>(got))) return false;
            }
        });
    });
}

bool FileManager::renameFile(std::string_view oldPath, std::string_view newPath) {
    return renameFile(oldPath, newPath, false);
}

// An existing file at newPath is replaced in one step, and a link is renamed itself, not the file
// it names. The rename fails between two file systems, and nothing is synced here.
bool FileManager::renameFile(std::string_view oldPath, std::string_view newPath, bool unchanged) {
    return guarded(false, [&] {
        return ::rename(resolve(oldPath, unchanged).c_str(), resolve(newPath, unchanged).c_str()) == 0;
    });
}

bool FileManager::deleteFile(std::string_view path) {
    return deleteFile(path, false);
}

// std::remove also removes an empty folder, and for a link it removes the link and leaves the file
// it names.
bool FileManager::deleteFile(std::string_view path, bool unchanged) {
    return guarded(false, [&] { return std::remove(resolve(path, unchanged).c_str()) == 0; });
}

bool FileManager::fileExists(std::string_view path) {
    return fileExists(path, false);
}

// Anything the path leads to counts, a folder too; a link that leads nowhere does not.
bool FileManager::fileExists(std::string_view path, bool unchanged) {
    return guarded(false, [&] {
        struct stat info {};
        return ::stat(resolve(path, unchanged).c_str(), &info) == 0;
    });
}

std::optional<std::vector<std::string>> FileManager::listFiles(std::string_view directory) {
    using Result = std::optional<std::vector<std::string>>;
    return guarded(Result(), [&]() -> Result {
        std::optional<std::vector<Entry>> entries = listEntries(Debugger::getFullPath(directory));
        if (!entries.has_value()) return std::nullopt;
        return filesOf(*entries);
    });
}

// Links to folders are included, and the names come in the order the system gives them, unlike the
// sorted names of listFiles.
std::optional<std::vector<std::string>> FileManager::listDirectories(std::string_view directory) {
    using Result = std::optional<std::vector<std::string>>;
    return guarded(Result(), [&]() -> Result {
        std::optional<std::vector<Entry>> entries = listEntries(Debugger::getFullPath(directory));
        if (!entries.has_value()) return std::nullopt;
        std::vector<std::string> names;
        for (Entry& entry : *entries) {
            if (entry.directory) names.push_back(std::move(entry.name));
        }
        return names;
    });
}

std::optional<std::vector<std::string>> FileManager::listAllFiles(std::string_view directory) {
    using Result = std::optional<std::vector<std::string>>;
    return guarded(Result(), [&]() -> Result {
        std::string top(directory);
        std::optional<std::vector<Entry>> entries = listEntries(Debugger::getFullPath(top));
        if (!entries.has_value()) return std::nullopt;
        // The files of the top folder come first, then those of each folder below, with relative
        // names: "x", then "s/y", then "s/t/z".
        std::vector<std::string> result = filesOf(*entries);
        // Breadth first over relative paths; linked directories are not entered, so a link loop cannot make
        // the walk endless.
        std::vector<std::string> work;
        for (const Entry& entry : *entries) {
            if (entry.directory && !entry.link) work.push_back(entry.name);
        }
        for (size_t i = 0; i < work.size(); ++i) {
            // A copy, not a reference: the push_back below may move the strings of work to new
            // memory.
            std::string relative = work[i];
            std::optional<std::vector<Entry>> below =
                listEntries(Debugger::getFullPath(top + "/" + relative));
            // A folder below that cannot be read is left out, whereas an unreadable top folder
            // fails the whole call.
            if (!below.has_value()) continue;
            for (const std::string& name : filesOf(*below)) result.push_back(relative + "/" + name);
            for (const Entry& entry : *below) {
                if (entry.directory && !entry.link) work.push_back(relative + "/" + entry.name);
            }
        }
        return result;
    });
}

// Zero stands for a missing path, a folder or a failure as well as for an empty file, so callers
// that must tell these apart need fileExists too.
int64_t FileManager::getFileSize(std::string_view path) {
    return guarded(int64_t{0}, [&]() -> int64_t {
        struct stat info {};
        if (::stat(Debugger::getFullPath(path).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
        return static_cast<int64_t>(info.st_size);
    });
}

// Adds up the sizes of names relative to directory, such as listAllFiles returns. Names that are
// refused, missing or folders add nothing, and a name given twice counts twice.
int64_t FileManager::getCombinedSize(std::string_view directory,
                                     const std::optional<std::vector<std::string>>& names) {
    if (!names.has_value()) return 0;
    return guarded(int64_t{0}, [&] {
        int64_t total = 0;
        const std::string folder(directory);
        // A name counts only when the file it leads to, links followed, lies inside the folder.
        const std::string top = realPathOf(Debugger::getFullPath(folder + "/"));
        if (top.empty()) return total;
        for (const std::string& name : *names) {
            if (!isNameBelow(name)) continue;
            const std::string real = realPathOf(Debugger::getFullPath(folder + "/" + name));
            struct stat info {};
            // The text of a name cannot show where its links lead, so the place is tested on the
            // resolved path, and the size is taken from that same path.
            if (real.empty() || !isInside(real, top) || ::stat(real.c_str(), &info) != 0 ||
                S_ISDIR(info.st_mode))
                continue;
            total += static_cast<int64_t>(info.st_size);
        }
        return total;
    });
}

std::optional<std::string> FileManager::getAbsolutePath(std::string_view path) {
    return guarded(std::optional<std::string>(), [&]() -> std::optional<std::string> {
        std::string resolved = Debugger::getFullPath(path);
        struct stat info {};
        if (resolved.empty() || ::stat(resolved.c_str(), &info) != 0) return std::nullopt;
        std::error_code error;
        // Only puts the working directory before a relative path; links and ".." segments stay as
        // they are.
        std::filesystem::path absolute = std::filesystem::absolute(resolved, error);
        if (error) return std::nullopt;
        return absolute.string();
    });
}

bool FileManager::createDirectory(std::string_view directory) {
    return createDirectory(directory, Access::DEFAULT);
}

bool FileManager::createDirectory(std::string_view directory, Access access) {
    return guarded(false, [&] {
        return makeDirectories(Debugger::getFullPath(directory), access == Access::OWNER_ONLY ? 0700 : 0777);
    });
}

bool FileManager::deleteDirectory(std::string_view directory) {
    return deleteDirectory(directory, true);
}

// Removes a tree of folders but never a file or a link. A folder that still holds one makes rmdir
// fail and the answer false, although empty folders visited earlier are already gone. With
// alsoItself false the folder stays, and files directly in it do not matter.
bool FileManager::deleteDirectory(std::string_view directory, bool alsoItself) {
    return guarded(false, [&] {
        std::string resolved = Debugger::getFullPath(directory);
        std::optional<std::vector<Entry>> entries = listEntries(resolved);
        if (!entries.has_value()) return false;
        for (const Entry& entry : *entries) {
            // A link is left in place like a file: following it would remove directories elsewhere.
            if (!entry.directory || entry.link) continue;
            // The recursion extends the name as the caller gave it, not the resolved one, because
            // each call resolves its own argument.
            if (!deleteDirectory(std::string(directory) + "/" + entry.name + "/", true)) return false;
        }
        return !alsoItself || ::rmdir(resolved.c_str()) == 0;
    });
}

}  // namespace kavro::util
