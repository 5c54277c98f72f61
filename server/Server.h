// Server: the game server's main class and top-level window. Its one instance reads the command line and owns
// everything else of the process: the EventDispatcher that runs all game logic, the listening ServerSocket,
// the client sessions, the store Database and the client-count Monitor shown in the window.
//
// Threads:
// - The constructor, the window, the menu, the close box and the listen-failure dialog live on the Qt main
//   thread. Requests from other threads for the window (title, dialog) are queued to it. SIGTERM and SIGINT
//   reach windowClosing there too, through main's SignalStop.
// - Socket and timer events, the session look-ups, the chat relay, the administrator commands and every store
//   operation after start-up run on the dispatcher thread only; that thread alone changes the session list,
//   LEVEL, the game settings and the shutdown state.
// - getSessions, getMaxSessions, isShuttingDown and getShutdownTime are lock-free atomic reads for the
// monitor
//   thread (and tests); MAX and PORT never change after the option scan.
//
// Ownership: the Server owns the dispatcher, the listening socket, the sessions, the store, the monitor, the
// dialog and the shutdown timer. A test may construct a Server (with Settings for the data folder, the
// process exit and the shutdown interval) and destroy it on the Qt main thread; destruction stops every
// thread first.
#pragma once

#include <QMainWindow>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CommitPipeline.h"
#include "MainThreadCalls.h"
#include "Monitor.h"
#include "Secret.h"
#include "kavro/net/SocketListener.h"
#include "kavro/util/TimerListener.h"

class QCloseEvent;
class QDialog;

namespace kavro::util {
class EventDispatcher;
class Timer;
class TimerEvent;
}  // namespace kavro::util
namespace kavro::net {
class ServerSocket;
class Socket;
class SocketEvent;
}  // namespace kavro::net
namespace kavro::xml {
class XMLNode;
class XMLTree;
}  // namespace kavro::xml

class Database;
class GroupCommit;
class Outbox;
class Session;

class Server final : public QMainWindow,
                     public kavro::util::TimerListener,
                     public kavro::net::SocketListener,
                     public Monitor::Source {
  public:
    static constexpr const char* TITLE = "Vorlheim Server";
    static constexpr int32_t DEFAULT_MAX = 256;
    static constexpr int32_t DEFAULT_PORT = 45678;
    static constexpr int32_t DEFAULT_LEVEL = 1;
    static constexpr int32_t SHUTDOWN_INTERVAL = 60000;

    // The result of scanning the command line. debugLevel and blockSize are set when an option changed them
    // (the last one wins, as when applied one after another).
    struct Options {
        int32_t max = DEFAULT_MAX;
        int32_t port = DEFAULT_PORT;
        int32_t level = DEFAULT_LEVEL;
        std::optional<int32_t> debugLevel;
        std::optional<int32_t> blockSize;
        bool sucker = false;
        bool killem = false;
    };

    // What a test (or an embedding program) may choose besides the command line.
    struct Settings {
        // When set, the process's working directory becomes this folder before the store opens, so the
        // store's files ("logs", "maps", accounts, scores) lie below it.
        std::optional<std::filesystem::path> dataDirectory;
        // Ends the process with a status; empty means kavro::util::Process::exit. Tests record the status.
        // It is also the store's exit at a failed start-up (status 1); when it returns there, the constructor
        // throws Database::StartupError.
        std::function<void(int status)> exit;
        // The "/shutdown" countdown in milliseconds.
        int32_t shutdownInterval = SHUTDOWN_INTERVAL;
        // The administrator's initial password (ADMIN_PASS). main takes it from the environment before any
        // thread starts; when none is given the constructor takes it from there, before it starts a thread.
        // Either way the variable is removed, and the constructor moves the value on to the store.
        std::optional<Secret> adminPassword;
        // The store's random source (serials, passwords, random maps); empty: the operating system's.
        std::function<double()> random;
    };

    // The process entry: diagnostics at ERROR, packed mode on, then the one Server. Runs the Qt event loop
    // and returns its status (the process normally ends earlier, through the exit of the shutdown).
    static int main(int argc, char** argv);

    // The one instance of the process, set by main.
    static Server* server;

    // Scans the options; writes the "-bsize" complaint to err. Pure: changes no process-wide setting.
    static Options scanOptions(const std::vector<std::string>& arguments, std::ostream& err);

    // Reads the options, builds everything, shows the window and starts listening.
    // REQUIRES: the Qt main thread, with a QApplication.
    explicit Server(std::vector<std::string> arguments);
    Server(std::vector<std::string> arguments, Settings settings);
    ~Server() override;

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Monitor thread (lock-free) and any thread.
    int32_t getSessions() const override { return sessionCount.load(); }
    int32_t getMaxSessions() const override { return MAX; }
    bool isShuttingDown() const override { return shuttingDown.load(); }
    int32_t getShutdownTime() const override;

    // Dispatcher thread (the sessions).
    bool isSuckerEnabled() const { return suckerEnabled.load(); }
    bool isKillemEnabled() const { return killemEnabled.load(); }
    std::string getVersion() const;
    void appendLog(std::string_view text);
    void appendLog(std::string_view text, int32_t level);
    // The session look-ups by user name (exact) pass over sessions that are already closing.
    std::shared_ptr<Session> getSession(const std::optional<std::string>& username) const;
    // Enters a listed session under the user name it has just logged in with (a session's name is set once),
    // so that the look-ups by name find it.
    void nameSession(Session& session);
    int32_t getSessionCount(const std::optional<std::string>& username) const;
    void closeOldSessions(const std::optional<std::string>& username);
    // A save's outcome reached its client (Database::outcomeDelivered), or went into a message to it that
    // has not left yet (Database::outcomeQueued).
    void outcomeDelivered();
    CommitPipeline::Delivery outcomeQueued();

    // Settings after the scan, for tests and the sessions. getLevel is the chat filter (LEVEL).
    int32_t getPort() const { return PORT; }
    int32_t getLevel() const { return LEVEL.load(); }
    int32_t getShutdownInterval() const { return shutdownInterval; }
    // The port the listening socket is bound to (the one the system picked for "-port 0"); -1 when not bound.
    int32_t getBoundPort() const;
    bool isTerminating() const { return terminating.load(); }

    kavro::util::EventDispatcher& getDispatcher() { return *dispatcher; }
    kavro::net::ServerSocket& getServerSocket() { return *socket; }
    Database& getDatabase() { return *database; }
    // Every message to a client goes through it (dispatcher thread): what follows a reply that waits for its
    // save's commit is kept until that reply is made.
    Outbox& getOutbox();
    GroupCommit& getGroupCommit() { return *groupCommit; }
    Monitor& getMonitor() { return *monitor; }
    // The listen-failure dialog once shown, else null (Qt main thread).
    QDialog* getDialog() const { return dialog; }

    // Window events (Qt main thread). actionPerformed("FileMenuExit") calls windowClosing; other commands are
    // ignored. windowClosing: while listening, disconnects the listening socket (the final shutdown follows
    // on the dispatcher thread); otherwise stops the dispatcher and the socket, closes the store, closes the
    // window and its dialog and ends the process with status 0 (1 when the store lost a write as it closed).
    void actionPerformed(std::string_view command);
    void windowClosing();

    // Asks the Qt main thread to set the title to "Vorlheim Server (Port: N)". Any thread.
    void setListeningTitle();
    // Asks the Qt main thread to build and show the listen-failure dialog. Any thread.
    void showListenFailedDialog();
    // Ends the process with status through the exit of the Settings. Any thread.
    void endProcess(int status);

    // ---------------------------------------------------------------------------------------------------------
    // Connection handling, shutdown, sessions, chat and administrator commands.
    // Defined in ServerConnections.cpp and ServerChat.cpp (not in Server.cpp).
    // ---------------------------------------------------------------------------------------------------------
    void handleSocketEvent(const std::shared_ptr<const kavro::net::SocketEvent>& event) override;
    void handleTimerEvent(const std::shared_ptr<const kavro::util::TimerEvent>& event) override;
    // The final shutdown on the listening socket's DISCONNECTED: terminating, close every session, close the
    // store, stop the monitor, end the process with status 0, or 1 when a write decided as the store closed
    // failed (it is lost: no client hears of it).
    void finalShutdown();
    // Closes the store once; 1 when it lost writes as it closed, else 0.
    int closeDatabase();

    // Forwarding operations to the store (record and document types as in Database.h).
    using Record = std::shared_ptr<kavro::xml::XMLNode>;
    using Document = const kavro::xml::XMLTree*;  // stays the caller's
    Record UserCreate(const std::optional<std::string>& username, const std::optional<std::string>& password,
                      const std::optional<std::string>& version);
    Record UserVerify(const std::optional<std::string>& username, const std::optional<std::string>& password,
                      const std::optional<std::string>& sessionID, const std::optional<std::string>& version);
    std::optional<std::string> UserDelete(const Record& user, bool cheater);
    std::optional<std::string> UserResetPass(const Record& user);
    std::optional<std::string> UserChangePass(const Record& user, const std::optional<std::string>& password);
    std::optional<std::string> UserRegister(const Record& user, const std::optional<std::string>& email,
                                            const std::optional<std::string>& serial);
    std::optional<std::string> ConfDataSave(const Record& user, Document document);
    std::optional<std::string> ConfDataLoad(const Record& user);
    Record HeroCreate(const Record& user, Document document);
    std::optional<std::string> HeroDelete(const Record& user, const Record& hero, bool cheater);
    std::optional<std::string> HeroSave(const Record& user, const Record& hero, Document document);
    Record HeroLoad(const Record& user);
    std::optional<std::string> HeroLoad(const Record& user, const Record& hero);
    std::optional<std::string> HeroCrown(const Record& user, const Record& hero, bool female);
    std::optional<std::string> TempDataSave(const Record& user, Document document);
    std::optional<std::string> MapDataSave(const Record& user, Document document);
    std::optional<std::string> MapDataLoad(const std::optional<std::string>& mapID);
    std::optional<std::string> HighscoreAdd(const Record& user, const std::optional<std::string>& name,
                                            int32_t value, bool female, bool level20);
    std::optional<std::string> HighscoreList();

    // The saving operations' continuation forms: the same store operations, whose result comes to done once
    // known (after the group commit for a staged write). done runs in the place in the Outbox that was
    // reserved when the operation was called, so what it sends keeps the order of the messages.
    using Done = std::function<void(std::optional<std::string>)>;
    using Made = std::function<void(Record)>;
    void UserCreate(const std::optional<std::string>& username, const std::optional<std::string>& password,
                    const std::optional<std::string>& version, Made done);
    void UserVerify(const std::optional<std::string>& username, const std::optional<std::string>& password,
                    const std::optional<std::string>& sessionID, const std::optional<std::string>& version,
                    Made done);
    void UserChangePass(const Record& user, const std::optional<std::string>& password, Done done);
    void UserRegister(const Record& user, const std::optional<std::string>& email,
                      const std::optional<std::string>& serial, Done done);
    void ConfDataSave(const Record& user, Document document, Done done);
    void HeroCreate(const Record& user, Document document, Made done);
    void HeroSave(const Record& user, const Record& hero, Document document, Done done);
    void HeroCrown(const Record& user, const Record& hero, bool female, Done done);
    void TempDataSave(const Record& user, Document document, Done done);
    void MapDataSave(const Record& user, Document document, Done done);
    void HighscoreAdd(const Record& user, const std::optional<std::string>& name, int32_t value, bool female,
                      bool level20, Done done);

    // Chat relay and the town crier.
    std::optional<std::string> Broadcast(const Record& user, const Record& hero,
                                         const std::optional<std::string>& message,
                                         const std::optional<std::string>& language,
                                         const std::optional<std::string>& title, int32_t level);
    void BroadcastHeir(const std::optional<std::string>& oldKing, const std::optional<std::string>& oldQueen);
    static std::optional<std::string> filterNameFromMessage(std::string_view text);

    // True once after an administrator command whose reply holds a secret (a serial, a new password); the
    // session then keeps that reply out of the log.
    bool takeSecretReply();

  private:
    // One administrator command t (the text after parseEntities): the reply to the administrator and the text
    // to relay, each absent when there is none.
    std::pair<std::optional<std::string>, std::optional<std::string>> runCommand(const std::string& t);
    void relayChat(bool admin, const std::string& source, const std::string& text,
                   const std::string& language, const std::optional<std::string>& title);
    // The session kept in the handler slot of a client connection, or null.
    static std::shared_ptr<Session> sessionOf(const kavro::net::SocketEvent& event);
    void handleClientEvent(const kavro::net::SocketEvent& event);
    // done, run in a place of the Outbox reserved now for the connection whose message is handled; if it is
    // dropped uncalled, the place gets done(failure) (the store's failure answer for the request: an error
    // element with that sentence, or the sentence).
    template <class Value>
    std::function<void(Value)> inPlace(std::function<void(Value)> done, Value failure);
    Made inPlace(Made done, const char* failure);
    Done inPlace(Done done, const char* failure);

    bool secretReply = false;
    // The connection whose message a session is handling (dispatcher thread): its replies' places are its.
    std::shared_ptr<kavro::net::Socket> handling;

  public:
    // ---------------------------------------------------------------------------------------------------------
    // End of the block of ServerConnections.cpp and ServerChat.cpp.
    // ---------------------------------------------------------------------------------------------------------

  protected:
    // The close box: windowClosing; the window itself stays until the process ends.
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildWindow();
    void buildListenFailedDialog();
    void addSession(std::shared_ptr<Session> session);  // dispatcher thread: append, keep the count
    void removeSession(const Session* session);         // dispatcher thread: remove, keep the count
    static bool isOpenSessionOf(const Session& session, const std::string& username);
    void stopThreads();

    friend class ServerTestAccess;

    const std::vector<std::string> arguments;
    Settings settings;  // its password is moved on to the store at once

    int32_t MAX = DEFAULT_MAX;
    int32_t PORT = DEFAULT_PORT;
    std::atomic<int32_t> LEVEL{DEFAULT_LEVEL};
    const int32_t shutdownInterval;

    // The dispatcher thread's requests to the window; made before the threads that post and gone after them.
    MainThreadCalls mainCalls;
    std::unique_ptr<kavro::util::EventDispatcher> dispatcher;
    std::shared_ptr<kavro::net::ServerSocket> socket;  // shared with its network thread
    // In order of connection; changed on the dispatcher thread only, always through addSession/removeSession
    // (or with sessionCount kept equal to its size).
    std::vector<std::shared_ptr<Session>> sessions;
    std::atomic<int32_t> sessionCount{0};
    // The listed sessions, and those with a user name by that name (closing ones included): a look-up by name
    // looks at that name's few sessions instead of walking all of them. Kept with sessions.
    std::unordered_set<const Session*> listed;
    std::unordered_map<std::string, std::vector<Session*>> sessionsByName;
    std::unique_ptr<Database> database;
    std::unique_ptr<GroupCommit> groupCommit;  // the store's group commit; goes before the store
    std::atomic<bool> databaseClosed{false};
    std::atomic<bool> terminating{false};
    Monitor* monitor = nullptr;  // owned by the window (central widget)
    QDialog* dialog = nullptr;   // owned by the window (Qt parent)

    // "/shutdown": the timer exists once; write shutdownTime first, then shuttingDown, so the monitor never
    // sees the flag without the time.
    std::unique_ptr<kavro::util::Timer> shutdownTimer;
    std::atomic<int64_t> shutdownTime{0};
    std::atomic<bool> shuttingDown{false};

    std::atomic<bool> suckerEnabled{false};
    std::atomic<bool> killemEnabled{false};
};
