// Server: start-up, the option scan, the window with its menu and the listen-failure dialog, and the small
// read operations of the monitor and the sessions. The event side lives in ServerConnections.cpp and
// ServerChat.cpp.
#include "Server.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>
#include <iostream>
#include <ostream>
#include <thread>

#include "Database.h"
#include "GroupCommit.h"
#include "Session.h"
#include "SignalStop.h"
#include "kavro/net/ServerSocket.h"
#include "kavro/net/Socket.h"
#include "kavro/util/Clock.h"
#include "kavro/util/CodeUnits.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/Decimal.h"
#include "kavro/util/EventDispatcher.h"
#include "kavro/util/Process.h"
#include "kavro/util/Timer.h"

using kavro::util::Debugger;

Server* Server::server = nullptr;

namespace {

constexpr const char* EXIT_COMMAND = "FileMenuExit";

int32_t inRangeOr(const std::string& text, int32_t low, int32_t high, int32_t fallback) {
    std::optional<int32_t> value = kavro::util::Decimal::parseInt(text);
    return value && *value >= low && *value <= high ? *value : fallback;
}

// Polls condition every few milliseconds until it holds or timeoutMs have passed.
template <class Condition>
void waitFor(Condition condition, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs && !condition(); waited += 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Centres a top-level widget on its screen by its outer size.
void centreOnScreen(QWidget& widget) {
    QScreen* screen = widget.screen() ? widget.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->geometry();
    const QRect outer = widget.frameGeometry();
    widget.move(area.x() + (area.width() - outer.width()) / 2,
                area.y() + (area.height() - outer.height()) / 2);
}

}  // namespace

int Server::main(int argc, char** argv) {
    // First of all: from here on SIGTERM and SIGINT wait in the pipe until the event loop takes them.
    SignalStop stopBySignal;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    Settings settings;
    // Before any thread starts: the variable is removed from the environment as it is read.
    settings.adminPassword = std::move(Database::Options::fromEnvironment().adminPassword);

    Debugger::setDebugLevel(Debugger::ERROR);
    Debugger::setPacked(true);

    QApplication application(argc, argv);
    // The window closes only through the shutdown, which ends the process after the store is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    // Destroyed before the application (normally never: the shutdown ends the process first).
    std::unique_ptr<Server> instance = std::make_unique<Server>(std::move(arguments), std::move(settings));
    server = instance.get();
    // SIGTERM and SIGINT take the path of "File" > "Exit".
    stopBySignal.listen(instance.get(), [window = instance.get()] { window->windowClosing(); });
    return QApplication::exec();
}

Server::Options Server::scanOptions(const std::vector<std::string>& arguments, std::ostream& err) {
    Options options;
    const size_t count = arguments.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < count;
        if (argument == "-max") {
            if (hasValue) options.max = inRangeOr(arguments[i + 1], 1, 64000, DEFAULT_MAX);
        } else if (argument == "-port") {
            if (hasValue) options.port = inRangeOr(arguments[i + 1], 0, 65535, DEFAULT_PORT);
        } else if (argument == "-bsize") {
            if (hasValue) {
                // The last character is a unit letter, whatever it is; the rest is the count of kilobytes.
                std::u16string units = kavro::util::CodeUnits::toUtf16(arguments[i + 1]);
                if (!units.empty()) units.pop_back();
                std::optional<int32_t> kilobytes =
                    kavro::util::Decimal::parseInt(kavro::util::CodeUnits::toUtf8(units));
                if (!kilobytes) {
                    err << "Argument following -bsize is not valid." << std::endl;
                } else {
                    const int64_t bytes = int64_t{*kilobytes} * 1024;
                    if (bytes >= 1024 && bytes <= 1048576) options.blockSize = static_cast<int32_t>(bytes);
                }
            }
        } else if (argument == "-level") {
            if (hasValue) options.level = inRangeOr(arguments[i + 1], 1, 20, DEFAULT_LEVEL);
        } else if (argument == "-debug") {
            options.debugLevel = Debugger::DEBUG;
        } else if (argument == "-flood") {
            options.debugLevel = Debugger::FLOOD;
        } else if (argument == "-sucker") {
            options.sucker = true;
        } else if (argument == "-killem") {
            options.killem = true;
        }
    }
    return options;
}

Server::Server(std::vector<std::string> arguments) : Server(std::move(arguments), Settings{}) {}

Server::Server(std::vector<std::string> arguments_, Settings settings_)
    : arguments(std::move(arguments_)),
      settings(std::move(settings_)),
      shutdownInterval(settings.shutdownInterval) {
    Q_ASSERT(QThread::currentThread() == thread());
    setWindowTitle(QString::fromUtf8(TITLE));

    const Options options = scanOptions(arguments, std::cerr);
    MAX = options.max;
    PORT = options.port;
    LEVEL = options.level;
    if (options.debugLevel) Debugger::setDebugLevel(*options.debugLevel);
    if (options.blockSize) kavro::net::Socket::setBlockSize(*options.blockSize);
    suckerEnabled = options.sucker;
    killemEnabled = options.killem;

    if (settings.dataDirectory) std::filesystem::current_path(*settings.dataDirectory);

    // The environment is read before the first thread of the Server starts.
    Database::Options storeOptions = Database::Options::fromEnvironment();
    if (settings.adminPassword) storeOptions.adminPassword = std::move(*settings.adminPassword);
    settings.adminPassword.reset();
    if (settings.exit) storeOptions.exit = settings.exit;
    if (settings.random) storeOptions.random = settings.random;

    dispatcher = std::make_unique<kavro::util::EventDispatcher>();
    socket = std::make_shared<kavro::net::ServerSocket>(*dispatcher, this);
    sessions.reserve(static_cast<size_t>(MAX));
    database = std::make_unique<Database>(dispatcher.get(), arguments, std::move(storeOptions));
    groupCommit = std::make_unique<GroupCommit>(*dispatcher, *database);

    buildWindow();

    socket->listen(PORT);
}

Server::~Server() {
    stopThreads();
}

void Server::stopThreads() {
    // The dispatcher first, so no event reaches this half-destroyed Server (nor starts the monitor again); it
    // is destroyed last, since the network thread posts into it until its very end.
    if (dispatcher) {
        dispatcher->interrupt();
        dispatcher->join();
    }
    if (monitor != nullptr) monitor->stop();
    if (socket) {
        socket->disconnect();
        waitFor([this] { return socket->getStatus() == kavro::net::Socket::DISCONNECTED; }, 5000);
        // The network thread drops its share of the socket as it ends; events still queued keep theirs until
        // the dispatcher goes, so this wait is bounded.
        waitFor([this] { return socket.use_count() == 1; }, 1000);
        socket.reset();
    }
    if (database && !databaseClosed.exchange(true)) database->close();
    groupCommit.reset();
    database.reset();
    sessions.clear();
    listed.clear();
    sessionsByName.clear();
    dispatcher.reset();
}

void Server::buildWindow() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    QAction* exit = file->addAction(QStringLiteral("Exit"));
    exit->setData(QString::fromUtf8(EXIT_COMMAND));
    QObject::connect(exit, &QAction::triggered, this,
                     [this, exit] { actionPerformed(exit->data().toString().toStdString()); });

    monitor = new Monitor(*this, this);
    setCentralWidget(monitor);

    // Not resizable: the window keeps the size of its contents.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    show();
    adjustSize();
    setFixedSize(size());
    centreOnScreen(*this);
}

void Server::closeEvent(QCloseEvent* event) {
    event->ignore();
    windowClosing();
}

void Server::actionPerformed(std::string_view command) {
    if (command == EXIT_COMMAND) windowClosing();
}

void Server::windowClosing() {
    Q_ASSERT(QThread::currentThread() == thread());
    // From here on no client hears of a failed write: the store counts each as lost.
    database->beginStop();
    if (socket->isListening()) {
        socket->disconnect();
        return;
    }
    // Not listening: binding, or the bind failed. Stop the network thread too, so nothing of ours lives on,
    // then close the store and end the process.
    socket->disconnect();
    dispatcher->interrupt();
    dispatcher->join();
    const int status = closeDatabase();
    if (dialog != nullptr) dialog->close();
    hide();
    endProcess(status);
}

void Server::setListeningTitle() {
    const QString title = QStringLiteral("%1 (Port: %2)").arg(QString::fromUtf8(TITLE)).arg(PORT);
    mainCalls.post([this, title] { setWindowTitle(title); });
}

void Server::showListenFailedDialog() {
    mainCalls.post([this] { buildListenFailedDialog(); });
}

void Server::buildListenFailedDialog() {
    Q_ASSERT(QThread::currentThread() == thread());
    if (dialog != nullptr) return;
    dialog = new QDialog(this);
    dialog->setModal(true);
    dialog->setWindowTitle(QStringLiteral("Warning"));
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, Qt::white);
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);

    auto* label = new QLabel(QStringLiteral("Unable to listen port: %1").arg(PORT), dialog);
    label->setAlignment(Qt::AlignCenter);
    auto* okay = new QPushButton(QStringLiteral("Okay"), dialog);
    okay->setAutoDefault(false);
    QObject::connect(okay, &QPushButton::clicked, this, [this] { actionPerformed(EXIT_COMMAND); });

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label, 1);
    layout->addWidget(okay, 0);

    dialog->setWindowFlags(dialog->windowFlags() | Qt::FramelessWindowHint);
    dialog->setFixedSize(240, 120);
    centreOnScreen(*dialog);
    dialog->show();
}

void Server::endProcess(int status) {
    if (settings.exit) {
        settings.exit(status);
    } else {
        kavro::util::Process::exit(status);
    }
}

int32_t Server::getShutdownTime() const {
    const int64_t started = shutdownTime.load();
    if (started <= 0) return 0;
    const int64_t left = (started + shutdownInterval - kavro::util::Clock::currentTimeMillis()) / 1000;
    return static_cast<int32_t>(left);
}

int32_t Server::getBoundPort() const {
    return socket ? socket->getLocalPort() : -1;
}

Outbox& Server::getOutbox() {
    return groupCommit->getOutbox();
}

std::string Server::getVersion() const {
    return database->getVersion();
}

void Server::appendLog(std::string_view text) {
    database->appendLog(text, Debugger::DEBUG);
}

void Server::appendLog(std::string_view text, int32_t level) {
    database->appendLog(text, level);
}

// A session that is closing stays listed until its connection reports DISCONNECTED (up to one network pass);
// the look-ups by user name pass over it, so it is neither counted, nor kept, nor kicked.
bool Server::isOpenSessionOf(const Session& session, const std::string& username) {
    const std::optional<std::string>& name = session.getUsername();
    return !session.isTerminating() && name && *name == username;
}

std::shared_ptr<Session> Server::getSession(const std::optional<std::string>& username) const {
    if (!username) return nullptr;
    const auto named = sessionsByName.find(*username);
    if (named == sessionsByName.end()) return nullptr;
    Session* open = nullptr;
    for (Session* session : named->second) {
        if (!isOpenSessionOf(*session, *username)) continue;
        if (open != nullptr) {
            // Two open sessions of one name (a second login about to close the first): the earlier
            // connection, as the list has them.
            for (const auto& listedSession : sessions) {
                if (isOpenSessionOf(*listedSession, *username)) return listedSession;
            }
        }
        open = session;
    }
    return open != nullptr ? open->shared_from_this() : nullptr;
}

int32_t Server::getSessionCount(const std::optional<std::string>& username) const {
    if (!username) return 0;
    const auto named = sessionsByName.find(*username);
    if (named == sessionsByName.end()) return 0;
    int32_t count = 0;
    for (const Session* session : named->second) {
        if (isOpenSessionOf(*session, *username)) ++count;
    }
    return count;
}

void Server::closeOldSessions(const std::optional<std::string>& username) {
    if (getSessionCount(username) < 2) return;  // one open session is kept, so nothing to close
    bool kept = false;
    // Copy first: disconnect must not change the list under the walk.
    const std::vector<std::shared_ptr<Session>> snapshot = sessions;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        if (!isOpenSessionOf(**it, *username)) continue;
        if (!kept) {
            kept = true;
        } else {
            (*it)->disconnect();
        }
    }
}

void Server::nameSession(Session& session) {
    const auto& name = session.getUsername();
    // A login decided after its connection went is no longer listed: nothing to find it by.
    if (!name || listed.count(&session) == 0) return;
    sessionsByName[*name].push_back(&session);
}

void Server::addSession(std::shared_ptr<Session> session) {
    listed.insert(session.get());
    sessions.push_back(std::move(session));
    sessionCount = static_cast<int32_t>(sessions.size());
}

void Server::removeSession(const Session* session) {
    if (listed.erase(session) != 0 && session->getUsername()) {
        const auto named = sessionsByName.find(*session->getUsername());
        if (named != sessionsByName.end()) {
            std::erase(named->second, session);
            if (named->second.empty()) sessionsByName.erase(named);
        }
    }
    std::erase_if(sessions,
                  [session](const std::shared_ptr<Session>& entry) { return entry.get() == session; });
    sessionCount = static_cast<int32_t>(sessions.size());
}
