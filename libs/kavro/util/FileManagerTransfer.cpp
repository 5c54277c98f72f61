// The network and archive operations of FileManager: address reads and downloads with libcurl, zip
// extraction with libzip.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "kavro/util/CodeUnits.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/FileManager.h"

namespace kavro::util {

namespace {

// 64 shifted left by 20 is 67,108,864 bytes (64 MiB). collectText ends a transfer whose text would
// grow past this, so a page held in memory stays bounded.
constexpr size_t MAX_TEXT_SIZE = size_t{64} << 20;

// A function-local static is built on the first call, which the language makes thread-safe, so the
// mutex exists for its callers whatever the order of static initialisation.
std::mutex& settingsLock() {
    static std::mutex lock;
    return lock;
}
std::string hostedPagePrefix;   // guarded by settingsLock()
std::string hostedHostPattern;  // guarded by settingsLock()

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

// An easy handle limited to http and https, following redirects (within those schemes).
Curl openCurl(const std::string& url) {
    // curl_global_init has to finish before a handle is created; call_once makes threads that
    // arrive together wait for it and lets later calls pass.
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Curl curl(curl_easy_init());
    if (!curl) return curl;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets are checked against this list and not the one above, so both must name the
    // same schemes to keep a redirect from leaving them.
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its timeouts; signals act on the whole process and do
    // not suit a program with several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    return curl;
}

void reportFailure(const std::string& kind, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n\tat kavro::util::FileManager::downloadFile\n", kind.c_str(),
                 message.c_str());
    std::fflush(stderr);
}

// An empty prefix matches nothing, unlike the usual meaning. While no hosted service is set the
// prefix is empty, and downloadFile must then take the address as a direct one.
bool startsWith(std::string_view text, std::string_view prefix) {
    return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

// One download in progress: decides about the response at its first body block (or at its end when the
// body is empty), then streams the body into the destination.
struct Download {
    CURL* curl = nullptr;
    std::string destination;
    int64_t offset = 0;  // bytes asked to be skipped ("Range"), 0 for the whole resource
    bool decided = false;
    bool refused = false;  // a page or an unannounced length: false without a report
    std::string failure;   // a failure to report
    std::string contentRange;
    std::FILE* file = nullptr;

    // Closes the file on the failing returns of downloadFile. Its success path closes the file
    // itself to check the result and then sets the pointer to null, so the file is not closed
    // twice.
    ~Download() {
        if (file != nullptr) std::fclose(file);
    }

    // False when the body must not be stored.
    bool decide() {
        // Set before any return, so a response is judged once: later blocks go straight to the
        // file, and the empty-body check in downloadFile is skipped.
        decided = true;
        long status = 0;
        char* type = nullptr;
        // libcurl reports -1 for an unknown length; starting from the same value makes a failed
        // query end in the refusal below as well.
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (type == nullptr) {
            failure = "no content type (status " + std::to_string(status) + ")";
            return false;
        }
        // Tested before the status, so a 404 that carries a text/html page is refused silently,
        // while a 404 with another type and a known length is reported. The length is that of this
        // response alone; bytes already stored by an earlier attempt are not counted in it.
        if (std::string_view(type).substr(0, 5) == "text/" || length < 0 || length > INT32_MAX) {
            refused = true;
            return false;
        }
        if (status >= 400) {
            failure = "server returned HTTP response code: " + std::to_string(status);
            return false;
        }
        bool append = false;
        if (offset > 0) {
            if (status == 206) {
                // Only the rest that was asked for may be appended.
                const std::string expected = "bytes " + std::to_string(offset) + "-";
                // With offset 500 the header must begin with "bytes 500-", as in "bytes
                // 500-999/1000"; the dash keeps 5000 from matching. Any other start would leave a
                // gap or a repeated stretch in the file. A missing header leaves contentRange
                // empty and fails here too.
                if (contentRange.rfind(expected, 0) != 0) {
                    failure = "unexpected content range \"" + contentRange + "\"";
                    return false;
                }
                append = true;
            } else {
                // The server ignored "Range" and sends the whole resource: store it from the start.
                FileManager::bytesDownloaded = 0;
            }
        }
        // Opened only after the checks above, so a refused response leaves an existing file
        // untouched. "wb" empties the file, "ab" keeps the partial one and adds to its end.
        file = std::fopen(destination.c_str(), append ? "ab" : "wb");
        if (file == nullptr) {
            failure = destination + " (" + std::strerror(errno) + ")";
            return false;
        }
        return true;
    }

    // libcurl hands over one header line per call without a terminating zero, hence the view with
    // an explicit length. Clearing at each status line leaves only the last response's range for
    // decide. Returning the full size tells libcurl to go on.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* download = static_cast<Download*>(self);
        const std::string_view line(data, size * count);
        if (line.substr(0, 5) == "HTTP/") download->contentRange.clear();  // a new response (redirects)
        constexpr std::string_view name = "content-range:";
        if (line.size() > name.size()) {
            // Header names ignore case, so only the name part is lowered for the comparison; the
            // value keeps its spelling. "Content-Range: bytes 500-999/1000" with its line end
            // yields "bytes 500-999/1000".
            std::string lower(line.substr(0, name.size()));
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == name) {
                std::string_view value = line.substr(name.size());
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.remove_prefix(1);
                while (!value.empty() &&
                       (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
                    value.remove_suffix(1);
                download->contentRange = std::string(value);
            }
        }
        return size * count;
    }

    // The error return makes curl_easy_perform fail. The actual reason stays in refused or
    // failure, which downloadFile reads before it looks at the libcurl result.
    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* download = static_cast<Download*>(self);
        const size_t total = size * count;
        if (!download->decided && !download->decide()) return CURL_WRITEFUNC_ERROR;
        if (download->file == nullptr) return CURL_WRITEFUNC_ERROR;
        if (std::fwrite(data, 1, total, download->file) != total) {
            download->failure = download->destination + " (" + std::strerror(errno) + ")";
            return CURL_WRITEFUNC_ERROR;
        }
        // On a resumed transfer the counter starts at the size of the partial file, so it shows
        // the total stored and not just the new bytes.
        FileManager::bytesDownloaded += static_cast<int64_t>(total);
        return total;
    }
};

// The limit is tested before appending, so the text never exceeds it. The error return ends the
// transfer, and readFileFromURL then gives no text instead of a cut one.
size_t collectText(char* data, size_t size, size_t count, void* self) {
    auto* text = static_cast<std::string*>(self);
    const size_t total = size * count;
    if (text->size() + total > MAX_TEXT_SIZE) return CURL_WRITEFUNC_ERROR;
    text->append(data, total);
    return total;
}

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: "a b&é" gives
// "a%20b%26%C3%A9". The loop variable is unsigned so that c >> 4 stays within 0 to 15 for bytes
// above 127.
std::string percentEncoded(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// Whether a name has a ".." segment between "/" or "\" separators.
bool leavesDirectory(std::string_view name) {
    size_t start = 0;
    // The <= also lets the empty segment after a trailing separator through, where substr is still
    // valid. "a/../b" is caught at its second segment; "a..b" passes, because a whole segment must
    // equal "..".
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// zip_discard closes the archive without writing anything back, which fits the read-only opening
// in extractZip.
struct ZipDeleter {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileDeleter {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Copies one entry into a new (or emptied) regular file; a link in the last place is never followed.
bool extractEntry(zip_t* archive, zip_uint64_t index, const std::string& path) {
    std::unique_ptr<zip_file_t, ZipFileDeleter> entry(zip_fopen_index(archive, index, 0));
    if (!entry) return false;
    // Opened after the entry, so an entry that cannot be read does not empty an existing file.
    // O_NOFOLLOW makes the call fail on a symbolic link, and O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::vector<char> block(FileManager::BUFFER_SIZE);
    bool ok = true;
    while (ok) {
        const zip_int64_t count = zip_fread(entry.get(), block.data(), block.size());
        if (count < 0) {
            ok = false;
            break;
        }
        if (count == 0) break;
        zip_int64_t written = 0;
        // write may take fewer bytes than asked, so the loop goes on from the part already
        // written. EINTR means a signal came before anything was written, and the same piece is
        // tried again.
        while (written < count) {
            const ssize_t n = ::write(fd, block.data() + written, static_cast<size_t>(count - written));
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            written += n;
        }
        FileManager::bytesExtracted += written;
    }
    // Closing can bring up a delayed write error, so its result counts as well. After a failure
    // the partly written file stays in place.
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

namespace detail {

// Takes the first location="..."; value in the page and builds the address from its fields. With
// the pattern "s#", the value "k|12|345|a b.zip|e|f|g" gives
// "s12/cgi-bin/rsapi.cgi?sub=download&fileid=345&filename=a%20b.zip&directstart=1".
std::optional<std::string> hostedFileURL(std::string_view pageText, std::string_view hostPattern) {
    constexpr std::string_view opening = "location=\"";
    const size_t open = pageText.find(opening);
    if (open == std::string_view::npos) return std::nullopt;
    const size_t valueStart = open + opening.size();
    const size_t close = pageText.find("\";", valueStart);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view value = pageText.substr(valueStart, close - valueStart);
    Debugger::println("FileManager.getHostedFileURL: location = " + std::string(value), Debugger::DEBUG);
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t bar = value.find('|', start);
        fields.push_back(
            value.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    while (!fields.empty() && fields.back().empty()) fields.pop_back();
    // Empty fields at the end are already dropped: "a|1|2|3|4|5|6||" counts as seven,
    // "a|1|2|3|4|5|" as six and is rejected. The count also guarantees that fields 1 to 3, read
    // below, exist.
    if (fields.size() != 7) return std::nullopt;
    // The host number chooses the host: digits only, so no page can point the download elsewhere.
    const std::string_view number = fields[1];
    if (number.empty() || number.size() > 4) return std::nullopt;
    for (char c : number) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const size_t mark = hostPattern.find('#');
    if (mark == std::string_view::npos) return std::nullopt;
    std::string host(hostPattern);
    // Only the first "#" is replaced, and the number goes in as text, so leading zeros are kept.
    host.replace(mark, 1, number);
    return host + "/cgi-bin/rsapi.cgi?sub=download&fileid=" + percentEncoded(fields[2]) +
           "&filename=" + percentEncoded(fields[3]) + "&directstart=1";
}

}  // namespace detail

// Both values change under one lock, so getHostedService cannot return the prefix of one setting
// with the pattern of another.
void FileManager::setHostedService(std::string pagePrefix, std::string hostPattern) {
    std::lock_guard guard(settingsLock());
    hostedPagePrefix = std::move(pagePrefix);
    hostedHostPattern = std::move(hostPattern);
}

std::pair<std::string, std::string> FileManager::getHostedService() {
    std::lock_guard guard(settingsLock());
    return {hostedPagePrefix, hostedHostPattern};
}

std::optional<std::string> FileManager::readFileFromURL(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    Curl curl = openCurl(*url);
    if (!curl) return std::nullopt;
    std::string body;
    // Makes a status of 400 or above fail the transfer, so an error page is not returned as if it
    // were the text.
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collectText);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl.get()) != CURLE_OK) return std::nullopt;
    // Lines (ended by LF, CR LF or CR) joined with nothing between them; invalid UTF-8 reads as U+FFFD.
    const std::string text = CodeUnits::toUtf8(CodeUnits::toUtf16(body));
    std::string joined;
    joined.reserve(text.size());
    for (char c : text) {
        // Dropping single bytes cannot damage a character, since CR and LF never occur inside a
        // multi-byte UTF-8 sequence. "a\r\nb\n" becomes "ab".
        if (c != '\n' && c != '\r') joined += c;
    }
    return joined;
}

std::optional<std::string> FileManager::getHostedFileURL(const std::string& page) {
    std::string pattern;
    {
        // The pattern is copied so that the lock is not held during the page transfer, which may
        // take long.
        std::lock_guard guard(settingsLock());
        pattern = hostedHostPattern;
    }
    Debugger::println("FileManager.getHostedFileURL: page = " + page, Debugger::DEBUG);
    const auto text = readFileFromURL(page);
    if (!text) return std::nullopt;
    auto address = detail::hostedFileURL(*text, pattern);
    if (address) Debugger::println("FileManager.getHostedFileURL: address = " + *address, Debugger::DEBUG);
    return address;
}

// An address that starts with the hosted page prefix is first exchanged for the file address found
// in that page. True means that the body was stored and the file closed without error. A missing
// argument, an unusable page or a refused response gives false without a message; other failures
// are reported on stderr.
bool FileManager::downloadFile(const std::optional<std::string>& url,
                               const std::optional<std::string>& destination, bool resume) {
    bytesDownloaded = 0;
    std::optional<std::string> address = url;
    std::string prefix;
    {
        std::lock_guard guard(settingsLock());
        prefix = hostedPagePrefix;
    }
    if (address && startsWith(*address, prefix)) address = getHostedFileURL(*address);
    if (!address || !destination) return false;
    if (resume) {
        std::error_code error;
        // A missing file gives an error here, which counts as size 0, so a resume with nothing to
        // resume becomes a full download.
        const auto size = std::filesystem::file_size(*destination, error);
        bytesDownloaded = error ? 0 : static_cast<int64_t>(size);
    }
    Curl curl = openCurl(*address);
    if (!curl) {
        reportFailure("DownloadError", "cannot create a transfer");
        return false;
    }
    Download download;
    download.curl = curl.get();
    download.destination = *destination;
    download.offset = bytesDownloaded.load();
    // An open-ended range: offset 500 gives "500-", everything from byte 500 on, and decide
    // expects the answer to start at that same byte.
    const std::string range = std::to_string(download.offset) + "-";
    if (download.offset > 0) curl_easy_setopt(curl.get(), CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &Download::onHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &download);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Download::onBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &download);
    const CURLcode result = curl_easy_perform(curl.get());
    // Without a body onBody may never run, so the decision is made here; it creates the empty file
    // or sets refused or failure, which are tested next.
    if (result == CURLE_OK && !download.decided) download.decide();  // an empty body
    if (download.refused) return false;
    if (!download.failure.empty()) {
        reportFailure("DownloadError", download.failure);
        return false;
    }
    if (result != CURLE_OK) {
        reportFailure("DownloadError", curl_easy_strerror(result));
        return false;
    }
    if (download.file != nullptr) {
        // fclose writes out what is still buffered, so a full disk may show only here.
        const bool closed = std::fclose(download.file) == 0;
        download.file = nullptr;
        if (!closed) {
            reportFailure("DownloadError", *destination + " (" + std::strerror(errno) + ")");
            return false;
        }
    }
    return true;
}

// Stops at the first entry that cannot be read or written and leaves the files extracted before it
// in place. Entries with a ".." segment are passed over and do not change the result.
bool FileManager::extractZip(const std::optional<std::string>& zip,
                             const std::optional<std::string>& directory) {
    bytesExtracted = 0;
    if (!zip || !directory) return false;
    if (!fileExists(*directory)) createDirectory(*directory);
    // The second look at the directory, not the outcome of createDirectory, decides whether
    // extraction can start.
    if (!fileExists(*directory)) return false;
    int error = 0;
    std::unique_ptr<zip_t, ZipDeleter> archive(zip_open(zip->c_str(), ZIP_RDONLY, &error));
    if (!archive) return false;
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    if (entries < 0) return false;
    for (zip_int64_t index = 0; index < entries; ++index) {
        const char* rawName = zip_get_name(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
        if (rawName == nullptr) return false;
        const std::string name(rawName);
        if (leavesDirectory(name)) continue;
        std::string entryDirectory = *directory;
        // An archive need not list its directories, so each entry's parent is derived from its
        // name: "a/b/c.txt" needs "a/b" below the target. For a directory entry "a/b/" the last
        // slash ends the name, so this creates "a/b" itself and nothing is extracted.
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos && slash > 0) entryDirectory.append("/").append(name, 0, slash);
        if (!fileExists(entryDirectory)) createDirectory(entryDirectory);
        if (!name.empty() && name.back() == '/') continue;
        if (!extractEntry(archive.get(), static_cast<zip_uint64_t>(index),
                          Debugger::getFullPath(std::string(*directory).append("/").append(name)))) {
            return false;
        }
    }
    return true;
}

}  // namespace kavro::util
