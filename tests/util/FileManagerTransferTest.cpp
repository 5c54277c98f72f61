/*
 * Checks downloading, reading a page as text, turning a hosted page into a file address, and
 * unpacking zip archives. The network tests talk to a small HTTP server inside the test process:
 * its worker thread takes one connection at a time, hands the request text to a handler and sends
 * back the string it returns, so a test controls the whole reply. The fixture points the base path
 * at a temporary folder and later undoes the process-wide settings. FileManager's byte counters
 * are process-wide too, so tests read them straight after the call they measure.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "kavro/util/Debugger.h"
#include "kavro/util/FileManager.h"

using kavro::util::Debugger;
using kavro::util::FileManager;

namespace {

// A loopback HTTP server of the test's own: answers every request with what the handler returns (a whole
// response, headers included) and records the requests.
class LoopbackServer {
  public:
    using Handler = std::function<std::string(const std::string& request)>;

    // Listening begins before the constructor returns, so a client may connect at once: the kernel
    // queues the connection until the worker accepts it.
    explicit LoopbackServer(Handler handler) : handler(std::move(handler)) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, so servers alive at the same time do not
        // collide.
        address.sin_port = 0;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 8) != 0) {
            // The ASSERT macros return from the function, which a constructor does not allow, so
            // this marks the test as failed and carries on.
            ADD_FAILURE() << "cannot listen";
        }
        // Reads back the port the kernel chose; until this call the address still holds 0.
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Started in the body, not in the initialiser list: lock and seen are declared after
        // worker and must be constructed before serve() uses them.
        worker = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, the join waits for it, and only then is the
    // listener closed. Closing first could let its descriptor number be reused while the worker
    // still polls it.
    ~LoopbackServer() {
        stopping = true;
        worker.join();
        ::close(listener);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Returns a copy made under the lock, so the caller can inspect it while the worker goes on
    // recording.
    std::vector<std::string> requests() {
        std::lock_guard guard(lock);
        return seen;
    }
    // Set before the worker starts and not changed by the server afterwards, so it is read without
    // the lock.
    int port = 0;

  private:
    void serve() {
        while (!stopping) {
            pollfd ready{listener, POLLIN, 0};
            // The 20 ms timeout bounds how long an idle worker takes to notice the stop flag; a
            // blocking accept would leave the destructor waiting in join.
            if (::poll(&ready, 1, 20) <= 0) continue;
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            // Reads up to the blank line that ends the headers. The search covers all text so far
            // because the four-byte mark may be split between two reads. A client that hangs up
            // early leaves a partial request, which is still recorded.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
                if (count <= 0) break;
                request.append(buffer, static_cast<size_t>(count));
            }
            {
                // Recorded before the reply goes out, so a client that has received its reply can
                // rely on requests() containing the request.
                std::lock_guard guard(lock);
                seen.push_back(request);
            }
            // Runs on the worker thread and outside the lock; whatever the handler captures by
            // reference must outlive the server.
            const std::string response = handler(request);
            size_t sent = 0;
            // One send may take only part of a long response, so the rest is sent in further
            // rounds. MSG_NOSIGNAL turns a client that has hung up into an error result instead of
            // a SIGPIPE that would end the test program.
            while (sent < response.size()) {
                const ssize_t count =
                    ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (count <= 0) break;
                sent += static_cast<size_t>(count);
            }
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }

    Handler handler;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
    std::mutex lock;
    std::vector<std::string> seen;
};

// An empty type leaves out the Content-Type header. Without a length, only the closing of the
// connection marks the end of the body. Text in extra must bring its own line end, since the next
// header follows directly.
std::string response(const std::string& status, const std::string& type, const std::string& body,
                     const std::string& extra = "", bool withLength = true) {
    std::string text = "HTTP/1.1 " + status + "\r\n";
    if (!type.empty()) text += "Content-Type: " + type + "\r\n";
    if (withLength) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += extra + "Connection: close\r\n\r\n" + body;
    return text;
}

// A missing file also reads as an empty string; existence has to be checked separately.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is closed on return, so the content is on disk before the next step of the test.
void writeAll(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

class FileManagerTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The slash at the end lets tests form paths by plain appending, as in base + "x".
        base = dir.path().toStdString() + "/";
        Debugger::setBasePath(base);
    }
    // Runs before dir is destroyed, so the base path no longer names the folder when QTemporaryDir
    // removes it.
    void TearDown() override {
        Debugger::setBasePath(std::nullopt);
        FileManager::setHostedService("", "");
    }
    QTemporaryDir dir;
    std::string base;
};

// Its length is the offset a resumed download asks for: 1000 bytes present give "Range:
// bytes=1000-". Its letter differs from those in BODY, so leftovers show.
const std::string OLD(1000, 'o');
const std::string BODY = std::string(100, 'n') + std::string(70000, 'x');  // more than one block

// The destination holds OLD before each case. Refused replies leave it as it was, while a transfer
// that breaks off has already replaced it: "cut short" announces 500 bytes, delivers 50, and ends
// with those 50 in the file, a counter of 50 and the result false.
TEST_F(FileManagerTransferTest, DownloadsFullResumedAndRefused) {
    struct Case {
        const char* what;
        bool resume;
        std::string reply;
        bool result;
        std::string file;  // content afterwards
        int64_t counter;   // bytesDownloaded afterwards
        bool rangeSent;
        bool reported;  // something written to standard error
    };
    const std::string octets = "application/octet-stream";
    // The counter includes the part already on disk when resuming: 1000 + 70100 = 71100 after a
    // 206. If the server answers 200 instead, the old bytes are discarded and the count is 70100.
    // A 206 for the wrong offset leaves it at 1000.
    const Case cases[] = {
        {"resumed with 206", true,
         response("206 Partial Content", octets, BODY, "Content-Range: bytes 1000-70099/70100\r\n"), true,
         OLD + BODY, 1000 + static_cast<int64_t>(BODY.size()), true, false},
        {"fresh download empties the file", false, response("200 OK", octets, BODY), true, BODY,
         static_cast<int64_t>(BODY.size()), false, false},
        {"Range ignored: stored from the start", true, response("200 OK", octets, BODY), true, BODY,
         static_cast<int64_t>(BODY.size()), true, false},
        {"206 for another offset", true,
         response("206 Partial Content", octets, BODY, "Content-Range: bytes 0-70099/70100\r\n"), false, OLD,
         1000, true, true},
        {"a page", false, response("200 OK", "text/html; charset=utf-8", "<html/>"), false, OLD, 0, false,
         false},
        {"no announced length", false, response("200 OK", octets, BODY, "", false), false, OLD, 0, false,
         false},
        {"404 page", false, response("404 Not Found", "text/html", "missing"), false, OLD, 0, false, false},
        {"404 file", false, response("404 Not Found", octets, "missing"), false, OLD, 0, false, true},
        {"no content type", false, response("200 OK", "", BODY), false, OLD, 0, false, true},
        {"empty body", false, response("200 OK", octets, ""), true, "", 0, false, false},
        {"cut short", false,
         "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 500\r\n\r\n" +
             std::string(50, 'c'),
         false, std::string(50, 'c'), 50, false, true},
    };
    for (const auto& c : cases) {
        // A new server for each case keeps the request list to that case alone; it is destroyed,
        // and its thread joined, before c goes out of scope.
        LoopbackServer server([&](const std::string&) { return c.reply; });
        const std::string destination = base + "download.bin";
        writeAll(destination, OLD);
        testing::internal::CaptureStderr();
        const bool result = FileManager::downloadFile(server.url("/file.bin"), destination, c.resume);
        // Capture ends right after the call, ahead of the assertions: googletest allows one stderr
        // capture at a time, and an early return must not leave it open.
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(readAll(destination), c.file) << c.what;
        EXPECT_EQ(FileManager::bytesDownloaded.load(), c.counter) << c.what;
        const auto requests = server.requests();
        // Guards the index below, and also shows that an HTML reply causes no second request here.
        ASSERT_EQ(requests.size(), 1u) << c.what;
        EXPECT_EQ(requests[0].find("Range: bytes=1000-\r\n") != std::string::npos, c.rangeSent) << c.what;
        EXPECT_EQ(!errors.empty(), c.reported) << c.what << ": " << errors;
    }
}

TEST_F(FileManagerTransferTest, DownloadArgumentsAndUnreachableServers) {
    EXPECT_FALSE(FileManager::downloadFile(std::nullopt, base + "x", false));
    EXPECT_FALSE(FileManager::downloadFile(std::string("http://127.0.0.1:1/"), std::nullopt, false));
    int port = 0;
    {
        // Borrows a free port and gives it up at the closing brace, so that nothing is expected to
        // listen there when the download tries it.
        LoopbackServer closed([](const std::string&) { return std::string(); });
        port = closed.port;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        FileManager::downloadFile("http://127.0.0.1:" + std::to_string(port) + "/", base + "x", false));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_FALSE(std::filesystem::exists(base + "x"));
    // Only http and https: a local file is never read through an address.
    writeAll(base + "secret.txt", "secret");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FileManager::downloadFile("file://" + base + "secret.txt", base + "copy", false));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(base + "copy"));
    EXPECT_EQ(FileManager::readFileFromURL("file://" + base + "secret.txt"), std::nullopt);
}

TEST_F(FileManagerTransferTest, ReadFileFromUrlJoinsLines) {
    LoopbackServer server([](const std::string& request) {
        // rfind with position 0 is a prefix test; the space after the path keeps longer paths from
        // matching.
        if (request.rfind("GET /page ", 0) == 0) return response("200 OK", "text/plain", "a\r\nb\nc\rd\n");
        return response("404 Not Found", "text/html", "nope");
    });
    // All three line ends, CR LF, LF and CR alone, are dropped and nothing is put in their place.
    EXPECT_EQ(FileManager::readFileFromURL(server.url("/page")), "abcd");
    EXPECT_EQ(FileManager::readFileFromURL(server.url("/missing")), std::nullopt);
    EXPECT_EQ(FileManager::readFileFromURL(std::nullopt), std::nullopt);
}

TEST_F(FileManagerTransferTest, HostedAddressParsing) {
    // The # stands where the second field goes: 12 gives dl12.example.com.
    const std::string pattern = "http://dl#.example.com";
    struct Case {
        const char* what;
        std::string page;
        std::optional<std::string> address;
    };
    // The value lies between location=" and "; and must have seven fields once empty ones at the
    // end are dropped: "a|1|2|3|4|5|6||" splits into nine and keeps seven. The second field must
    // be digits because it becomes part of the host name; the third and fourth become fileid and
    // filename, percent-escaped.
    const Case cases[] = {
        {"seven fields", R"(x location="a|12|77|f.zip|e|f|g"; y)",
         "http://dl12.example.com/cgi-bin/rsapi.cgi?sub=download&fileid=77&filename=f.zip&directstart=1"},
        {"trailing bars dropped", R"(location="a|1|2|3|4|5|6||";)",
         "http://dl1.example.com/cgi-bin/rsapi.cgi?sub=download&fileid=2&filename=3&directstart=1"},
        {"six fields", R"(location="a|1|2|3|4|5";)", std::nullopt},
        {"eight fields", R"(location="a|1|2|3|4|5|6|7";)", std::nullopt},
        {"no opening", R"(location=a|1|2|3|4|5|6";)", std::nullopt},
        {"no closing", R"(location="a|1|2|3|4|5|6")", std::nullopt},
        {"empty value", R"(location="";)", std::nullopt},
        {"host number not digits", R"(location="a|evil.test/x?|2|3|4|5|6";)", std::nullopt},
        {"escaped fields", R"(location="a|3|i d|n&x=1.zip|4|5|6";)",
         "http://dl3.example.com/cgi-bin/"
         "rsapi.cgi?sub=download&fileid=i%20d&filename=n%26x%3D1.zip&directstart=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kavro::util::detail::hostedFileURL(c.page, pattern), c.address) << c.what;
}

TEST_F(FileManagerTransferTest, HostedPageIsResolvedBeforeDownloading) {
    std::unique_ptr<LoopbackServer> server;
    server = std::make_unique<LoopbackServer>([](const std::string& request) {
        if (request.rfind("GET /page/42 ", 0) == 0)
            return response("200 OK", "text/html",
                            "<script>\nvar location=\"x|1|42|data.bin|a|b|c\";\n</script>");
        if (request.rfind("GET /cgi-bin/rsapi.cgi?sub=download&fileid=42&filename=data.bin&directstart=1 ",
                          0) == 0)
            return response("200 OK", "application/zip", "PAYLOAD");
        // Any other request gets a 404, so an address built wrongly makes the download fail.
        return response("404 Not Found", "text/html", "nope");
    });
    FileManager::setHostedService(server->url("/page/"), "http://127.0.0.#:" + std::to_string(server->port));
    EXPECT_TRUE(FileManager::downloadFile(server->url("/page/42"), base + "hosted.bin", false));
    EXPECT_EQ(readAll(base + "hosted.bin"), "PAYLOAD");
}

// Writes a zip archive of (name, content) entries; a name ending in "/" is a directory entry.
void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // A fatal assertion here leaves only writeZip; the calling test continues.
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        if (!name.empty() && name.back() == '/') {
            ASSERT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0) << name;
            continue;
        }
        // The final 0 tells libzip not to free the buffer. It is read only at zip_close, so the
        // entries must stay alive until then.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0)
            << name;
    }
    ASSERT_EQ(zip_close(archive), 0);
}

TEST_F(FileManagerTransferTest, ExtractZipWritesEntriesInsideTheDirectory) {
    const std::string archive = base + "a.zip";
    writeZip(archive, {{"a/", ""},
                       {"a/b.txt", "bee"},
                       {"c.txt", std::string(70000, 'c')},
                       {"../x", "escaped"},
                       {"a/../../y", "escaped"},
                       {"..\\z", "escaped"},
                       {"/abs.txt", "abs"},
                       {"deep/er/f.txt", "f"}});
    // Entries that would land outside are skipped without making the call fail. Missing parents
    // are created, both for out/d itself and for deep/er, which has no directory entry.
    EXPECT_TRUE(FileManager::extractZip(archive, std::string("out/d")));
    const std::string d = base + "out/d";
    EXPECT_TRUE(std::filesystem::is_directory(d + "/a"));
    EXPECT_EQ(readAll(d + "/a/b.txt"), "bee");
    EXPECT_EQ(readAll(d + "/c.txt"), std::string(70000, 'c'));
    // The leading slash is dropped, so the absolute name lands inside the directory.
    EXPECT_EQ(readAll(d + "/abs.txt"), "abs");
    EXPECT_EQ(readAll(d + "/deep/er/f.txt"), "f");
    // Only written entries count: bee, the 70000 bytes, abs and f make 70007.
    EXPECT_EQ(FileManager::bytesExtracted.load(), 3 + 70000 + 3 + 1);
    // Seen from out/d, both ../x and a/../../y would land in out. The backslash name must not
    // appear under its literal spelling either.
    for (const char* outside : {"out/x", "x", "y", "out/y", "out/d/..\\z", "z"}) {
        EXPECT_FALSE(std::filesystem::exists(base + outside)) << outside;
    }
}

TEST_F(FileManagerTransferTest, ExtractZipFailures) {
    writeAll(base + "junk.zip", "this is not an archive at all");
    EXPECT_FALSE(FileManager::extractZip(base + "junk.zip", std::string("d1")));
    EXPECT_FALSE(FileManager::extractZip(base + "missing.zip", std::string("d2")));
    EXPECT_FALSE(FileManager::extractZip(std::nullopt, std::string("d3")));
    EXPECT_FALSE(FileManager::extractZip(base + "junk.zip", std::nullopt));

    writeZip(base + "ok.zip", {{"f.txt", "f"}});
    writeAll(base + "plain", "a file");
    // The parent "plain" is a regular file, so no directory can be made below it.
    EXPECT_FALSE(FileManager::extractZip(base + "ok.zip", std::string("plain/d")))
        << "cannot create the directory";

    // A link already in the directory is not followed when an entry has its name.
    std::filesystem::create_directory(base + "linked");
    writeAll(base + "target.txt", "keep");
    std::filesystem::create_symlink(base + "target.txt", base + "linked/f.txt");
    // Unlike a name that leaves the directory, which is skipped, a link in the way makes the whole
    // call return false.
    EXPECT_FALSE(FileManager::extractZip(base + "ok.zip", std::string("linked")));
    EXPECT_EQ(readAll(base + "target.txt"), "keep");
}

}  // namespace
