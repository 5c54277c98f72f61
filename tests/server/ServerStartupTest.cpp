// Server start-up: the option scan, the window, the listen-failure dialog and the ways the process ends, with
// the real server in this process on a free port, a temporary data folder and an injected exit.
#include "Server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Database.h"
#include "ScopedEnvironment.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/net/ServerSocket.h"
#include "kavro/net/Socket.h"
#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/EventDispatcher.h"

using kavro::util::Debugger;

// Declared at global scope, outside the unnamed namespace below, because a class in there could
// not be named by a friend declaration elsewhere.
class ServerTestAccess {
  public:
    // Sets the start of the countdown directly, so a test can check the arithmetic without
    // beginning a real shutdown.
    static void setShutdownTime(Server& server, int64_t time) { server.shutdownTime = time; }
};

namespace {

// Polls condition (pumping the Qt event loop) every few milliseconds for up to 5 s.
bool waitFor(const std::function<bool()>& condition) {
    // 2500 rounds of 2 ms make the 5 s; time spent in events and in the condition comes on top.
    // Events are handled before each check because window and dialog changes are delivered on this
    // thread and would not happen while it only slept.
    for (int i = 0; i < 2500; ++i) {
        QCoreApplication::processEvents();
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The condition may have come true during the last sleep, so it is looked at once more before
    // giving up.
    return condition();
}

// ------------------------------------------------------------------------------------------------------------
// Option scan
// ------------------------------------------------------------------------------------------------------------

struct ScanCase {
    // The initial values are what a scan of no arguments must give, so a case states only what its
    // arguments change, and a refused value is expressed by changing nothing.
    const char* name = "";
    std::vector<std::string> arguments;
    int32_t max = 256;
    int32_t port = 45678;
    int32_t level = 1;
    // Empty means the option was absent or refused, which the comparison keeps apart from any
    // number given.
    std::optional<int32_t> debugLevel;
    std::optional<int32_t> blockSize;
    bool sucker = false;
    bool killem = false;
    std::string err;
};

const std::string BSIZE_ERROR = "Argument following -bsize is not valid.\n";

std::vector<ScanCase> scanCases() {
    std::vector<ScanCase> cases;
    // A case with the defaults, changed by expect.
    auto add = [&](const char* name, std::vector<std::string> arguments,
                   const std::function<void(ScanCase&)>& expect = {}) {
        ScanCase c;
        c.name = name;
        c.arguments = std::move(arguments);
        if (expect) expect(c);
        cases.push_back(std::move(c));
    };
    add("no arguments", {});
    add("max accepted", {"-max", "64000"}, [](ScanCase& c) { c.max = 64000; });
    add("max lowest", {"-max", "1"}, [](ScanCase& c) { c.max = 1; });
    add("max with a plus sign", {"-max", "+1"}, [](ScanCase& c) { c.max = 1; });
    // Each of these must leave 256: 0 and 64001 lie just outside 1 to 64000, "+" has a sign and no
    // digit, "+-5" has two signs, " 5" starts with a space and the last does not fit 32 bits.
    for (const char* bad : {"0", "64001", "-5", "x", "", "12x", "+", "+-5", " 5", "99999999999"}) {
        add("max refused", {"-max", bad});
    }
    // A refused value puts the default 256 back rather than keeping the 10. The block size behaves
    // the other way: see the case that keeps the earlier one.
    add("invalid max resets an earlier one", {"-max", "10", "-max", "x"});
    add("later max wins", {"-max", "10", "-max", "20"}, [](ScanCase& c) { c.max = 20; });
    add("max last is ignored", {"-max"});
    add("port zero", {"-port", "0"}, [](ScanCase& c) { c.port = 0; });
    add("port highest", {"-port", "65535"}, [](ScanCase& c) { c.port = 65535; });
    for (const char* bad : {"65536", "-1", "port"}) add("port refused", {"-port", bad});
    add("level highest", {"-level", "20"}, [](ScanCase& c) { c.level = 20; });
    add("level with a plus sign", {"-level", "+5"}, [](ScanCase& c) { c.level = 5; });
    // Leading zeros do not make the number octal: "+0080" is 80.
    add("port with a plus sign and zeros", {"-port", "+0080"}, [](ScanCase& c) { c.port = 80; });
    for (const char* bad : {"21", "0", "high"}) add("level refused", {"-level", bad});
    add("bsize kilobytes", {"-bsize", "64k"}, [](ScanCase& c) { c.blockSize = 65536; });
    add("bsize with a plus sign", {"-bsize", "+64k"}, [](ScanCase& c) { c.blockSize = 65536; });
    add("bsize sign alone", {"-bsize", "+k"}, [](ScanCase& c) { c.err = BSIZE_ERROR; });
    // The last character is cut off without being looked at and the rest is taken as kilobytes:
    // "64" becomes 6, and 6 * 1024 is 6144.
    add("bsize drops any last character", {"-bsize", "64"}, [](ScanCase& c) { c.blockSize = 6144; });
    add("bsize lowest", {"-bsize", "1k"}, [](ScanCase& c) { c.blockSize = 1024; });
    // The "m" is cut off like any other letter, so this is 1024 * 1024 = 1048576, the upper limit,
    // and not 1024 megabytes.
    add("bsize highest", {"-bsize", "1024m"}, [](ScanCase& c) { c.blockSize = 1048576; });
    // A number that can be read but is out of range leaves the size unset and prints nothing; the
    // error text is kept for values that are no number.
    add("bsize too large is silent", {"-bsize", "2048k"});
    add("bsize zero is silent", {"-bsize", "0k"});
    add("bsize negative is silent", {"-bsize", "-4k"});
    // 4194305 * 1024 is 2^32 + 1024, which would wrap to an acceptable 1024 in 32 bits. Expecting
    // no size here catches a product that is computed too narrowly.
    add("bsize huge is silent", {"-bsize", "4194305k"});
    add("bsize single character", {"-bsize", "k"}, [](ScanCase& c) { c.err = BSIZE_ERROR; });
    add("bsize empty", {"-bsize", ""}, [](ScanCase& c) { c.err = BSIZE_ERROR; });
    add("bsize no number", {"-bsize", "abk"}, [](ScanCase& c) { c.err = BSIZE_ERROR; });
    // Here the number itself does not fit 32 bits, so it counts as unreadable and is reported,
    // unlike the case above where only the product is too large.
    add("bsize beyond 32 bits", {"-bsize", "99999999999k"}, [](ScanCase& c) { c.err = BSIZE_ERROR; });
    add("bsize invalid keeps the earlier one", {"-bsize", "8k", "-bsize", "zz"}, [](ScanCase& c) {
        c.blockSize = 8192;
        c.err = BSIZE_ERROR;
    });
    add("bsize last is ignored", {"-bsize"});
    add("debug", {"-debug"}, [](ScanCase& c) { c.debugLevel = Debugger::DEBUG; });
    add("flood then debug", {"-flood", "-debug"}, [](ScanCase& c) { c.debugLevel = Debugger::DEBUG; });
    add("debug then flood", {"-debug", "-flood"}, [](ScanCase& c) { c.debugLevel = Debugger::FLOOD; });
    // "-debug" is refused as a port, which leaves the default, and is then scanned again as an
    // option of its own: a value is not skipped after its option has used it.
    add("value is scanned as an option", {"-port", "-debug"},
        [](ScanCase& c) { c.debugLevel = Debugger::DEBUG; });
    // "-max" tries "-port" as its value and stays at 256; the scan then reaches "-port" itself,
    // which takes the 5.
    add("value option takes its own value", {"-max", "-port", "5"}, [](ScanCase& c) { c.port = 5; });
    add("settings", {"-sucker", "-killem"}, [](ScanCase& c) {
        c.sucker = true;
        c.killem = true;
    });
    // Names must match in full and in case; even the trailing space in "-killem " makes it
    // unknown. Unknown arguments are passed over without an error.
    add("names are case-sensitive", {"-MAX", "5", "-Port", "7", "-DEBUG", "-Sucker", "-killem "});
    add("admin is the store's", {"-admin", "root", "5"});
    add("everything", {"-max", "2", "-port", "1234", "-level", "5", "-bsize", "16k", "-sucker", "-flood"},
        [](ScanCase& c) {
            c.max = 2;
            c.port = 1234;
            c.level = 5;
            c.debugLevel = Debugger::FLOOD;
            c.blockSize = 16384;
            c.sucker = true;
        });
    return cases;
}

TEST(ServerOptionScan, EveryRuleOfTheTable) {
    for (const ScanCase& c : scanCases()) {
        std::ostringstream joined;
        // The brackets make empty arguments and leading or trailing spaces visible in a failure
        // message.
        for (const std::string& a : c.arguments) joined << '[' << a << ']';
        SCOPED_TRACE(std::string(c.name) + " " + joined.str());
        std::ostringstream err;
        const Server::Options options = Server::scanOptions(c.arguments, err);
        EXPECT_EQ(options.max, c.max);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.level, c.level);
        EXPECT_EQ(options.debugLevel, c.debugLevel);
        EXPECT_EQ(options.blockSize, c.blockSize);
        EXPECT_EQ(options.sucker, c.sucker);
        EXPECT_EQ(options.killem, c.killem);
        EXPECT_EQ(err.str(), c.err);
    }
}

TEST(ServerOptionScan, ComplainsOncePerUnreadableBlockSize) {
    std::ostringstream err;
    Server::scanOptions({"-bsize", "x", "-bsize", "-bsize", "y"}, err);
    // "x" fails; the second "-bsize" takes "-bsize" as its value (fails: "-bsiz" is no number) and then "y".
    EXPECT_EQ(err.str(), BSIZE_ERROR + BSIZE_ERROR + BSIZE_ERROR);
}

// ------------------------------------------------------------------------------------------------------------
// The running server
// ------------------------------------------------------------------------------------------------------------

class ServerStartupTest : public ::testing::Test {
  protected:
    // The debugger's level and packed flag and the socket block size belong to the whole process,
    // and starting a server can change them. They are saved first, before the assertion that can
    // end this method early, because TearDown runs even then.
    void SetUp() override {
        debugLevel = Debugger::getDebugLevel();
        packed = Debugger::isPacked();
        blockSize = kavro::net::Socket::getBlockSize();
        Debugger::setDebugLevel(Debugger::ERROR);
        Debugger::setPacked(true);
        environment.set("VORLHEIM_ADMIN_PASSWORD", std::string("startup-test-password"));
        original = std::filesystem::current_path();
        // mkdtemp writes the folder's name over the six X characters in place, so it needs this
        // writable string; the path is taken from it afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "vorlheim-startup-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        cachedImages = kavro::gfx::ImageManager::getCacheSize();
    }

    void TearDown() override {
        // The server goes first: its exit callback points into this fixture and its files lie in
        // the folder removed below.
        server.reset();
        // The window's monitor caches its picture; the test leaves the cache as it found it.
        if (kavro::gfx::ImageManager::getCacheSize() > cachedImages)
            kavro::gfx::ImageManager::unloadManagedImage("images/background.png");
        // The working directory is put back before the folder is removed, so the process is not
        // left standing in a deleted directory.
        std::filesystem::current_path(original);
        // With an error code remove_all does not throw, so a failed removal cannot keep the
        // restoring steps below from running.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        Debugger::setDebugLevel(debugLevel);
        Debugger::setPacked(packed);
        kavro::net::Socket::setBlockSize(blockSize);
        environment.restore();
    }

    // Builds the server with an exit that only records its status and returns, so the test process
    // lives on and can look at the server afterwards. If the constructor throws, server stays
    // null, but the recorded exit remains.
    void start(std::vector<std::string> arguments) {
        Server::Settings settings;
        settings.dataDirectory = folder;
        settings.exit = [this](int status) {
            exitStatus = status;
            ++exits;
        };
        server = std::make_unique<Server>(std::move(arguments), std::move(settings));
    }

    // Port 0 lets the system choose a free port, and the changed title shows that listening has
    // begun. A failed assertion leaves only this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void startListening() {
        start({"-port", "0"});
        ASSERT_TRUE(waitFor([this] { return server->windowTitle() != QString::fromUtf8(Server::TITLE); }));
        ASSERT_GT(server->getBoundPort(), 0);
    }

    // Every log file's text.
    std::string logText() const {
        // The files are joined in whatever order the directory gives them, so the result is fit
        // for finding a message but not for judging the order of messages across files.
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "logs")) {
            std::ifstream in(entry.path());
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }

    // Finds the entry by its visible labels and returns null when the menu or the entry is
    // missing; tests assert on that before using it.
    QAction* exitAction() const {
        const QList<QMenu*> menus = server->menuBar()->findChildren<QMenu*>();
        for (QMenu* menu : menus) {
            if (menu->title() != QStringLiteral("File")) continue;
            for (QAction* action : menu->actions()) {
                if (action->text() == QStringLiteral("Exit")) return action;
            }
        }
        return nullptr;
    }

    static QRect screenArea() { return QGuiApplication::primaryScreen()->geometry(); }

    testenv::ScopedEnvironment environment;
    int32_t debugLevel = 0;
    bool packed = false;
    int32_t blockSize = 0;
    size_t cachedImages = 0;
    std::filesystem::path original;
    std::filesystem::path folder;
    // The counters below are declared later and so would be destroyed before the server that
    // reports to them; TearDown therefore resets it explicitly.
    std::unique_ptr<Server> server;
    // -1 stands for no exit yet, so an expected status of 0 cannot pass by accident. Both values
    // are atomic so that the callback may run on any thread.
    std::atomic<int> exitStatus{-1};
    std::atomic<int> exits{0};
};

TEST_F(ServerStartupTest, WindowBeforeAndAfterListening) {
    start({"-port", "0"});
    // The title changes on the Qt thread once the socket reports listening; until then it is the plain title.
    EXPECT_EQ(server->windowTitle(), QStringLiteral("Vorlheim Server"));
    EXPECT_TRUE(server->isVisible());
    EXPECT_EQ(server->centralWidget(), &server->getMonitor());
    EXPECT_EQ(server->centralWidget()->size(), QSize(480, 300));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(server->minimumSize(), server->maximumSize());
    EXPECT_EQ(server->size(), server->minimumSize());
    EXPECT_GE(server->height(), 300 + server->menuBar()->height());

    const QRect outer = server->frameGeometry();
    // The centring counts the window manager's frame and uses integer division, so an odd
    // remainder puts the spare pixel on the right or below.
    EXPECT_EQ(outer.x(), screenArea().x() + (screenArea().width() - outer.width()) / 2);
    EXPECT_EQ(outer.y(), screenArea().y() + (screenArea().height() - outer.height()) / 2);

    ASSERT_NE(exitAction(), nullptr);
    // This is the command text that actionPerformed is given directly in a later test.
    EXPECT_EQ(exitAction()->data().toString(), QStringLiteral("FileMenuExit"));

    // The title shows the port that was asked for, 0, while getBoundPort gives the one the system
    // chose.
    ASSERT_TRUE(
        waitFor([this] { return server->windowTitle() == QStringLiteral("Vorlheim Server (Port: 0)"); }));
    EXPECT_GT(server->getBoundPort(), 0);
    EXPECT_TRUE(waitFor([this] { return server->getMonitor().isRunning(); }))
        << "the monitor runs once listening";
    EXPECT_EQ(exits, 0);
}

TEST_F(ServerStartupTest, DefaultsAndAppliedOptions) {
    start({"-port", "0", "-bsize", "64k", "-debug", "-max", "3", "-level", "7", "-sucker"});
    EXPECT_EQ(kavro::net::Socket::getBlockSize(), 65536);
    EXPECT_EQ(Debugger::getDebugLevel(), Debugger::DEBUG);
    EXPECT_EQ(server->getMaxSessions(), 3);
    // getPort keeps the requested value and does not follow the bound port.
    EXPECT_EQ(server->getPort(), 0);
    EXPECT_EQ(server->getLevel(), 7);
    EXPECT_TRUE(server->isSuckerEnabled());
    EXPECT_FALSE(server->isKillemEnabled());
    EXPECT_EQ(server->getSessions(), 0);
    EXPECT_FALSE(server->isShuttingDown());
    EXPECT_EQ(server->getShutdownTime(), 0);
    EXPECT_EQ(server->getShutdownInterval(), 60000);
    // The store was opened in the data folder.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "logs"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "maps"));
}

// Atomic because the server's own threads run while the test moves the clock.
std::atomic<int64_t> fakeNow{0};
int64_t readFakeNow() {
    return fakeNow.load();
}

TEST_F(ServerStartupTest, ShutdownTimeCountsWholeSecondsTowardZero) {
    start({"-port", "0"});
    kavro::util::Clock::setSource(&readFakeNow);
    const int64_t given = 1'700'000'000'000;
    ServerTestAccess::setShutdownTime(*server, given);
    // The expected seconds are (given + 60000 - now) / 1000, cut toward zero. One ms after the
    // start 59999 / 1000 is already 59; at 60999 ms, -999 / 1000 is still 0, and only at 61000
    // does it reach -1. A clock set back 5 s gives 65.
    const struct {
        int64_t now;
        int32_t seconds;
    } cases[] = {{given, 60},         {given + 1, 59},    {given + 999, 59},  {given + 1000, 59},
                 {given + 1001, 58},  {given + 59999, 0}, {given + 60000, 0}, {given + 60999, 0},
                 {given + 61000, -1}, {given - 5000, 65}};
    for (const auto& c : cases) {
        fakeNow = c.now;
        EXPECT_EQ(server->getShutdownTime(), c.seconds) << c.now - given;
    }
    // Zero means no shutdown is under way and must give 0; put through the countdown arithmetic,
    // it would give a huge negative number with this clock.
    ServerTestAccess::setShutdownTime(*server, 0);
    EXPECT_EQ(server->getShutdownTime(), 0);
    // TearDown does not reset the clock, so it is done here; the checks above are EXPECTs, which
    // do not leave the test early.
    kavro::util::Clock::reset();
}

// A port held by another listener of this test, on every local address as the server binds.
class HeldPort {
  public:
    // Tries an IPv6 socket first and falls back to IPv4 where that cannot be made, bound or
    // listened on. If both fail, port stays -1, which the tests assert against before starting a
    // server.
    HeldPort() {
        descriptor = ::socket(AF_INET6, SOCK_STREAM, 0);
        if (descriptor >= 0) {
            int off = 0;
            // With IPV6_V6ONLY off the one socket covers IPv4 addresses too, so a bind to either
            // family meets the held port.
            setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_any;
            if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                listen(descriptor, 1) == 0) {
                // The address was bound with port 0, so the number the system picked has to be
                // read back, and converted from network byte order.
                socklen_t length = sizeof address;
                getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
                port = ntohs(address.sin6_port);
                return;
            }
            ::close(descriptor);
        }
        descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(descriptor, 1) == 0) {
            socklen_t length = sizeof address;
            getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
            port = ntohs(address.sin_port);
        }
    }
    ~HeldPort() {
        if (descriptor >= 0) ::close(descriptor);
    }
    // A copy would close the same descriptor a second time.
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    int descriptor = -1;
    int port = -1;
};

TEST_F(ServerStartupTest, TakenPortShowsTheDialogWhoseButtonEndsTheProcess) {
    HeldPort held;
    ASSERT_GT(held.port, 0);
    start({"-port", std::to_string(held.port)});
    ASSERT_TRUE(
        waitFor([this] { return server->getDialog() != nullptr && server->getDialog()->isVisible(); }));
    QDialog* dialog = server->getDialog();

    EXPECT_EQ(server->windowTitle(), QStringLiteral("Vorlheim Server"));
    // The failed bind alone marks the server as terminating, before anyone answers the dialog.
    EXPECT_TRUE(server->isTerminating());
    EXPECT_NE(logText().find("Listen failed"), std::string::npos);

    EXPECT_EQ(dialog->parentWidget(), server.get());
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Warning"));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(dialog->size(), QSize(240, 120));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(Qt::white));
    const QRect outer = dialog->frameGeometry();
    // A frameless dialog has no border to add, so its outer size is the plain 240 by 120.
    EXPECT_EQ(outer.x(), screenArea().x() + (screenArea().width() - 240) / 2);
    EXPECT_EQ(outer.y(), screenArea().y() + (screenArea().height() - 120) / 2);

    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Unable to listen port: %1").arg(held.port));
    EXPECT_TRUE(labels[0]->alignment().testFlag(Qt::AlignHCenter));
    const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Okay"));
    EXPECT_GT(buttons[0]->geometry().top(), labels[0]->geometry().top());  // below the text

    EXPECT_EQ(exits, 0);  // nothing ends until the button is used
    // click() runs the handler before it returns, so the exit can be checked without waiting. The
    // status is 0 even though listening failed.
    buttons[0]->click();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(exitStatus, 0);
    EXPECT_FALSE(server->isVisible());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ServerStartupTest, CloseBoxAfterFailedBindEndsTheProcess) {
    HeldPort held;
    ASSERT_GT(held.port, 0);
    start({"-port", std::to_string(held.port)});
    ASSERT_TRUE(waitFor([this] { return server->getDialog() != nullptr; }));
    // With no listening socket to shut down, closing ends the process within this call; the close
    // test for a listening server has to wait instead.
    server->close();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(exitStatus, 0);
}

TEST_F(ServerStartupTest, ExitMenuWhileListeningShutsDownWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(startListening());
    // SetUp's ERROR level is lowered to DEBUG detail only now, for the log check at the end.
    Debugger::setDebugLevel(Debugger::DEBUG);
    ASSERT_NE(exitAction(), nullptr);
    exitAction()->trigger();
    ASSERT_TRUE(waitFor([this] { return exits.load() > 0; }));
    EXPECT_EQ(exitStatus, 0);
    // Looked for once the exit has been seen: the store must have been closed, and have logged it,
    // by then.
    EXPECT_NE(logText().find("Database closed"), std::string::npos);
}

TEST_F(ServerStartupTest, CloseBoxWhileListeningShutsDownWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(startListening());
    server->close();
    // The window stays until the shutdown has closed the store.
    ASSERT_TRUE(waitFor([this] { return exits.load() > 0; }));
    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(exits, 1);
}

TEST_F(ServerStartupTest, ExitRightAfterStartEndsTheProcessWhileBindingOrListening) {
    start({"-port", "0"});
    // The network thread may or may not have reported listening yet: either way the process ends with 0 and
    // no thread of the server goes on.
    server->actionPerformed("FileMenuExit");
    ASSERT_TRUE(waitFor([this] { return exits.load() > 0; }));
    EXPECT_EQ(exitStatus, 0);
    // The socket's status is waited for separately, as it may change after the exit has been
    // recorded.
    EXPECT_TRUE(waitFor(
        [this] { return server->getServerSocket().getStatus() == kavro::net::Socket::DISCONNECTED; }));
}

TEST_F(ServerStartupTest, StoreFailureEndsWithStatusOneBeforeAnyWindow) {
    // "-debug" is also the value of "-admin": the store is asked for an administrator named "-debug".
    EXPECT_THROW(start({"-port", "0", "-admin", "-debug"}), Database::StartupError);
    // The injected exit returns, so the constructor goes on to throw; both the recorded status and
    // the exception are seen here.
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(exitStatus, 1);
    // The debug level shows that the options were applied before the store was opened.
    EXPECT_EQ(Debugger::getDebugLevel(), Debugger::DEBUG);
    // No server object exists after the throw, so every top-level widget of the application is
    // checked instead.
    for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_FALSE(widget->isVisible());
}

TEST_F(ServerStartupTest, OtherCommandsAreIgnored) {
    ASSERT_NO_FATAL_FAILURE(startListening());
    // "Exit" is the entry's label and not its command, and the next one differs from the command
    // only in case: the match is exact.
    server->actionPerformed("Exit");
    server->actionPerformed("filemenuexit");
    server->actionPerformed("");
    // Exit would have asked the socket to close at once.
    EXPECT_EQ(server->getServerSocket().getStatus(), kavro::net::Socket::CONNECTED);
    EXPECT_EQ(exits, 0);
}

}  // namespace
