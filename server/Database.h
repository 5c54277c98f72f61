// Database: the game server's whole persistent store. Accounts, one hero per account, each account's
// configuration and temporary data, the reigning king or queen, the player-made maps, the highscore list and
// the server's hourly log, all in files below the base path (Debugger::getBasePath, the working directory in
// the server).
//
// Records: account records (elements "user") and hero entries (elements "hero") are handed out as
// Database::Node, a std::shared_ptr<kavro::xml::XMLNode> to the list's own element. Holders keep them and
// pass them back; the store tells records apart by identity. A record that leaves its list (account or hero
// deleted) stays valid for every holder that still keeps it. A missing record is a null Node. Documents
// passed in (hero, configuration, temporary and map documents) stay the caller's: the store writes them out
// and keeps nothing of them.
//
// Results: an operation that changes stored data returns Result, std::nullopt on success or one English
// sentence ("Hero deletion failed due to missing hero data."). UserCreate, UserVerify and HeroCreate return a
// Node that is either the record or a new element "error" whose "desc" holds the sentence. Loads return the
// document text or std::nullopt.
//
// Files are owner-only (0600, directories 0700) and every whole-file write replaces its file atomically, so a
// failed write leaves the previous file. No log line holds a password digest or a serial, and CR and LF
// inside logged texts (players' documents and names) are written as "&#13;" and "&#10;".
//
// Group commit. Without a CommitListener every write is made durable before the operation returns (start-up,
// tools, tests). With one (the server's GroupCommit), whole-file writes are staged instead and made durable
// together by the store's commit pipeline (CommitPipeline: per folder, temporary files, a data sync of each,
// renames, a sync of the folder). The unit of order is a file's folder (an account's folder, the data folder
// with the score files, "maps"): one commit at a time per folder, on the pipeline's writer threads, while
// commits of other folders run beside it and the store goes on staging; the outcomes are passed on the
// store's thread (finishCommit). commit() decides everything and waits: afterwards every staged write is
// decided.
// - The operations that save come in two forms. The continuation form (a Done or Made argument) passes its
//   result to the continuation, at once for a refusal, else when its commit has ended; only then is the
//   outcome known. What depends on a save's success is done in that continuation, after the commit: the new
//   account, hero entry or map name joins its list, the temporary data after a hero save is deleted, a save
//   is logged. What the operation changes before saving (a record's "lastlogin", password, serial, e-mail,
//   "muted", ruler attributes, a new highscore entry) changes at once, as without a batch; a failed save
//   then undoes exactly what the failure rules say (a registration's serial), nothing else. The plain form
//   gives the same result, committing itself when its result would be pending.
// - Linearizable: every other operation sees the store as if each pending save happened at its commit. A
//   read or deletion of a file with a staged write (waiting or being written) commits that file's folder
//   first; a new account or hero whose name or account is taken by a pending creation and a registration
//   while another one of the account is pending (its failure puts the serial back) commit first too, and then
//   go on with the real outcome. A hero save's success deletes only the temporary data saved before it, so a
//   temporary-data save right behind a pending hero save does not wait. An account record's text is made
//   when the commit that writes it starts, after every earlier failure of its folder was undone, so a save
//   staged behind a failing one (its own session's or another's) never writes what the failure took back.
// - What is on disk is what the clients were told. A hero, configuration, temporary-data or map file whose
//   write fails keeps (or gets back) its old content, also when its rename succeeded and its folder's sync
//   failed; an account record whose write fails is written again as memory holds it after the failure; a
//   creation answered as failed removes what it put in place. Every folder an account creation makes is
//   synced into its parent before the creation is answered.
// - Lost writes: a failed write whose outcome reaches nobody (see outcomeDelivered and outcomeQueued) is
//   logged at level 3.
// - The listener hears when a batch opens (the first write staged while none was); it decides when to start
//   and finish commits (isCommitDue tells when the staged writes reached their bounds: every waiting save
//   counts, also one that replaced an earlier save of its file). close() commits what is pending.
//
// Threads: built once on the start-up thread; after that every call, close() included, comes from the
// dispatcher thread, one at a time (beginStop alone may come from any thread). The store takes no lock; the
// pipeline's writer threads touch only the commits handed to them (see CommitPipeline).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CommitPipeline.h"
#include "Highscore.h"
#include "Secret.h"

namespace kavro::util {
class EventDispatcher;
}
namespace kavro::xml {
class XMLNode;
class XMLTree;
}  // namespace kavro::xml

class Database {
  public:
    // Account record, hero entry or error element; shared with the store's lists (see above).
    using Node = std::shared_ptr<kavro::xml::XMLNode>;
    // std::nullopt on success, else the failure sentence.
    using Result = std::optional<std::string>;
    // Continuations of the saving operations (see Group commit above).
    using Done = std::function<void(Result)>;
    using Made = std::function<void(Node)>;

    // The server's side of group commit (see above). Called on the store's thread.
    class CommitListener {
      public:
        virtual ~CommitListener() = default;
        // The first write of a new batch was staged.
        virtual void batchOpened() = 0;
    };

    // Bounds of the staged writes: isCommitDue once they are this many files or bytes, or this old (or as
    // old as the last commit took, when that was longer). commits: the most commits in flight at once (each
    // takes one of the pipeline's writer threads while it runs, and each thread waits for its syncs). Beside
    // another program that writes large files, a sync waits 0.1 to 0.7 s, and only many syncs waiting at
    // once keep up with the saves of 10,000 players (bench/server-load/beside-writer.sh: a hero save's
    // median took 2.6 to 3.3 s with 64 or 256 in flight, 0.17 s with 512 and 0.22 s with 1024); alone the
    // bound changes little (bench/store: 64 and 512 within the runs' spread).
    struct CommitLimits {
        size_t files = 1024;
        size_t bytes = 16 * 1024 * 1024;
        int64_t milliseconds = 5;
        size_t commits = 512;
    };
    // A failed save's outcome on its way to its client (see outcomeQueued).
    using Delivery = CommitPipeline::Delivery;

    // The answer of each saving operation whose write fails. A caller that reserved a place for an answer
    // gives the same one when the operation fails in an unforeseen way before it could answer (Server).
    struct WriteFailed {
        static constexpr const char* USER_CREATE = "User creation failed due to invalid user data.";
        static constexpr const char* USER_VERIFY = "User verification failed due to invalid user data.";
        static constexpr const char* USER_REGISTER = "Account registration failed due to invalid user data.";
        static constexpr const char* USER_CHANGE_PASS = "Password change failed due to invalid user data.";
        static constexpr const char* HERO_CREATE = "Hero creation failed due to an invalid file handle.";
        static constexpr const char* HERO_SAVE = "Hero saving failed due to an invalid file handle.";
        static constexpr const char* HERO_CROWN = "Hero saving crowning due to an invalid file handle.";
        static constexpr const char* CONF_DATA_SAVE = "User data save failed due to an invalid file handle.";
        static constexpr const char* TEMP_DATA_SAVE = "Temp data save failed due to an invalid file handle.";
        static constexpr const char* MAP_DATA_SAVE = "Map data saving failed due to an invalid file handle.";
        static constexpr const char* HIGHSCORE_ADD = "Highscore adding failed due to an invalid file handle.";
    };

    // Lowest client version text accepted.
    static constexpr const char* VERSION = "Version 1.06 (140112)";
    static constexpr int32_t SERIAL_LENGTH = 8;
    static constexpr int32_t HIGHSCORES = 99;
    static constexpr int32_t MAX_KINGS = 9;
    static constexpr int32_t KING_SCORE = 1000000000;

    // Ends the process with the status (1 at a failed start-up). If it returns, the constructor throws
    // StartupError instead, so nothing half-built is used.
    using ExitHook = std::function<void(int status)>;
    // A uniform random number in [0, 1).
    using RandomSource = std::function<double()>;

    struct Options {
        // ADMIN_PASS: the administrator's initial password, used only when the account has to be created.
        // Absent or empty: a random 16-character password is drawn and written to "admin-password.txt"
        // (mode 0600) below the base path. The store wipes it once it is hashed (or not needed).
        Secret adminPassword;
        // ADMIN_MAIL.
        std::string adminEmail = "admin@localhost";
        // Empty: flush standard output and error, then end the process at once (std::_Exit).
        ExitHook exit;
        // Empty: the operating system's cryptographic random source (serials, passwords, random maps).
        RandomSource random;

        // VORLHEIM_ADMIN_PASSWORD and VORLHEIM_ADMIN_EMAIL (default "admin@localhost").
        static Options fromEnvironment();
    };

    // Thrown by the constructor when the exit hook returns after a start-up failure.
    class StartupError : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    // The dispatcher is kept, not otherwise used (it may be null). The arguments are the command line;
    // "-admin NAME" sets ADMIN_NAME. Options come from the environment.
    Database(kavro::util::EventDispatcher* dispatcher, const std::vector<std::string>& arguments);
    Database(kavro::util::EventDispatcher* dispatcher, const std::vector<std::string>& arguments,
             Options options);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // ---- Start-up, log ----

    // Commits what is pending, writes "Database closed" at level 2 and closes the log; nothing is logged
    // afterwards. Returns the number of writes that failed since beginStop or meanwhile (lost: nobody hears
    // of them); when there are any, a line on standard error says how many, before "Database closed".
    size_t close();
    // The server has begun to stop (any thread): its connections are closing, so from now on every write that
    // fails is lost and counted for close, also one decided before close is called.
    void beginStop() { stopping.store(true); }
    // One log entry: printed at FLOOD, written to the log file when the diagnostic level is above 0 and not
    // above the entry's level (1 FLOOD, 2 DEBUG, 3 ERROR).
    void appendLog(std::string_view text, int32_t level);
    void appendLog(std::string_view text);  // level 2
    // The failure's diagnostic text (type, message) at level 3.
    void appendLog(const std::exception& failure);
    std::string getVersion() const;

    // ---- Group commit ----

    // Null turns group commit off (what is pending is committed first).
    void setCommitListener(CommitListener* listener);
    // Its bound of commits in flight applies from the next commit on.
    void setCommitLimits(const CommitLimits& limits);
    // True while staged writes wait for a commit to start; the number of distinct files staged.
    bool hasPendingWrites() const { return pipeline->stagedSaves() > 0; }
    size_t getPendingFileCount() const { return pipeline->stagedFiles(); }
    // True while a started commit has not been finished.
    bool isCommitRunning() const { return pipeline->isRunning(); }
    // True when the staged writes have reached one of their bounds; full: their bound of files or bytes.
    bool isCommitDue() const;
    bool isBatchFull() const;
    // Starts a commit on a writer thread for every folder with staged writes and no commit in flight, while
    // fewer than the bound are in flight.
    void startCommit();
    // Passes the outcomes of every commit whose disk work has ended, waiting up to waitMillis for one to end
    // when none has. True when no commit runs any more.
    bool finishCommit(int64_t waitMillis);
    // Decides every staged write: finishes the commits in flight, commits the rest, and waits for it.
    void commit();
    // Called by a save's continuation that passes the outcome on to someone who is told of it now (the plain
    // forms' callers count as told). A write that fails and whose continuation calls neither this nor
    // outcomeQueued is lost: logged at level 3 with its file (below the base path) and the store's sentence.
    // While the store closes, every failed write is lost (see close).
    void outcomeDelivered();
    // Called by a save's continuation whose outcome goes to its client in a message that has not left yet:
    // the Delivery is told (delivered) when it has; dropped before, a failed write is lost then. Empty when
    // the write succeeded (nothing can be lost) or outside a continuation.
    Delivery outcomeQueued();

    // ---- Accounts ----

    Node UserCreate(const std::optional<std::string>& username, const std::optional<std::string>& password,
                    const std::optional<std::string>& version);
    void UserCreate(const std::optional<std::string>& username, const std::optional<std::string>& password,
                    const std::optional<std::string>& version, Made done);
    Node UserVerify(const std::optional<std::string>& username, const std::optional<std::string>& proof,
                    const std::optional<std::string>& sessionId, const std::optional<std::string>& version);
    void UserVerify(const std::optional<std::string>& username, const std::optional<std::string>& proof,
                    const std::optional<std::string>& sessionId, const std::optional<std::string>& version,
                    Made done);
    Result UserDelete(const Node& record, bool cheater);
    Result UserRegister(const Node& record, const std::optional<std::string>& email,
                        const std::optional<std::string>& serial);
    void UserRegister(const Node& record, const std::optional<std::string>& email,
                      const std::optional<std::string>& serial, Done done);
    // 8 characters of 0-9 and A-Z.
    std::string createSerial();
    // 8 characters, each from a class (digit, upper-case, lower-case letter) drawn first. Used by
    // UserResetPass; the "/reset" command gives the account such a password through UserChangePass with its
    // digest and tells it to the administrator only.
    std::string createPassword();
    Result UserChangePass(const Node& record, const std::optional<std::string>& password);
    void UserChangePass(const Node& record, const std::optional<std::string>& password, Done done);
    Result UserResetPass(const Node& record);
    Result UserMute(const std::optional<std::string>& username);
    Result UserUnmute(const std::optional<std::string>& username);
    bool isMuted(const Node& record) const;
    // Hero names of the muted accounts that have a hero, in user-list order.
    std::vector<std::string> getMuteList() const;
    // "removed N accounts."
    std::string UserDecay(int32_t days);

    // "email [userid]" or "Unregistered [userid]"; none for an unknown user name.
    std::optional<std::string> findEmailByUsername(const std::optional<std::string>& username) const;
    // "serial [userid]"; none for an unknown user name.
    std::optional<std::string> findSerialByUsername(const std::optional<std::string>& username) const;
    bool isAdmin(const std::optional<std::string>& username) const;

    // Look-ups: the first match in list order (through indexes kept in step with the lists); none for a
    // missing argument or no match. Texts are new copies.
    Node findUserNodeByUsername(const std::optional<std::string>& username) const;
    Node findUserNodeByUserID(const std::optional<std::string>& userid) const;
    Node findHeroNodeByHeroname(const std::optional<std::string>& heroname) const;
    Node findHeroNodeByUsername(const std::optional<std::string>& username) const;
    Node findUserNodeByHeroname(const std::optional<std::string>& heroname) const;
    std::optional<std::string> findUserIDByHeroname(const std::optional<std::string>& heroname) const;
    std::optional<std::string> findUsernameByHeroname(const std::optional<std::string>& heroname) const;
    std::optional<std::string> findUsernameByUserID(const std::optional<std::string>& userid) const;
    std::optional<std::string> findHeronameByUserID(const std::optional<std::string>& userid) const;

    // ---- Heroes, player data, the ruler ----

    // The new hero entry, or the error element.
    Node HeroCreate(const Node& record, const kavro::xml::XMLTree* document);
    void HeroCreate(const Node& record, const kavro::xml::XMLTree* document, Made done);
    Result HeroSave(const Node& record, const Node& hero, const kavro::xml::XMLTree* document);
    void HeroSave(const Node& record, const Node& hero, const kavro::xml::XMLTree* document, Done done);
    // The account's hero entry, or none.
    Node HeroLoad(const Node& record) const;
    // The "heroload" reply text; "<hero/>\n" without a readable hero; none only for a missing record.
    std::optional<std::string> HeroLoad(const Node& record, const Node& hero);
    Result HeroDelete(const Node& record, const Node& hero, bool cheater);
    Result HeroDelete(const std::optional<std::string>& username, bool cheater);
    Result HeroCrown(const Node& record, const Node& hero, bool female);
    void HeroCrown(const Node& record, const Node& hero, bool female, Done done);
    Result ConfDataSave(const Node& record, const kavro::xml::XMLTree* document);
    void ConfDataSave(const Node& record, const kavro::xml::XMLTree* document, Done done);
    std::optional<std::string> ConfDataLoad(const Node& record);
    Result ConfDataDelete(const Node& record);
    Result TempDataSave(const Node& record, const kavro::xml::XMLTree* document);
    void TempDataSave(const Node& record, const kavro::xml::XMLTree* document, Done done);
    Result TempDataDelete(const Node& record);
    // The king's name; "Quendo" when nobody reigns; none while a queen reigns.
    std::optional<std::string> getKing() const;
    std::optional<std::string> getQueen() const;

    // ---- Maps, highscores ----

    // Writes the document's root element with "userid" appended as a new map; the document stays as it was.
    Result MapDataSave(const Node& record, const kavro::xml::XMLTree* document);
    void MapDataSave(const Node& record, const kavro::xml::XMLTree* document, Done done);
    // The requested map, else now and then a random one, else none.
    std::optional<std::string> MapDataLoad(const std::optional<std::string>& mapId);
    Result HighscoreAdd(const Node& record, const std::optional<std::string>& name, int32_t value,
                        bool female, bool level20);
    void HighscoreAdd(const Node& record, const std::optional<std::string>& name, int32_t value, bool female,
                      bool level20, Done done);
    // The "scores.xml" text of the current list (never none).
    std::string HighscoreList() const;
    // Writes "top500.xml" from the accounts' configuration files.
    void createTop500();

    // A new element "error" whose "desc" holds the sentence.
    static Node getErrorNode(const std::string& text);

    // ---- Read-only views, for the server's monitor and for tests ----

    const std::string& getAdminName() const { return ADMIN_NAME; }
    // The account records, in user-list order.
    std::vector<Node> getUserRecords() const;
    // The hero entries, in hero-list order.
    std::vector<Node> getHeroEntries() const;
    const std::vector<std::string>& getMapList() const { return mapList; }
    const std::vector<Highscore>& getScores() const { return scores; }
    // The path (below the base path) of the open log file; empty once the log is closed.
    const std::string& getLogPath() const { return logPath; }

  private:
    friend class DatabaseTestAccess;

    struct LogFile {
        void operator()(std::FILE* file) const;
    };

    void start(const std::vector<std::string>& arguments);
    [[noreturn]] void failStartup(const std::string& sentence);
    bool openLog();
    void createAdministrator();

    std::optional<std::string> getFilePath(const std::optional<std::string>& userid,
                                           std::string_view file) const;
    // Writes the file (below the base path) and passes the outcome: at once without a listener, else when
    // the commit it was staged for has ended.
    void write(CommitPipeline::Write write);
    // A file that keeps no old content when its write fails (the score files).
    void write(std::string path, std::string text, const char* failure, CommitPipeline::Continuation done);
    // An account record written again after its write failed (see saveRecord).
    void writeRecordAgain(const Node& record, const char* failure);
    // True when path has a staged write or one being written.
    bool isPending(const std::string& path) const;
    // Commits path's folder first when path has a pending write, so what follows sees the real outcome.
    void settle(const std::string& path);
    // Runs a continuation form and gives its result, committing when it is pending.
    template <class Value, class Operation>
    Value now(Operation operation);
    // A hero, configuration or temporary-data file of the account: a failed write leaves its old content.
    void saveData(const std::optional<std::string>& userid, std::string_view file,
                  const kavro::xml::XMLTree& document, const char* failure,
                  CommitPipeline::Continuation done);
    // The record's text is made when the commit that writes it starts; a failed write of a listed record is
    // staged again, so the disk comes to hold what memory holds after the failure. newFolders: the folders
    // made for a new account (see CommitPipeline::Write).
    void saveRecord(const Node& record, const char* failure, CommitPipeline::Continuation done,
                    std::vector<std::string> newFolders = {});
    std::optional<std::string> loadData(const std::optional<std::string>& userid, std::string_view file);
    bool deleteData(const std::optional<std::string>& userid, std::string_view file);
    // The folders made for a new account's folder (each level missing, outermost first, the account's own
    // folder last), with those above it that an earlier creation made and that are not known to be durable
    // in their parents yet; none when a folder cannot be made.
    std::optional<std::vector<std::string>> createUserDirectory(const std::optional<std::string>& userid);
    void deleteTempDataBefore(const Node& record, uint64_t order, const CommitPipeline::Outcome& outcome);
    bool deleteUserDirectory(const std::optional<std::string>& userid);
    void createUserList();
    void createHeroList();
    void createMapList();
    void createScoreList();
    void initKingOrQueen();
    void removeHighscores(const std::optional<std::string>& userid);
    // The continuation that turns a save's outcome into the result: none, or the failure sentence.
    static CommitPipeline::Continuation sentence(Done done, const char* failure);

    static bool isAllowedUsername(const std::optional<std::string>& text);
    static bool isAllowedEmail(const std::optional<std::string>& text);
    static bool isAllowedDataType(const std::optional<std::string>& text);
    static bool isVersionAccepted(const std::optional<std::string>& version);
    double random();
    std::string drawUserID();

    void addUser(const Node& record);
    void removeUser(const Node& record);
    void addHero(const Node& hero);
    void removeHero(const Node& hero);
    // The elements of one key in list order: the first match, then any later ones (only hand-made files
    // repeat a user name or an identifier; hero names can repeat after a restart).
    struct IndexEntry {
        Node first;
        std::vector<Node> later;
    };
    using Index = std::unordered_map<std::string, IndexEntry>;
    static void insert(Index& index, const std::optional<std::string>& key, const Node& node);
    static void erase(Index& index, const std::optional<std::string>& key, const Node& node);
    static Node firstOf(const Index& index, const std::optional<std::string>& key);

    kavro::util::EventDispatcher* dispatcher;
    Options options;

    std::string ADMIN_NAME = "admin";
    Secret ADMIN_PASS;
    std::string ADMIN_MAIL;

    std::unique_ptr<kavro::xml::XMLTree> userList;
    std::unique_ptr<kavro::xml::XMLTree> heroList;
    Node kingNode;
    Node queenNode;
    std::vector<std::string> mapList;
    std::unordered_set<std::string> mapNames;
    std::vector<Highscore> scores;
    std::unique_ptr<std::FILE, LogFile> log;
    std::string logPath;
    int64_t logInitTime = 0;

    // Group commit: logs (and, while stopping or closing, counts) a write whose failure nobody hears of.
    void lose(const std::string& path, const char* failure);
    // Folders a creation made above its account folder whose entry in their parent is not known durable.
    std::unordered_set<std::string> undurableFolders;
    bool closing = false;
    std::atomic<bool> stopping{false};  // see beginStop
    size_t lostInStop = 0;
    CommitListener* commitListener = nullptr;
    CommitLimits commitLimits;
    int64_t batchOpenedAt = 0;
    // Names and accounts taken by creations that wait for their commit.
    std::unordered_set<std::string> pendingUsernames;
    std::unordered_set<std::string> pendingHeroNames;
    std::unordered_set<std::string> pendingHeroAccounts;

    // Indexes of the lists, kept in step with them: key -> the elements with that key, in list order.
    Index usersByName;
    Index usersByID;
    Index heroesByName;
    Index heroesByUsername;

    // The commits and their writer threads; declared last, so it ends (waiting for the commits in flight)
    // before anything they refer to goes.
    std::unique_ptr<CommitPipeline> pipeline;
};
