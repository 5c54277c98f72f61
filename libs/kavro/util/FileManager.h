// FileManager: the library's static file layer. Whole-file text and byte reads and writes, appends, copies,
// renames, deletions, existence tests, listings, sizes, and directory creation and removal.
//
// Paths: the one-argument forms and the flag forms with the flag false resolve a path through
// Debugger::getFullPath (base path + path, plain concatenation); the flag forms with the flag true use the
// path unchanged. Listings, sizes, getAbsolutePath, createDirectory and deleteDirectory always resolve
// through the base path. In packed mode (Debugger::isPacked) readFile and readBinaryFile of a relative path
// that does not exist on disk read the resource packed with the program, ":/" + path, instead. Nothing is
// written to packed resources.
//
// Whole-file writes and copies go to a temporary file in the same folder, are flushed to disk and renamed
// into place, so a failed or interrupted write leaves the previous file whole. Appends are plain appends.
//
// No operation throws and none writes diagnostics: failures are absent results, false or 0. Results are new
// objects owned by the caller. The class keeps no state and takes no lock; any thread may call it, and
// concurrent operations on the same file are not coordinated.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::util {

class FileManager {
  public:
    // Block size in bytes of copies, downloads and archive extraction.
    static constexpr int32_t BUFFER_SIZE = 65536;

    // Progress counters of the download and archive operations.
    static inline std::atomic<int64_t> bytesDownloaded{0};
    static inline std::atomic<int64_t> bytesExtracted{0};

    // Permissions of files and directories created by a call. DEFAULT: 0666 / 0777 less the umask, and a
    // rewritten file keeps its mode. OWNER_ONLY: 0600 / 0700 whatever was there before.
    enum class Access { DEFAULT, OWNER_ONLY };

    // The whole text file, every line (ended by LF, CR or CR LF) followed by "\n", the last one included.
    // Invalid UTF-8 is read as U+FFFD. Absent when missing, not a regular file or unreadable.
    static std::optional<std::string> readFile(std::string_view path);
    static std::optional<std::string> readFile(std::string_view path, bool unchanged);

    // The whole file as bytes; the length is taken first (more than 2147483647 gives absent) and bytes the
    // file no longer has stay 0. Absent when missing, not a regular file or unreadable.
    static std::optional<std::vector<uint8_t>> readBinaryFile(std::string_view path);
    static std::optional<std::vector<uint8_t>> readBinaryFile(std::string_view path, bool unchanged);

    // Replace the file's content with the text (unchanged UTF-8, no line-end conversion) or the bytes.
    // Missing parent directories are not created. True when written.
    static bool writeFile(std::string_view path, std::string_view text);
    static bool writeFile(std::string_view path, std::string_view text, bool unchanged);
    static bool writeFile(std::string_view path, std::string_view text, bool unchanged, Access access);
    static bool writeBinaryFile(std::string_view path, std::span<const uint8_t> bytes);
    static bool writeBinaryFile(std::string_view path, std::span<const uint8_t> bytes, bool unchanged);
    static bool writeBinaryFile(std::string_view path, std::span<const uint8_t> bytes, bool unchanged,
                                Access access);

    // Add at the end of the file, creating it when missing (with the given access). True when appended.
    static bool appendFile(std::string_view path, std::string_view text);
    static bool appendFile(std::string_view path, std::string_view text, bool unchanged);
    static bool appendFile(std::string_view path, std::string_view text, bool unchanged, Access access);
    static bool appendBinaryFile(std::string_view path, std::span<const uint8_t> bytes);
    static bool appendBinaryFile(std::string_view path, std::span<const uint8_t> bytes, bool unchanged);
    static bool appendBinaryFile(std::string_view path, std::span<const uint8_t> bytes, bool unchanged,
                                 Access access);

    // Copy a regular file in BUFFER_SIZE blocks; both paths resolved the same way. False on any failure (the
    // previous destination then stays) and when both paths name the same file.
    static bool copyFile(std::string_view source, std::string_view destination);
    static bool copyFile(std::string_view source, std::string_view destination, bool unchanged);

    // The platform's rename; true only when it succeeded.
    static bool renameFile(std::string_view oldPath, std::string_view newPath);
    static bool renameFile(std::string_view oldPath, std::string_view newPath, bool unchanged);

    // True when the file name (no folder) has the form of the temporary files of whole-file writes:
    // "." + name + "." + process id (decimal) + "." + count and time (hex) + ".tmp". A write killed before
    // its rename leaves such a file behind; nothing else makes names of this form.
    static bool isTemporaryName(std::string_view name);

    // Delete a file, a link or an empty directory; true only when it was deleted.
    static bool deleteFile(std::string_view path);
    static bool deleteFile(std::string_view path, bool unchanged);

    // True when a file or a directory exists there (links followed).
    static bool fileExists(std::string_view path);
    static bool fileExists(std::string_view path, bool unchanged);

    // Names of the entries that are not directories, sorted by character codes; absent unless a listable
    // directory.
    static std::optional<std::vector<std::string>> listFiles(std::string_view directory);

    // Names of the subdirectories (never "." or ".."), in the file system's order; absent unless a listable
    // directory.
    static std::optional<std::vector<std::string>> listDirectories(std::string_view directory);

    // The directory's files, then breadth first "sub/name" for every file below it. Linked directories are
    // not entered. Absent unless the directory can be listed.
    static std::optional<std::vector<std::string>> listAllFiles(std::string_view directory);

    // Length in bytes of a file; 0 when missing or a directory.
    static int64_t getFileSize(std::string_view path);

    // Sum of the lengths of directory + "/" + name for each name (such as the "sub/file" names of
    // listAllFiles); a missing file, a name that is empty, absolute or holds a ".." segment, and a name that
    // a link leads out of the directory counts 0.
    static int64_t getCombinedSize(std::string_view directory,
                                   const std::optional<std::vector<std::string>>& names);

    // The absolute form of the resolved path (not normalised) when something exists there, else absent.
    static std::optional<std::string> getAbsolutePath(std::string_view path);

    // Create the directory with every missing parent; true only when this call created it.
    static bool createDirectory(std::string_view directory);
    static bool createDirectory(std::string_view directory, Access access);

    // Remove the file-free subtrees of the directory deepest first, and with alsoItself the directory itself;
    // false at the first directory that will not go. Files and links are never removed or followed.
    static bool deleteDirectory(std::string_view directory);
    static bool deleteDirectory(std::string_view directory, bool alsoItself);

    // Network and archive operations (FileManagerTransfer.cpp). Addresses are http or https only, also
    // after redirects. They run on the caller's thread without time-outs; the counters may be read by any
    // thread meanwhile.

    // The text at the address, its lines joined with nothing between them; absent on any failure (also an
    // HTTP status of 400 or above, or a text of more than 64 MiB).
    static std::optional<std::string> readFileFromURL(const std::optional<std::string>& url);
    // Stores the response body at the destination (used unchanged); with resume, asks for the rest after
    // the bytes already there. A server that ignores the request for the rest has its whole body stored
    // from the start instead. Pages (text content types) and bodies without an announced length are
    // refused without touching the destination. Failures are written to standard error.
    static bool downloadFile(const std::optional<std::string>& url,
                             const std::optional<std::string>& destination, bool resume);
    // Unpacks the archive (path used unchanged) into the directory below the base path. Entries with a
    // ".." segment are skipped and only regular files and directories are written, so nothing lands
    // outside the directory.
    static bool extractZip(const std::optional<std::string>& zip,
                           const std::optional<std::string>& directory);

    // The file-hosting service whose page addresses downloadFile turns into direct download addresses: the
    // prefix of its page addresses and its download host, scheme and authority with "#" standing for the
    // host number (for example "http://dl#.example.com"). Both empty (the default) turns the rewrite off.
    static void setHostedService(std::string pagePrefix, std::string hostPattern);
    // The page prefix and host pattern set.
    static std::pair<std::string, std::string> getHostedService();

    FileManager() = delete;

  private:
    static std::optional<std::string> getHostedFileURL(const std::string& page);
};

namespace detail {
// The first step of a whole-file replacement, shared with FileBatch: a link at target (a resolved path) is
// followed to the file it names (target is changed to that file), a target that exists but is not a regular
// file is refused, and a new temporary file (the form isTemporaryName recognises) is created beside it with
// the mode the write gives: 0600 for OWNER_ONLY, else the old file's mode, else 0666 less the umask. The open
// descriptor, or -1 when refused or failed (nothing is left behind then).
int openReplacement(std::string& target, FileManager::Access access, std::string& temporary);
// Writes all of data to fd, going on after short writes and interruptions; false on an error.
bool writeAll(int fd, std::string_view data);

// The direct download address for a hosting service's page text, or absent (the parsing part of
// FileManager::getHostedFileURL; the host number must be 1 to 4 digits, file id and name are escaped).
std::optional<std::string> hostedFileURL(std::string_view pageText, std::string_view hostPattern);
}  // namespace detail

}  // namespace kavro::util
