/*
 * Keeps accounts, heroes, maps and scores in memory, with files under the working directory as
 * their lasting form. Opening scans the account folders, fills the user list and its indexes, and
 * derives the hero list from them. An operation that saves checks its input, then hands the file
 * text and a continuation to the commit pipeline; new accounts, heroes and maps are listed by that
 * continuation, once written. The plain forms wrap the continuation forms through now, which
 * commits when no answer has come yet. loadData and deleteData settle a pending write of their
 * file first.
 */
#include "Database.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <typeinfo>
#include <utility>

#include "LogText.h"
#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/FileManager.h"
#include "kavro/util/Identifier.h"
#include "kavro/util/SecureHash.h"
#include "kavro/xml/XMLNode.h"
#include "kavro/xml/XMLTree.h"

using kavro::util::Clock;
using kavro::util::Debugger;
using kavro::util::FileManager;
using kavro::util::Identifier;
using kavro::util::SecureHash;
using kavro::xml::XMLNode;
using kavro::xml::XMLNodePtr;
using kavro::xml::XMLTree;

namespace {

constexpr FileManager::Access OWNER_ONLY = FileManager::Access::OWNER_ONLY;
// In milliseconds, so one hour: appendLog changes to a new file once the current one is older than
// this.
constexpr int64_t LOG_PERIOD = 3600000;
constexpr const char* DEFAULT_KING = "Quendo";
// createSerial draws an index below 36, the length of this text; the two must change together.
constexpr const char* SERIAL_CHARACTERS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr const char* USER_FILE = "userdata.xml";
constexpr const char* HERO_FILE = "herodata.xml";
constexpr const char* CONF_FILE = "confdata.xml";
constexpr const char* TEMP_FILE = "tempdata.xml";
constexpr const char* SCORE_FILE = "scores.xml";
constexpr const char* TOP_FILE = "top500.xml";
constexpr const char* ADMIN_PASSWORD_FILE = "admin-password.txt";
// The cap createTop500 gives to insertRanked; the 501st entry pushes the lowest one out.
constexpr size_t TOP_LENGTH = 500;
constexpr int32_t ADMIN_PASSWORD_LENGTH = 16;

// Removes every attribute with one of the names, also those without a value.
void removeAll(XMLNode& node, std::initializer_list<std::string_view> names) {
    const auto& attributes = node.getAttributeList();
    auto named = [&](const kavro::xml::XMLAttribute& attribute) {
        return std::find(names.begin(), names.end(), attribute.getName()) != names.end();
    };
    if (std::none_of(attributes.begin(), attributes.end(), named)) return;
    // The attributes to keep are gathered first and set in one call, so the list is not changed
    // while it is being walked.
    XMLNode::Pairs kept;
    for (const auto& attribute : attributes) {
        if (!named(attribute)) kept.emplace_back(attribute.getName(), attribute.getValue());
    }
    node.setAttributes(kept);
}

// The document text of the tree's root element alone. A root that still stands in a sibling ring (taken
// from another document) would otherwise be written with all its siblings.
std::string documentText(const XMLTree& tree) {
    const XMLNodePtr& root = tree.getRoot();
    if (!root) return std::string();
    // A root that is its own next node, or has none, stands alone and can be printed as it is.
    if (root->getNext() == root || !root->getNext()) return tree.toString();
    return XMLTree(root).toString();
}

// Removes the temporary files that writes killed before their rename left in the folder. Account folders are
// swept when the account is deleted (a leftover would keep the folder), not at start-up, where listing every
// account folder would slow the opening of a large store by half.
void removeLeftoverTemporaries(const std::string& folder) {
    std::optional<std::vector<std::string>> files = FileManager::listFiles(folder);
    // A folder that cannot be listed is passed over: the sweep is a best effort and reports
    // nothing.
    if (!files) return;
    for (const std::string& name : *files) {
        if (FileManager::isTemporaryName(name)) FileManager::deleteFile(folder + "/" + name);
    }
}

// Absent and empty text count as the same thing, which lets the isAllowed checks refuse both with
// one test.
bool hasText(const std::optional<std::string>& text) {
    return text.has_value() && !text->empty();
}

// Compares with the ASCII ranges instead of asking the locale, so the bytes of a multi-byte UTF-8
// character are refused on every system.
bool isAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string orNull(const std::optional<std::string>& text) {
    return text ? *text : std::string("null");
}

// "YYYY.MM.DD hh:mm:ss" of the local time.
std::string timeStamp(int64_t millis) {
    // Integer division rounds toward zero, so a time before 1970 with a remainder steps one second
    // down: -1500 gives -1 - 1 = -2, while -2000 stays at -2.
    std::time_t seconds = static_cast<std::time_t>(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
    std::tm local{};
    localtime_r(&seconds, &local);
    // Six ints of up to 11 characters, five separators and the end mark need 72 characters at
    // most, so the text is not cut short.
    char text[96];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// A uniform number in [0, 1) from the operating system's cryptographic source.
double secureRandom() {
    uint64_t bits = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&bits), sizeof bits) != 1) {
        // Without the secure source no serial or password may be drawn.
        throw std::runtime_error("The random source failed.");
    }
    // The upper 53 bits fit a double exactly; scaled by 2^-53 the largest result is 1 - 2^-53, so
    // 1 itself does not occur.
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// Index in [0, n) for a uniform number in [0, 1); a source that gives 1 or more still stays inside.
size_t pick(double r, size_t n) {
    // An empty range has no valid index, yet 0 comes back: a caller must rule out emptiness first,
    // as MapDataLoad does.
    if (n == 0) return 0;
    double scaled = r * static_cast<double>(n);
    // Written as a negation so that NaN, which fails the comparison, ends at 0 just as a negative
    // number does.
    if (!(scaled >= 0)) return 0;
    size_t index = static_cast<size_t>(scaled);
    // With n = 36, a draw of 0.5 gives 18, while a draw of 1.0 gives 36 and is brought back to 35.
    return index < n ? index : n - 1;
}

// Places the entry by the list's ranking rule: a king-valued entry at the top, any other below every entry of
// at least its value. With the king rule, at most MAX_KINGS entries of exactly KING_SCORE stay. True when the
// entry went into the list.
bool insertRanked(std::vector<Highscore>& list, const Highscore& entry, size_t cap, bool kingRule) {
    size_t size = list.size();
    size_t position = size;
    if (entry.getValue() >= Database::KING_SCORE) {
        position = 0;
    } else {
        // Relies on a list in descending order and walks up from its end. For 90, 70, 70, 50 and a
        // new 70 it passes the 50 and stops at the 70 above it, so the position is 3 and the older
        // equal entries stay ahead.
        for (size_t i = size; i-- > 0;) {
            if (list[i].getValue() < entry.getValue()) {
                position = i;
            } else {
                break;
            }
        }
    }
    if (position < size) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), entry);
        if (kingRule && entry.getValue() == Database::KING_SCORE) {
            auto kings = std::count_if(list.begin(), list.end(), [](const Highscore& h) {
                return h.getValue() == Database::KING_SCORE;
            });
            // New kings enter at the top, so when the kings fill the front of the list, one over
            // the limit leaves the oldest at index MAX_KINGS.
            if (kings > Database::MAX_KINGS) list.erase(list.begin() + Database::MAX_KINGS);
        }
        // One insertion lengthens a list that kept within the cap by one entry, so dropping the
        // last is enough.
        if (list.size() > cap) list.pop_back();
        return true;
    }
    // Reached by an entry that beats none of the others, and by any entry for an empty list, a
    // king included. It is added while there is room and refused otherwise.
    if (size < cap) {
        list.push_back(entry);
        return true;
    }
    return false;
}

// HighscoreList puts a list element around these lines, while createTop500 writes them to its file
// as they are.
std::string scoreLines(const std::vector<Highscore>& list) {
    std::string text;
    for (const Highscore& entry : list) {
        text += "  ";
        text += entry.toString();
        text += '\n';
    }
    return text;
}

void defaultExit(int status) {
    // _Exit runs no exit handlers and need not flush the streams, so text still buffered would be
    // lost without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Start-up, files, log

void Database::LogFile::operator()(std::FILE* file) const {
    // Runs when the log pointer is reset or destroyed, where the result of fclose goes unheard.
    // close and appendLog release the pointer and call fclose themselves because they need that
    // result.
    if (file) std::fclose(file);
}

Database::Options Database::Options::fromEnvironment() {
    Options options;
    if (char* password = std::getenv("VORLHEIM_ADMIN_PASSWORD")) {
        // An empty value is taken over too; createAdministrator treats it like a missing one and
        // generates a password.
        options.adminPassword = password;
        // The process keeps no copy: the value is overwritten where the environment holds it, then removed.
        OPENSSL_cleanse(password, std::strlen(password));
        ::unsetenv("VORLHEIM_ADMIN_PASSWORD");
    }
    // An empty variable counts as not set, so the address that Options starts with stays.
    if (const char* email = std::getenv("VORLHEIM_ADMIN_EMAIL"); email && *email) options.adminEmail = email;
    return options;
}

// The password variable is removed from the environment as it is read, so a second store built
// this way in the same process finds none.
Database::Database(kavro::util::EventDispatcher* dispatcher, const std::vector<std::string>& arguments)
    : Database(dispatcher, arguments, Options::fromEnvironment()) {}

Database::Database(kavro::util::EventDispatcher* dispatcher, const std::vector<std::string>& arguments,
                   Options givenOptions)
    : dispatcher(dispatcher), options(std::move(givenOptions)) {
    // These let the pipeline report back: a lost write goes to lose, which counts and logs it, and
    // error lines and exceptions go to the log. They capture this, so the pipeline has to stay
    // within this object's lifetime, as a member does.
    CommitPipeline::Reports reports;
    reports.lost = [this](const std::string& path, const char* failure) { lose(path, failure); };
    reports.error = [this](const std::string& line) { appendLog(line, Debugger::ERROR); };
    reports.failed = [this](const std::exception* failure) {
        if (failure) {
            appendLog(*failure);
        } else {
            appendLog("A save's continuation failed.", Debugger::ERROR);
        }
    };
    // Has to exist before start runs: already the hero list is read through loadData, which asks
    // the pipeline for pending writes.
    pipeline = std::make_unique<CommitPipeline>(commitLimits.commits, std::move(reports));
    // Both functions are filled in before start, which ends through exit when it fails and draws
    // the administrator's password and serial from random.
    if (!options.exit) options.exit = defaultExit;
    if (!options.random) options.random = secureRandom;
    start(arguments);
}

// A commit still running is waited for by the pipeline's destructor; its saves are not answered any more.
Database::~Database() = default;

// The order of the steps counts. The log opens before there is anything to report, the user list
// is read before the hero list that is derived from it, and the administrator is looked up only
// when the indexes are filled.
void Database::start(const std::vector<std::string>& arguments) {
    ADMIN_NAME = "admin";
    // The store keeps the one copy of the clear password, until it is hashed or known to be unneeded.
    ADMIN_PASS = std::move(options.adminPassword);
    ADMIN_MAIL = options.adminEmail;
    // Stops one short of the end, so the value after a flag is in range and a final -admin without
    // a value is ignored. Of several such flags the last one wins.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-admin") ADMIN_NAME = arguments[i + 1];
    }

    // If this folder cannot be made, openLog fails below and ends the start-up with the reason.
    if (!FileManager::fileExists("logs")) FileManager::createDirectory("logs", OWNER_ONLY);
    if (!FileManager::fileExists("maps")) FileManager::createDirectory("maps", OWNER_ONLY);

    // The working directory holds the score files, "maps" the maps; account folders are cleared during the
    // account scan.
    removeLeftoverTemporaries(".");
    removeLeftoverTemporaries("maps");

    if (!openLog()) {
        // The reason is taken before anything else can change errno.
        std::string reason = std::strerror(errno);
        failStartup("The log file " + Debugger::getFullPath(logPath) + " could not be opened: " + reason);
    }

    // Both lists are documents in memory under a root of their own. The indexes share their nodes,
    // so an attribute changed through one is seen through the other.
    userList = std::make_unique<XMLTree>();
    auto userRoot = std::make_shared<XMLNode>(std::string("list"));
    userRoot->addAttribute("name", "User list");
    userList->setRoot(userRoot);
    heroList = std::make_unique<XMLTree>();
    auto heroRoot = std::make_shared<XMLNode>(std::string("list"));
    heroRoot->addAttribute("name", "Hero list");
    heroList->setRoot(heroRoot);

    createUserList();
    // The administrator's record starts the list (the ring turns, the order is kept).
    for (const Node& record : userRoot->getChildren()) {
        const std::string* name = record->getAttributeValue("username");
        if (name && *name == ADMIN_NAME) {
            userRoot->setChild(record);
            break;
        }
    }
    // Taken after the ring has turned: of two records with the same key, the one inserted first is
    // the one an index answers with, so the administrator's comes before the others.
    std::vector<Node> records = userRoot->getChildren();
    // One place more than there are records, for the administrator that may still be created
    // below.
    usersByName.reserve(records.size() + 1);
    usersByID.reserve(records.size() + 1);
    heroesByName.reserve(records.size() + 1);
    heroesByUsername.reserve(records.size() + 1);
    for (const Node& record : records) {
        insert(usersByName, record->getAttribute("username"), record);
        insert(usersByID, record->getAttribute("userid"), record);
    }
    createHeroList();
    createMapList();
    createScoreList();
    // Asked through the index, which has to be complete by now; otherwise an administrator that
    // exists would not be found and would be created again.
    if (!findUserNodeByUsername(ADMIN_NAME)) createAdministrator();
    // When the account already existed nothing has used the clear password, so it is wiped here as
    // well.
    ADMIN_PASS.wipe();

    appendLog("Database opened", Debugger::DEBUG);
    // The list texts are built only when they would be shown somewhere (log file or FLOOD output).
    if (Debugger::getDebugLevel() > 0 && Debugger::getDebugLevel() <= Debugger::DEBUG) {
        appendLog(LogText::ofDocument(*userList), Debugger::DEBUG);
        appendLog(LogText::ofDocument(*heroList), Debugger::DEBUG);
    }
    initKingOrQueen();
}

void Database::failStartup(const std::string& sentence) {
    std::fprintf(stderr, "%s\n", sentence.c_str());
    std::fflush(stderr);
    options.exit(1);
    // Reached only when the options brought an exit function that returns, as defaultExit does
    // not. The exception then keeps the caller from going on with a half-opened store.
    throw StartupError(sentence);
}

bool Database::openLog() {
    // A fresh identifier gives each start and each hourly replacement a file of its own.
    logPath = "logs/" + Identifier::createUniqueID() + ".xml";
    std::string path = Debugger::getFullPath(logPath);
    // Writes go to the end of the file, the mode lets only the owner read it, and O_CLOEXEC keeps
    // the descriptor out of programs the process may execute.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::FILE* file = ::fdopen(fd, "a");
    if (!file) {
        // close may change errno, from which start takes the reason for its message, so the error
        // of fdopen is kept and put back.
        int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    log.reset(file);
    // appendLog measures the age of the file from this moment.
    logInitTime = Clock::currentTimeMillis();
    return true;
}

// Takes the given password or draws one, hashes it, creates the account with UserCreate and
// registers it at once with the serial found in the new record. A failure on the way ends in
// failStartup, so the store does not run without its administrator.
void Database::createAdministrator() {
    // The address is checked before anything is written, so a bad setting is reported at every start
    // instead of leaving an unregistered administrator behind.
    if (isAllowedUsername(ADMIN_NAME) && !isAllowedEmail(ADMIN_MAIL)) {
        // A name that is not allowed passes this check on purpose of its condition: UserCreate
        // refuses it later with a sentence about the name.
        failStartup("Account registration failed due to an invalid email address.");
    }
    // Every copy of the clear password is wiped before it is freed: the text, the line of the password file
    // and (inside SecureHash) the copies the digest is made from.
    const bool generated = !ADMIN_PASS.hasValue() || ADMIN_PASS.get()->empty();
    std::optional<std::string> password(std::in_place);
    if (generated) {
        static constexpr char characters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        // The room includes the newline added below. Growing the text piece by piece could free an
        // old buffer that still holds part of the password.
        password->reserve(ADMIN_PASSWORD_LENGTH + 1);
        for (int32_t i = 0; i < ADMIN_PASSWORD_LENGTH; ++i) *password += characters[pick(random(), 62)];
        *password += '\n';
        // Written before the account exists: if the file fails, the start ends without leaving an
        // account whose password nobody could look up.
        const bool written = FileManager::writeFile(ADMIN_PASSWORD_FILE, *password, false, OWNER_ONLY);
        // The newline belongs to the file alone; left in place it would be hashed as part of the
        // password.
        password->pop_back();
        if (!written) {
            OPENSSL_cleanse(password->data(), password->size());
            failStartup("The administrator password file " + Debugger::getFullPath(ADMIN_PASSWORD_FILE) +
                        " could not be written.");
        }
    } else {
        password->reserve(ADMIN_PASS.get()->size());
        password->append(*ADMIN_PASS.get());
    }
    ADMIN_PASS.wipe();
    std::optional<std::string> digest = SecureHash::createHash(password);
    OPENSSL_cleanse(password->data(), password->size());
    Node record = UserCreate(ADMIN_NAME, digest, std::string(VERSION));
    if (record->equals("error")) {
        // No account came of it: a password file would name the password of nothing.
        if (generated) FileManager::deleteFile(ADMIN_PASSWORD_FILE);
        failStartup(orNull(record->getAttribute("desc")));
    }
    Result registered = UserRegister(record, ADMIN_MAIL, record->getAttribute("serial"));
    // A Result is empty on success and holds the error sentence otherwise, so a value here means
    // failure.
    if (registered) failStartup(*registered);
    if (generated) {
        // Names the file and not the password, which therefore does not appear in captured output.
        std::printf(
            "The administrator account \"%s\" was created; its password is in %s (readable by the owner "
            "only).\n",
            ADMIN_NAME.c_str(), Debugger::getFullPath(ADMIN_PASSWORD_FILE).c_str());
        std::fflush(stdout);
    }
}

size_t Database::close() {
    // Nobody hears the outcomes decided now: every failure among them is lost and counted, with those lost
    // since the stop began.
    closing = true;
    pipeline->setClosing(true);
    commit();
    // An answer still on its way when the connections closed never reached its client.
    pipeline->abandonDeliveries();
    pipeline->setClosing(false);
    closing = false;
    // Read and reset in one step, so a second close counts only what was lost after the first.
    const size_t lost = std::exchange(lostInStop, 0);
    if (lost > 0) {
        std::fprintf(stderr, "%zu %s failed while the server stopped and %s lost (see the log).\n", lost,
                     lost == 1 ? "write" : "writes", lost == 1 ? "is" : "are");
        std::fflush(stderr);
    }
    if (!log) return lost;
    appendLog("Database closed", Debugger::DEBUG);
    // Asked again because the call above may have closed the log itself, when it was due for
    // replacement and the new file could not be opened.
    if (!log) return lost;
    // Taken from its deleter so that the result of fclose, which writes out what is still
    // buffered, can be reported.
    std::FILE* file = log.release();
    if (std::fclose(file) != 0)
        std::fprintf(stderr, "The log file could not be closed: %s\n", std::strerror(errno));
    logPath.clear();
    return lost;
}

void Database::appendLog(std::string_view text) {
    appendLog(text, Debugger::DEBUG);
}

void Database::appendLog(std::string_view text, int32_t level) {
    Debugger::println(text, Debugger::FLOOD);
    int32_t current = Debugger::getDebugLevel();
    // A text is logged when the current level lies between 1 and the text's own level; 0 or less
    // turns the log off. A lower setting above 0 thus lets more through.
    if (!log || current <= 0 || current > level) return;
    int64_t now = Clock::currentTimeMillis();
    // The age is looked at only when there is something to log, so no timer is needed and a quiet
    // store keeps its old file.
    if (now > logInitTime + LOG_PERIOD) {
        std::FILE* file = log.release();
        logPath.clear();
        if (std::fclose(file) != 0 || !openLog()) {
            // With no log left, later calls return at the first check instead of trying a
            // replacement again for each line.
            log.reset();
            logPath.clear();
            std::fprintf(stderr, "The log file could not be replaced; the log is closed.\n");
            return;
        }
    }
    std::string line = timeStamp(now);
    line += ": ";
    line += text;
    // The line holds at least the time stamp, so back is valid for an empty text too. A text that
    // ends in a newline gets no second one.
    if (line.back() != '\n') line += '\n';
    // Flushed with each line, so a write error shows at the line it hit and the text is not left
    // in the buffer if the process dies.
    if (std::fwrite(line.data(), 1, line.size(), log.get()) != line.size() || std::fflush(log.get()) != 0) {
        std::fprintf(stderr, "The log file could not be written: %s\n", std::strerror(errno));
        // The log stays open after a failure: the error mark is cleared and the next line is tried
        // as usual.
        std::clearerr(log.get());
    }
}

void Database::appendLog(const std::exception& failure) {
    // Building the text can itself throw, for instance when memory runs out. The catch then prints
    // the bare message, so reporting one failure does not raise another.
    try {
        std::string text;
        int status = 0;
        const char* mangled = typeid(failure).name();
        // The demangled name comes from malloc and is therefore released with std::free. When
        // demangling fails, the raw type name is logged in its place.
        std::unique_ptr<char, void (*)(void*)> demangled(
            abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
        text = status == 0 && demangled ? demangled.get() : mangled;
        text += ": ";
        text += failure.what();
        appendLog(text, Debugger::ERROR);
    } catch (...) {
        std::fprintf(stderr, "%s\n", failure.what());
    }
}

std::string Database::getVersion() const {
    return VERSION;
}

// Cuts the id into four folder levels so that no single folder holds all accounts: "12345678AB"
// with "userdata.xml" gives "1234/56/78/AB/userdata.xml". An absent id or one of fewer than eight
// characters has no path, which callers must check.
std::optional<std::string> Database::getFilePath(const std::optional<std::string>& userid,
                                                 std::string_view file) const {
    if (!userid || userid->size() < 8) return std::nullopt;
    const std::string& id = *userid;
    std::string path;
    path.reserve(id.size() + file.size() + 4);
    path.append(id, 0, 4).append("/").append(id, 4, 2).append("/").append(id, 6, 2).append("/");
    path.append(id, 8, std::string::npos).append("/").append(file);
    return path;
}

void Database::saveData(const std::optional<std::string>& userid, std::string_view file,
                        const XMLTree& document, const char* failure, CommitPipeline::Continuation done) {
    std::optional<std::string> path;
    // The path stays empty without an id, a file name or a root element; the continuation then
    // goes to the pipeline's refuse and nothing is staged.
    if (userid && !file.empty() && document.getRoot()) path = getFilePath(userid, file);
    if (!path) return pipeline->refuse(done);
    // Every logged document is a copy without "password" and "serial" attributes; it is logged once saved.
    std::optional<std::string> logged;
    // Made now and not in the continuation, which may run when the caller's document no longer
    // exists. The text to write is taken here for the same reason.
    if (Debugger::getDebugLevel() == Debugger::ERROR) logged = LogText::ofDocument(document);
    CommitPipeline::Write saved;
    saved.path = std::move(*path);
    saved.text = documentText(document);
    saved.failure = failure;
    // These files are replaced whole from a client's document, so a failed save should leave what
    // stood there before.
    saved.restoresOld = true;
    saved.done = [this, logged = std::move(logged),
                  done = std::move(done)](CommitPipeline::Outcome& outcome) {
        if (outcome.isWritten() && logged) appendLog(*logged, Debugger::ERROR);
        done(outcome);
    };
    write(std::move(saved));
}

void Database::saveRecord(const Node& record, const char* failure, CommitPipeline::Continuation done,
                          std::vector<std::string> newFolders) {
    std::optional<std::string> userid = record->getAttribute("userid");
    std::optional<std::string> path = getFilePath(userid, USER_FILE);
    if (!path) return pipeline->refuse(done);
    // Every logged document is a copy without "password" and "serial" attributes; it is logged once saved.
    XMLTree document(record);  // a deep copy: the record alone, not its neighbours in the list
    std::optional<std::string> logged;
    if (Debugger::getDebugLevel() == Debugger::ERROR) logged = LogText::ofDocument(document);
    CommitPipeline::Write saved;
    saved.path = *path;
    saved.text = documentText(document);
    saved.failure = failure;
    // The text goes to the disk as the record is when its commit starts.
    saved.remake = [record] { return documentText(XMLTree(record)); };
    saved.newFolders = std::move(newFolders);
    saved.done = [this, record, failure, logged = std::move(logged),
                  done = std::move(done)](CommitPipeline::Outcome& outcome) {
        if (outcome.isWritten() && logged) appendLog(*logged, Debugger::ERROR);
        // Goes first because it may put a value back, as UserRegister does with the serial, and
        // the second write below has to carry it.
        done(outcome);
        // Only a record still found under its id is written again. After a deletion, or for a
        // creation that failed and was never listed, a new write would bring back a file that has
        // to stay away.
        if (!outcome.isWritten() && findUserNodeByUserID(record->getAttribute("userid")) == record) {
            writeRecordAgain(record, failure);
        }
    };
    write(std::move(saved));
}

// The disk may hold the failed write's text or an older one: the record goes again as memory holds it now,
// with what the failure put back. A save of it already staged writes that anyway; a write of this kind that
// fails is lost (nobody waits for it) and not tried again.
void Database::writeRecordAgain(const Node& record, const char* failure) {
    std::optional<std::string> path = getFilePath(record->getAttribute("userid"), USER_FILE);
    if (!path || isPending(*path)) return;
    CommitPipeline::Write again;
    again.path = std::move(*path);
    again.text = documentText(XMLTree(record));
    again.remake = [record] { return documentText(XMLTree(record)); };
    again.failure = failure;
    write(std::move(again));
}

std::optional<std::string> Database::loadData(const std::optional<std::string>& userid,
                                              std::string_view file) {
    std::optional<std::string> path = getFilePath(userid, file);
    if (!path) return std::nullopt;
    // A save of this file that is still under way ends first, so the text read is the outcome of
    // that save and not the state before it.
    settle(*path);
    return FileManager::readFile(*path);
}

bool Database::deleteData(const std::optional<std::string>& userid, std::string_view file) {
    std::optional<std::string> path = getFilePath(userid, file);
    if (!path) return false;
    // Without this a write still under way could land after the deletion and bring the file back.
    settle(*path);
    return FileManager::deleteFile(*path);
}

// ---------------------------------------------------------------------------------------------------------
// Group commit

void Database::write(std::string path, std::string text, const char* failure,
                     CommitPipeline::Continuation done) {
    CommitPipeline::Write plain;
    plain.path = std::move(path);
    plain.text = std::move(text);
    plain.failure = failure;
    plain.done = std::move(done);
    write(std::move(plain));
}

void Database::write(CommitPipeline::Write write) {
    // Without a listener nobody would be told to start a commit later, so the write is carried out
    // at once.
    if (!commitListener) return pipeline->writeNow(std::move(write));
    bool opened = false;
    pipeline->stage(std::move(write), &opened);
    if (opened) {
        // Only the write that opens a batch sets the time, from which isCommitDue measures the
        // age. It is set before the listener is called, which may ask right away.
        batchOpenedAt = Clock::currentTimeMillis();
        commitListener->batchOpened();
    }
}

bool Database::isPending(const std::string& path) const {
    return pipeline->isPending(path);
}

void Database::settle(const std::string& path) {
    if (isPending(path)) pipeline->settle(path);
}

// Turns a continuation form into a call that returns its result. A refusal usually answers at once
// and needs no commit; a staged save answers while commit drains the pipeline. The continuation
// holds a reference to result, so it has to run before this function returns.
template <class Value, class Operation>
Value Database::now(Operation operation) {
    std::optional<Value> result;
    // The caller of a plain form gets the outcome (and reports a failure itself).
    operation([this, &result](Value value) {
        outcomeDelivered();
        result = std::move(value);
    });
    if (!result) commit();
    // Relies on the continuation having run by now, at once or during commit: there is no value to
    // give back otherwise.
    return std::move(*result);
}

void Database::setCommitListener(CommitListener* listener) {
    // Writes still staged are carried out before the listener goes, since nobody would start their
    // commit afterwards.
    if (!listener) commit();
    commitListener = listener;
}

void Database::setCommitLimits(const CommitLimits& limits) {
    commitLimits = limits;
    // The number of commits is the pipeline's to keep; the limits on time, files and bytes are
    // read here by isCommitDue and isBatchFull.
    pipeline->setBound(limits.commits);
}

bool Database::isCommitDue() const {
    if (!hasPendingWrites()) return false;
    // The writes may wait for as long as the last commit took: under load one sync serves what came
    // meanwhile.
    const int64_t age = std::max(commitLimits.milliseconds, pipeline->lastCommitMillis());
    // A full batch goes at once, any other when it is old enough: with a limit of 5 milliseconds
    // and a last commit that took 12, the larger counts and the batch is due after 12.
    return isBatchFull() || Clock::currentTimeMillis() - batchOpenedAt >= age;
}

bool Database::isBatchFull() const {
    // Every save waiting for a commit counts, also one that replaced an earlier save of its file: a client
    // that saves one file over and over is held back like one that saves as many files.
    return pipeline->stagedSaves() >= commitLimits.files || pipeline->stagedBytes() >= commitLimits.bytes;
}

void Database::startCommit() {
    pipeline->start();
}

bool Database::finishCommit(int64_t waitMillis) {
    return pipeline->finish(waitMillis);
}

void Database::outcomeDelivered() {
    pipeline->told();
}

Database::Delivery Database::outcomeQueued() {
    return pipeline->deliverLater();
}

void Database::lose(const std::string& path, const char* failure) {
    // Counted only during a stop, for the total that close prints; at other times the log line is
    // the only trace of the loss.
    if (closing || stopping.load()) ++lostInStop;
    appendLog("Write lost: " + LogText::ofLine(path) + ": " + failure, Debugger::ERROR);
}

void Database::commit() {
    pipeline->drain();
}

// Makes the levels from the top down, since each needs its parent. Returns those the account's
// commit still has to make durable: the ones made here and shared ones made earlier by a creation
// whose success is not known yet. Nothing comes back for a short id or when a folder cannot be
// made.
std::optional<std::vector<std::string>> Database::createUserDirectory(
    const std::optional<std::string>& userid) {
    if (!userid || userid->size() < 8) return std::nullopt;
    const std::string& id = *userid;
    std::string levels[4] = {id.substr(0, 4), id.substr(0, 4) + "/" + id.substr(4, 2),
                             id.substr(0, 4) + "/" + id.substr(4, 2) + "/" + id.substr(6, 2), ""};
    levels[3] = levels[2] + "/" + id.substr(8);
    std::vector<std::string> made;
    for (size_t i = 0; i < 4; ++i) {
        const bool ownFolder = i == 3;
        if (!FileManager::fileExists(levels[i])) {
            if (!FileManager::createDirectory(levels[i], OWNER_ONLY)) return std::nullopt;
            // A shared level may be used by other accounts before this creation is written, so it
            // is remembered until a creation that listed it succeeds. The account's own folder
            // concerns nobody else.
            if (!ownFolder) undurableFolders.insert(levels[i]);
            made.push_back(levels[i]);
        } else if (!ownFolder && undurableFolders.count(levels[i]) != 0) {
            // The level exists but its making may still fail to last, so this account lists it as
            // well and does not depend on the other creation.
            made.push_back(levels[i]);
        }
    }
    return made;
}

bool Database::deleteUserDirectory(const std::optional<std::string>& userid) {
    if (!userid || userid->size() < 8) return false;
    std::optional<std::string> file = getFilePath(userid, "");
    // An empty file name gives the folder with a slash at its end, which is cut off:
    // "1234/56/78/AB/" becomes "1234/56/78/AB".
    std::string directory = file->substr(0, file->size() - 1);
    // A folder that is already gone is what the caller wants, so it counts as success.
    if (!FileManager::fileExists(directory)) return true;
    removeLeftoverTemporaries(directory);
    return FileManager::deleteDirectory(directory, true);
}

// Walks the four levels that getFilePath lays out and adds a record for each readable account
// file. Only the list is filled: start builds the indexes afterwards, when the administrator's
// record stands in front.
void Database::createUserList() {
    const XMLNodePtr& root = userList->getRoot();
    std::optional<std::vector<std::string>> top = FileManager::listDirectories(".");
    if (!top) return;
    // Takes out the first folder whose name ends in "logs". Other folders are walked too and give
    // nothing unless an account file lies four levels deep.
    auto logs = std::find_if(top->begin(), top->end(), [](const std::string& name) {
        return name.size() >= 4 && name.compare(name.size() - 4, 4, "logs") == 0;
    });
    if (logs != top->end()) top->erase(logs);
    for (const std::string& first : *top) {
        auto seconds = FileManager::listDirectories(first);
        // A folder that cannot be listed costs only the accounts below it; the scan goes on with
        // the next one, here and on the deeper levels.
        if (!seconds) continue;
        for (const std::string& second : *seconds) {
            std::string secondPath = first + "/" + second;
            auto thirds = FileManager::listDirectories(secondPath);
            if (!thirds) continue;
            for (const std::string& third : *thirds) {
                std::string thirdPath = secondPath + "/" + third;
                auto fourths = FileManager::listDirectories(thirdPath);
                if (!fourths) continue;
                for (const std::string& fourth : *fourths) {
                    std::string path = "./" + thirdPath + "/" + fourth + "/" + USER_FILE;
                    std::optional<std::string> text = FileManager::readFile(path);
                    if (!text) continue;
                    // Each account file is parsed on its own, so a damaged file cannot swallow the accounts
                    // that follow it; a file that gives no "user" element is left out and logged.
                    XMLTree document(*text);
                    const XMLNodePtr& record = document.getRoot();
                    if (!record || !record->equals("user")) {
                        appendLog("Unreadable account file left out: " + LogText::ofLine(path),
                                  Debugger::ERROR);
                        continue;
                    }
                    // A heap copy of exactly the record's size: the parsed document's blocks go with it.
                    root->addChild(std::make_shared<XMLNode>(record));
                }
            }
        }
    }
}

// Derives the entries from the hero files of the listed accounts, so the user list must be
// complete. An entry keeps just the hero's and the account's name; the rest stays in the file.
// Accounts without a readable hero file or a hero name get no entry.
void Database::createHeroList() {
    for (const Node& record : userList->getRoot()->getChildren()) {
        std::optional<std::string> username = record->getAttribute("username");
        if (!username) continue;
        std::optional<std::string> text = loadData(record->getAttribute("userid"), HERO_FILE);
        if (!text) continue;
        XMLTree document(*text);
        if (!document.getRoot()) continue;
        std::optional<std::string> name = document.getRoot()->getAttribute("name");
        if (!name) continue;
        auto hero = std::make_shared<XMLNode>(std::string("hero"));
        hero->addAttribute("name", std::move(name));
        hero->addAttribute("username", std::move(username));
        addHero(hero);
    }
}

// Stands where a record or hero would be returned: callers tell the two apart by the element name
// "error" and read the sentence from "desc".
Database::Node Database::getErrorNode(const std::string& text) {
    auto error = std::make_shared<XMLNode>(std::string("error"));
    error->addAttribute("desc", text);
    return error;
}

// Goes through the options, so draws can come from a source given there; secureRandom serves when
// none was given.
double Database::random() {
    return options.random();
}

// The vector is new but its nodes are the store's own, so a change to a node changes the record
// itself.
std::vector<Database::Node> Database::getUserRecords() const {
    return userList->getRoot()->getChildren();
}

std::vector<Database::Node> Database::getHeroEntries() const {
    return heroList->getRoot()->getChildren();
}

// ---------------------------------------------------------------------------------------------------------
// Indexes

void Database::addUser(const Node& record) {
    // List and indexes change together. The keys are read from the record, so its username and
    // userid must stay the same while it is listed; removeUser would otherwise look under a key
    // that was never entered.
    userList->getRoot()->addChild(record);
    insert(usersByName, record->getAttribute("username"), record);
    insert(usersByID, record->getAttribute("userid"), record);
}

void Database::removeUser(const Node& record) {
    userList->getRoot()->removeChild(record);
    erase(usersByName, record->getAttribute("username"), record);
    erase(usersByID, record->getAttribute("userid"), record);
}

void Database::addHero(const Node& hero) {
    heroList->getRoot()->addChild(hero);
    insert(heroesByName, hero->getAttribute("name"), hero);
    insert(heroesByUsername, hero->getAttribute("username"), hero);
}

void Database::removeHero(const Node& hero) {
    heroList->getRoot()->removeChild(hero);
    erase(heroesByName, hero->getAttribute("name"), hero);
    erase(heroesByUsername, hero->getAttribute("username"), hero);
}

// The first node entered under a key is the one firstOf gives. Later nodes with the same key are
// kept behind it in their order, so double names read from the disk are not lost. A node without
// the key is not indexed.
void Database::insert(Index& index, const std::optional<std::string>& key, const Node& node) {
    if (!key) return;
    // Adds an empty entry only when the key is new, so one search both finds and creates.
    auto [entry, added] = index.try_emplace(*key);
    if (added) {
        entry->second.first = node;
    } else {
        entry->second.later.push_back(node);
    }
}

// When the first node goes, the oldest of the later ones takes its place: with A first and B and C
// behind it, erasing A leaves B first and C behind. A key whose last node goes is removed whole.
void Database::erase(Index& index, const std::optional<std::string>& key, const Node& node) {
    if (!key) return;
    auto found = index.find(*key);
    if (found == index.end()) return;
    IndexEntry& entry = found->second;
    if (entry.first == node) {
        if (entry.later.empty()) {
            index.erase(found);
            return;
        }
        entry.first = std::move(entry.later.front());
        entry.later.erase(entry.later.begin());
        return;
    }
    auto at = std::find(entry.later.begin(), entry.later.end(), node);
    // A node that does not stand under this key changes nothing.
    if (at != entry.later.end()) entry.later.erase(at);
}

Database::Node Database::firstOf(const Index& index, const std::optional<std::string>& key) {
    if (!key) return nullptr;
    auto found = index.find(*key);
    if (found == index.end()) return nullptr;
    return found->second.first;
}

// ---------------------------------------------------------------------------------------------------------
// Accounts

bool Database::isVersionAccepted(const std::optional<std::string>& version) {
    // Byte order of UTF-8 equals code-unit order against this ASCII text.
    return version && std::string_view(*version).compare(VERSION) >= 0;
}

std::string Database::drawUserID() {
    // Identifiers only grow within a run; one whose account (in the list or on disk) exists is passed over.
    for (;;) {
        std::string id = Identifier::createUniqueID();
        if (usersByID.count(id)) continue;
        // The disk is asked as well because a folder without a readable account file is missing
        // from the index. The empty file name gives the folder with a slash at its end, which is
        // cut off.
        std::optional<std::string> file = getFilePath(id, "");
        if (FileManager::fileExists(file->substr(0, file->size() - 1))) continue;
        return id;
    }
}

// The form for callers that need the outcome on return; the checks and the save are those of the
// form with a continuation.
Database::Node Database::UserCreate(const std::optional<std::string>& username,
                                    const std::optional<std::string>& password,
                                    const std::optional<std::string>& version) {
    return now<Node>([&](Made done) { UserCreate(username, password, version, std::move(done)); });
}

// The checks come first and leave nothing behind. Then the folder is made, the name reserved and
// the record saved. The record joins the user list only in the continuation, so nobody can find an
// account that is not on the disk.
void Database::UserCreate(const std::optional<std::string>& username,
                          const std::optional<std::string>& password,
                          const std::optional<std::string>& version, Made done) {
    if (!isVersionAccepted(version)) {
        return done(getErrorNode(
            "Your client software needs to be updated.\nThis server requires Version 1.06 (140112) or "
            "newer."));
    }
    if (!isAllowedUsername(username))
        return done(getErrorNode("User creation failed due to an invalid username."));
    // The store keeps digests, so a text that does not have the form of one is refused here and
    // cannot end up as a password.
    if (!SecureHash::isSecureHash(password))
        return done(getErrorNode("User creation failed due to an invalid password."));
    // A creation of the same name still under way decides whether the name is free. The commit
    // brings it to its end, and the lookup after it then sees the account or its absence.
    if (pendingUsernames.count(*username)) commit();
    if (findUserNodeByUsername(username))
        return done(getErrorNode("User creation failed due to an existing user."));
    std::string userid = drawUserID();
    auto record = std::make_shared<XMLNode>(std::string("user"));
    record->addAttribute("userid", userid);
    record->addAttribute("username", *username);
    record->addAttribute("password", *password);
    // UserRegister later asks for this key as the proof that the account may be registered.
    record->addAttribute("serial", createSerial());
    std::optional<std::vector<std::string>> folders = createUserDirectory(userid);
    if (!folders) return done(getErrorNode(WriteFailed::USER_CREATE));
    // Set only after the folders were made, so the refusal above has nothing to take back. Until
    // the continuation runs, this is the one sign that the name is in use, as the indexes do not
    // have it yet.
    pendingUsernames.insert(*username);
    // A creation that fails takes back what it put in place: its account folder goes (see CommitPipeline).
    std::vector<std::string> above(folders->begin(), folders->end() - (folders->empty() ? 0 : 1));
    saveRecord(
        record, WriteFailed::USER_CREATE,
        [this, record, name = *username, above = std::move(above),
         done = std::move(done)](CommitPipeline::Outcome& outcome) {
            // The reservation ends with either outcome and before done runs, so whoever hears of a
            // failure can try the name again at once.
            pendingUsernames.erase(name);
            if (!outcome.isWritten()) return done(getErrorNode(WriteFailed::USER_CREATE));
            // This success made the shared folders durable, so later creations need not list them
            // any more.
            for (const std::string& folder : above) undurableFolders.erase(folder);
            // Listed before done is called, so the account can already be found by whatever done
            // starts.
            addUser(record);
            done(record);
        },
        std::move(*folders));
}

Database::Node Database::UserVerify(const std::optional<std::string>& username,
                                    const std::optional<std::string>& proof,
                                    const std::optional<std::string>& sessionId,
                                    const std::optional<std::string>& version) {
    return now<Node>([&](Made done) { UserVerify(username, proof, sessionId, version, std::move(done)); });
}

// The client does not send its password digest but a proof: the digest hashed together with the
// session id. The store makes the same hash from its own copy and compares, so a proof fits one
// session id.
void Database::UserVerify(const std::optional<std::string>& username, const std::optional<std::string>& proof,
                          const std::optional<std::string>& sessionId,
                          const std::optional<std::string>& version, Made done) {
    if (!isVersionAccepted(version)) {
        return done(getErrorNode(
            "Your client software needs to be updated.\nThis server requires Version 1.06 (140112) or "
            "newer."));
    }
    Node record = findUserNodeByUsername(username);
    if (!record) return done(getErrorNode("User verification failed due to an invalid user id."));
    if (!SecureHash::isSecureHash(proof))
        return done(getErrorNode("User verification failed due to an invalid password."));
    std::optional<std::string> stored = record->getAttribute("password");
    std::optional<std::string> expected;
    // Without a stored digest or a session id this stays empty, and the next check ends the
    // verification.
    if (stored && sessionId) expected = SecureHash::createHash(stored, sessionId);
    if (!expected) return done(getErrorNode("User verification failed due to an invalid session id."));
    // Compared in constant time; both are 40 characters here.
    if (expected->size() != proof->size() ||
        CRYPTO_memcmp(expected->data(), proof->data(), proof->size()) != 0) {
        return done(getErrorNode("User verification failed due to a wrong password."));
    }
    // In milliseconds; UserDecay measures the time since the last login from it. A failed save
    // does not take it back.
    record->setOrAddAttribute("lastlogin", std::to_string(Clock::currentTimeMillis()));
    saveRecord(record, WriteFailed::USER_VERIFY,
               [record, done = std::move(done)](CommitPipeline::Outcome& outcome) {
                   // The client counts as verified only when the login time has been written;
                   // otherwise it gets the error node.
                   done(outcome.isWritten() ? record : getErrorNode(WriteFailed::USER_VERIFY));
               });
}

Database::Result Database::UserDelete(const Node& record, bool cheater) {
    if (!record) return "User deletion failed due to an invalid user id.";
    std::optional<std::string> username = record->getAttribute("username");
    // The administrator's account is protected here, whoever asks; an account without a name
    // cannot be told from it and is refused too.
    if (!username || *username == ADMIN_NAME) return "User deletion failed due to an invalid user name.";
    if (cheater && Debugger::getDebugLevel() == Debugger::ERROR) {
        appendLog("UserDelete (cheater): " + LogText::ofLine(*username), Debugger::ERROR);
    }
    std::optional<std::string> userid = record->getAttribute("userid");
    // The account file goes first. If that fails, nothing else has been touched and the account is
    // still whole; once it is gone, the remaining steps go on whatever they return, since an
    // account need not have a hero or other data.
    if (!deleteData(userid, USER_FILE)) return "User deletion failed due to missing user data.";
    TempDataDelete(record);
    ConfDataDelete(record);
    // Finds the account through the index by its name, so it has to run before removeUser.
    HeroDelete(username, cheater);
    // The account is gone: its hero entry goes with it even when the hero file would not go, so a later
    // account of the same name can have a hero again.
    if (Node hero = findHeroNodeByUsername(username)) removeHero(hero);
    deleteUserDirectory(userid);
    removeUser(record);
    // Changes the list in memory only; the score file follows when HighscoreAdd next writes the
    // list.
    removeHighscores(userid);
    // The ruler pointers would otherwise hold on to the deleted account. The record has already
    // left the list, so the search cannot find it again.
    if (record == kingNode || record == queenNode) initKingOrQueen();
    return std::nullopt;
}

Database::Result Database::UserRegister(const Node& record, const std::optional<std::string>& email,
                                        const std::optional<std::string>& serial) {
    return now<Result>([&](Done done) { UserRegister(record, email, serial, std::move(done)); });
}

void Database::UserRegister(const Node& record, const std::optional<std::string>& email,
                            const std::optional<std::string>& serial, Done done) {
    if (!record) return done("Account registration failed due to an invalid user id.");
    // A pending save of the account may be a registration, whose failure puts the serial back: the check
    // below must see the outcome.
    if (std::optional<std::string> file = getFilePath(record->getAttribute("userid"), USER_FILE))
        settle(*file);
    std::optional<std::string> current = record->getAttribute("serial");
    if (!serial || !current || *serial != *current) {
        return done("Account registration failed due to an invalid serial key.");
    }
    if (!isAllowedEmail(email)) return done("Account registration failed due to an invalid email address.");
    // A new serial replaces the one just used, so the same key cannot register the account a
    // second time.
    record->setOrAddAttribute("serial", createSerial());
    record->setOrAddAttribute("email", *email);
    saveRecord(record, WriteFailed::USER_REGISTER,
               [record, old = *serial, done = std::move(done)](CommitPipeline::Outcome& outcome) {
                   if (outcome.isWritten()) return done(std::nullopt);
                   // The old serial goes back so that the user can try again with the key at hand.
                   // saveRecord then writes the record once more, with this value in it.
                   record->setAttribute("serial", old);
                   done(WriteFailed::USER_REGISTER);
               });
}

std::string Database::createSerial() {
    std::string serial;
    for (int32_t i = 0; i < SERIAL_LENGTH; ++i) serial += SERIAL_CHARACTERS[pick(random(), 36)];
    return serial;
}

std::string Database::createPassword() {
    static constexpr const char* classes[3] = {"0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                               "abcdefghijklmnopqrstuvwxyz"};
    // The lengths of the three texts above, in the same order; a text that changes needs its
    // number changed too.
    static constexpr size_t sizes[3] = {10, 26, 26};
    std::string password;
    for (int i = 0; i < 8; ++i) {
        // Draws the kind first and then a character of that kind, so digits take about a third of
        // the places although they are 10 of 62 characters. Two draws of 0.5 give kind 1 and index
        // 13, the letter N.
        size_t type = pick(random(), 3);
        password += classes[type][pick(random(), sizes[type])];
    }
    return password;
}

// The continuation that turns a record save's outcome into the operation's result.
CommitPipeline::Continuation Database::sentence(Done done, const char* failure) {
    // The failure text is kept as a bare pointer until the commit ends, so it must outlive the
    // call, as a string literal does.
    return [done = std::move(done), failure](CommitPipeline::Outcome& outcome) {
        done(outcome.isWritten() ? Result() : Result(failure));
    };
}

Database::Result Database::UserChangePass(const Node& record, const std::optional<std::string>& password) {
    return now<Result>([&](Done done) { UserChangePass(record, password, std::move(done)); });
}

void Database::UserChangePass(const Node& record, const std::optional<std::string>& password, Done done) {
    if (!record) return done("Password change failed due to an invalid user id.");
    if (!SecureHash::isSecureHash(password))
        return done("Password change failed due to an invalid password.");
    // Takes effect in memory at once, for the next UserVerify too; the continuation only tells
    // whether it reached the disk.
    record->setOrAddAttribute("password", *password);
    saveRecord(record, WriteFailed::USER_CHANGE_PASS,
               sentence(std::move(done), WriteFailed::USER_CHANGE_PASS));
}

Database::Result Database::UserResetPass(const Node& record) {
    if (!record) return "Password reset failed due to an invalid user id.";
    if (!record->getAttribute("email")) return "Password reset failed due to a missing email address.";
    std::string password = createPassword();
    std::optional<std::string> digest = SecureHash::createHash(password);
    OPENSSL_cleanse(password.data(), password.size());
    if (!digest) return "Password reset failed due to invalid user data.";
    record->setOrAddAttribute("password", *digest);
    return now<Result>([&](Done done) {
        constexpr const char* failure = "Password reset failed due to invalid user data.";
        saveRecord(record, failure, sentence(std::move(done), failure));
    });
}

Database::Result Database::UserMute(const std::optional<std::string>& username) {
    Node record = findUserNodeByUsername(username);
    if (!record) return "User muting failed due to an invalid user id.";
    record->setOrAddAttribute("muted", "true");
    return now<Result>([&](Done done) {
        constexpr const char* failure = "User muting failed due to invalid user data.";
        saveRecord(record, failure, sentence(std::move(done), failure));
    });
}

Database::Result Database::UserUnmute(const std::optional<std::string>& username) {
    Node record = findUserNodeByUsername(username);
    if (!record) return "User unmuting failed due to an invalid user id.";
    // Unmuting takes the attribute away instead of setting it to false, so the record looks like
    // one that was never muted.
    record->removeAttribute("muted");
    return now<Result>([&](Done done) {
        constexpr const char* failure = "User unmuting failed due to invalid user data.";
        saveRecord(record, failure, sentence(std::move(done), failure));
    });
}

// A missing record counts as not muted, so callers need no check of their own.
bool Database::isMuted(const Node& record) const {
    return record && record->getBooleanAttribute("muted");
}

// Lists hero names, not account names; a muted account without a hero therefore does not appear.
std::vector<std::string> Database::getMuteList() const {
    std::vector<std::string> names;
    for (const Node& record : userList->getRoot()->getChildren()) {
        if (!isMuted(record)) continue;
        Node hero = findHeroNodeByUsername(record->getAttribute("username"));
        if (!hero) continue;
        if (std::optional<std::string> name = hero->getAttribute("name")) names.push_back(std::move(*name));
    }
    return names;
}

std::string Database::UserDecay(int32_t days) {
    // Fewer than 30 days, zero and negative numbers included, remove nothing, so a slip in the
    // argument cannot take accounts that were used lately.
    if (days < 30) return "removed 0 accounts.";
    // Widened to 64 bits before the multiplication: 30 days are already 2,592,000,000
    // milliseconds, more than a 32-bit int holds.
    int64_t cutoff = Clock::currentTimeMillis() - static_cast<int64_t>(days) * 86400000LL;
    // Gathered first and deleted afterwards, because UserDelete takes records out of the list
    // being walked here.
    std::vector<Node> candidates;
    for (const Node& record : userList->getRoot()->getChildren()) {
        std::optional<std::string> username = record->getAttribute("username");
        // An account with an email address is registered and does not decay, however long ago its
        // last login was.
        if (!username || *username == ADMIN_NAME || record->getAttribute("email")) continue;
        std::optional<std::string> lastlogin = record->getAttribute("lastlogin");
        // Without a login time there is no age to judge, so the account stays.
        if (!lastlogin) continue;
        int64_t value = record->getLongAttribute("lastlogin");
        // The smallest 64-bit number is taken as the sign of an unreadable text, unless the text
        // spells that very number.
        bool number = value != INT64_MIN || *lastlogin == "-9223372036854775808";
        // A text of fewer than 13 characters is read as seconds: 1700000000 has 10 and becomes
        // 1700000000000 milliseconds.
        if (number && lastlogin->size() < 13) value *= 1000;
        // A login time that is present but not a number counts as decayed, like one before the
        // cutoff.
        if (!number || value < cutoff) candidates.push_back(record);
    }
    int32_t removed = 0;
    for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
        // A result with a value is a failure: it is logged, not counted, and the remaining
        // accounts are still tried.
        if (Result failure = UserDelete(*candidate, false)) {
            appendLog(*failure, Debugger::ERROR);
        } else {
            ++removed;
        }
    }
    return "removed " + std::to_string(removed) + " accounts.";
}

// Letters and digits of ASCII only, and at least one. No name can therefore hold a slash, a blank
// or a quotation mark.
bool Database::isAllowedUsername(const std::optional<std::string>& text) {
    if (!hasText(text)) return false;
    return std::all_of(text->begin(), text->end(), isAsciiLetterOrDigit);
}

// Tests characters and allows one @ at most; it does not show that the address can receive mail.
bool Database::isAllowedEmail(const std::optional<std::string>& text) {
    if (!hasText(text)) return false;
    if (std::count(text->begin(), text->end(), '@') > 1) return false;
    return std::all_of(text->begin(), text->end(), [](char c) {
        return isAsciiLetterOrDigit(c) || c == '_' || c == '-' || c == '.' || c == '@';
    });
}

// Neither a dot nor a slash passes, so a text accepted here cannot name another folder when
// MapDataLoad makes a file name of it.
bool Database::isAllowedDataType(const std::optional<std::string>& text) {
    if (!hasText(text)) return false;
    return std::all_of(text->begin(), text->end(),
                       [](char c) { return isAsciiLetterOrDigit(c) || c == '_' || c == '-'; });
}

std::optional<std::string> Database::findEmailByUsername(const std::optional<std::string>& username) const {
    Node record = findUserNodeByUsername(username);
    if (!record) return std::nullopt;
    std::string id = orNull(record->getAttribute("userid"));
    // The account id follows in brackets, as in "Unregistered [12345678AB]" for an account without
    // an address.
    if (std::optional<std::string> email = record->getAttribute("email")) return *email + " [" + id + "]";
    return "Unregistered [" + id + "]";
}

std::optional<std::string> Database::findSerialByUsername(const std::optional<std::string>& username) const {
    Node record = findUserNodeByUsername(username);
    if (!record) return std::nullopt;
    return orNull(record->getAttribute("serial")) + " [" + orNull(record->getAttribute("userid")) + "]";
}

bool Database::isAdmin(const std::optional<std::string>& username) const {
    return username && *username == ADMIN_NAME;
}

Database::Node Database::findUserNodeByUsername(const std::optional<std::string>& username) const {
    return firstOf(usersByName, username);
}

Database::Node Database::findUserNodeByUserID(const std::optional<std::string>& userid) const {
    return firstOf(usersByID, userid);
}

Database::Node Database::findHeroNodeByHeroname(const std::optional<std::string>& heroname) const {
    return firstOf(heroesByName, heroname);
}

Database::Node Database::findHeroNodeByUsername(const std::optional<std::string>& username) const {
    return firstOf(heroesByUsername, username);
}

// Takes two steps, as the hero entry knows only its account's name: hero name to entry, then
// username to record. Either may be missing, and the result is null then.
Database::Node Database::findUserNodeByHeroname(const std::optional<std::string>& heroname) const {
    Node hero = findHeroNodeByHeroname(heroname);
    if (!hero) return nullptr;
    return findUserNodeByUsername(hero->getAttribute("username"));
}

std::optional<std::string> Database::findUserIDByHeroname(const std::optional<std::string>& heroname) const {
    Node record = findUserNodeByHeroname(heroname);
    if (!record) return std::nullopt;
    return record->getAttribute("userid");
}

std::optional<std::string> Database::findUsernameByHeroname(
    const std::optional<std::string>& heroname) const {
    Node record = findUserNodeByHeroname(heroname);
    if (!record) return std::nullopt;
    return record->getAttribute("username");
}

std::optional<std::string> Database::findUsernameByUserID(const std::optional<std::string>& userid) const {
    Node record = findUserNodeByUserID(userid);
    if (!record) return std::nullopt;
    return record->getAttribute("username");
}

std::optional<std::string> Database::findHeronameByUserID(const std::optional<std::string>& userid) const {
    Node record = findUserNodeByUserID(userid);
    if (!record) return std::nullopt;
    Node hero = findHeroNodeByUsername(record->getAttribute("username"));
    if (!hero) return std::nullopt;
    return hero->getAttribute("name");
}

// ---------------------------------------------------------------------------------------------------------
// Heroes, player data, the ruler

Database::Node Database::HeroCreate(const Node& record, const XMLTree* document) {
    return now<Node>([&](Made done) { HeroCreate(record, document, std::move(done)); });
}

// Keeps two rules: one hero for an account and one account for a hero name. Both are checked
// against the listed heroes and against creations that are still being written.
void Database::HeroCreate(const Node& record, const XMLTree* document, Made done) {
    if (!record) return done(getErrorNode("Hero creation failed due to an invalid user name."));
    std::optional<std::string> username = record->getAttribute("username");
    // The lookup below sees only written heroes, so a creation for this account still under way is
    // brought to its end first. The hero name is treated in the same way further down.
    if (username && pendingHeroAccounts.count(*username)) commit();
    if (findHeroNodeByUsername(username))
        return done(getErrorNode("Hero creation failed due to an existing hero."));
    std::optional<std::string> name;
    if (document && document->getRoot()) name = document->getRoot()->getAttribute("name");
    if (!name) return done(getErrorNode("Hero creation failed due to invalid hero data."));
    if (pendingHeroNames.count(*name)) commit();
    if (findHeroNodeByHeroname(name))
        return done(getErrorNode("Hero creation failed due to an an existing hero."));
    // Name and account stay reserved until the continuation runs; the hero list does not show them
    // before that.
    pendingHeroNames.insert(*name);
    if (username) pendingHeroAccounts.insert(*username);
    auto hero = std::make_shared<XMLNode>(std::string("hero"));
    hero->addAttribute("name", name);
    hero->addAttribute("username", username);
    // A creation that fails leaves what was there before: no hero file (see saveData).
    saveData(record->getAttribute("userid"), HERO_FILE, *document, WriteFailed::HERO_CREATE,
             [this, hero, name = *name, username, done = std::move(done)](CommitPipeline::Outcome& outcome) {
                 pendingHeroNames.erase(name);
                 if (username) pendingHeroAccounts.erase(*username);
                 if (!outcome.isWritten()) return done(getErrorNode(WriteFailed::HERO_CREATE));
                 // Entered only when the hero file is written, so neither lookup gives a hero
                 // whose file is missing.
                 addHero(hero);
                 done(hero);
             });
}

Database::Result Database::HeroSave(const Node& record, const Node& hero, const XMLTree* document) {
    return now<Result>([&](Done done) { HeroSave(record, hero, document, std::move(done)); });
}

void Database::HeroSave(const Node& record, const Node& hero, const XMLTree* document, Done done) {
    if (!record) return done("Hero saving failed due to an invalid user name.");
    if (!hero) return done("Hero saving failed due to missing hero data.");
    if (!document || !document->getRoot()) return done("Hero saving failed due to invalid hero data.");
    // The temporary data goes only after the hero is saved, and only what was saved of it before.
    const uint64_t order = pipeline->nextOrder();  // the hero file's staging
    saveData(record->getAttribute("userid"), HERO_FILE, *document, WriteFailed::HERO_SAVE,
             [this, record, order, done = std::move(done)](CommitPipeline::Outcome& outcome) {
                 if (!outcome.isWritten()) return done(WriteFailed::HERO_SAVE);
                 // Done before the answer, so a client that hears of the success no longer finds
                 // the old temporary data.
                 deleteTempDataBefore(record, order, outcome);
                 done(std::nullopt);
             });
}

Database::Node Database::HeroLoad(const Node& record) const {
    if (!record) return nullptr;
    return findHeroNodeByUsername(record->getAttribute("username"));
}

std::optional<std::string> Database::HeroLoad(const Node& record, const Node& hero) {
    if (!record) return std::nullopt;
    std::optional<std::string> userid = record->getAttribute("userid");
    std::optional<std::string> text;
    if (hero) text = loadData(userid, HERO_FILE);
    // An account without a hero, or with an unreadable hero file, gets an empty element; no value
    // at all comes back only for a missing record.
    if (!text) return std::string("<hero/>\n");
    XMLTree document(*text);
    const XMLNodePtr& root = document.getRoot();
    if (!root) return std::string("<hero/>\n");
    // Adds one of the two: the queen's name while a queen rules, else the king's, for which
    // getKing has a default when nobody rules.
    if (queenNode) {
        root->addAttribute("queen", getQueen());
    } else {
        root->addAttribute("king", getKing());
    }
    if (std::optional<std::string> temp = loadData(userid, TEMP_FILE)) {
        XMLTree tempData(*temp);
        if (tempData.getRoot()) {
            if (std::optional<std::string> checksum = tempData.getRoot()->getAttribute("checksum")) {
                // Only the checksum of the temporary data is passed on, not the data. Without a
                // readable file or a checksum the attribute is left out.
                root->addAttribute("tempdata", std::move(checksum));
            }
        }
    }
    // The attributes were added to a document parsed for this answer, so the hero file keeps its
    // content.
    return document.toString();
}

Database::Result Database::HeroDelete(const Node& record, const Node& hero, bool cheater) {
    if (!record) return "Hero deletion failed due to an invalid user name.";
    if (!hero) return "Hero deletion failed due to missing hero data.";
    if (cheater && Debugger::getDebugLevel() == Debugger::ERROR) {
        appendLog("HeroDelete (cheater): " + LogText::ofLine(orNull(hero->getAttribute("name"))),
                  Debugger::ERROR);
    }
    // The entry is taken from the list only after the file is gone. When the deletion fails, both
    // stay and still agree.
    if (!deleteData(record->getAttribute("userid"), HERO_FILE)) {
        return "Hero deletion failed due to an invalid file handle.";
    }
    removeHero(hero);
    return std::nullopt;
}

Database::Result Database::HeroDelete(const std::optional<std::string>& username, bool cheater) {
    return HeroDelete(findUserNodeByUsername(username), findHeroNodeByUsername(username), cheater);
}

Database::Result Database::HeroCrown(const Node& record, const Node& hero, bool female) {
    return now<Result>([&](Done done) { HeroCrown(record, hero, female, std::move(done)); });
}

void Database::HeroCrown(const Node& record, const Node& hero, bool female, Done done) {
    if (!record) return done("Hero crowning failed due to an invalid user name.");
    if (!hero) return done("Hero crowning failed due to missing hero data.");
    // The answer depends on the new ruler's save alone; how the saves of former rulers end is not
    // passed to the caller.
    auto ignored = [](CommitPipeline::Outcome&) {};
    // Both pointers are cleared, whichever is set, so one ruler is left after the crowning.
    if (kingNode) {
        kingNode->removeAttribute("king");
        saveRecord(kingNode, WriteFailed::HERO_CROWN, ignored);
        kingNode = nullptr;
    }
    if (queenNode) {
        queenNode->removeAttribute("queen");
        saveRecord(queenNode, WriteFailed::HERO_CROWN, ignored);
        queenNode = nullptr;
    }
    // A ruler attribute left over on this record (from a failed save) would be read before the new one.
    removeAll(*record, {"king", "queen"});
    if (female) {
        // The value is the hero's name, which getQueen and getKing return without looking up the
        // hero.
        record->addAttribute("queen", hero->getAttribute("name"));
        queenNode = record;
    } else {
        record->addAttribute("king", hero->getAttribute("name"));
        kingNode = record;
    }
    saveRecord(record, WriteFailed::HERO_CROWN, sentence(std::move(done), WriteFailed::HERO_CROWN));
}

void Database::initKingOrQueen() {
    kingNode = nullptr;
    queenNode = nullptr;
    // The first record in list order that carries either attribute rules, and king is asked before
    // queen if a record has both. At most one of the two pointers is set afterwards.
    for (const Node& record : userList->getRoot()->getChildren()) {
        if (record->getAttribute("king")) {
            kingNode = record;
            return;
        }
        if (record->getAttribute("queen")) {
            queenNode = record;
            return;
        }
    }
}

std::optional<std::string> Database::getKing() const {
    if (kingNode) {
        if (std::optional<std::string> name = kingNode->getAttribute("king")) return name;
    }
    // The default name stands only when nobody rules; while a queen does, there is no king and
    // nothing comes back.
    if (!queenNode) return std::string(DEFAULT_KING);
    return std::nullopt;
}

std::optional<std::string> Database::getQueen() const {
    if (queenNode) return queenNode->getAttribute("queen");
    return std::nullopt;
}

Database::Result Database::ConfDataSave(const Node& record, const XMLTree* document) {
    return now<Result>([&](Done done) { ConfDataSave(record, document, std::move(done)); });
}

void Database::ConfDataSave(const Node& record, const XMLTree* document, Done done) {
    if (!record) return done("User data save failed due to an invalid user id.");
    if (!document || !document->getRoot()) return done("User data save failed due to invalid user data.");
    saveData(record->getAttribute("userid"), CONF_FILE, *document, WriteFailed::CONF_DATA_SAVE,
             sentence(std::move(done), WriteFailed::CONF_DATA_SAVE));
}

// The text is parsed and printed anew, so a file without a usable root element counts as missing
// and is not handed on.
std::optional<std::string> Database::ConfDataLoad(const Node& record) {
    if (!record) return std::nullopt;
    std::optional<std::string> text = loadData(record->getAttribute("userid"), CONF_FILE);
    if (!text) return std::nullopt;
    XMLTree document(*text);
    if (!document.getRoot()) return std::nullopt;
    return document.toString();
}

Database::Result Database::ConfDataDelete(const Node& record) {
    if (!record) return "User data deletion failed due to an invalid user id.";
    // A file that does not exist is reported as an error here; UserDelete, which calls this for
    // every account, ignores the result.
    if (!deleteData(record->getAttribute("userid"), CONF_FILE)) {
        return "User data deletion failed due to missing user data.";
    }
    return std::nullopt;
}

Database::Result Database::TempDataSave(const Node& record, const XMLTree* document) {
    return now<Result>([&](Done done) { TempDataSave(record, document, std::move(done)); });
}

void Database::TempDataSave(const Node& record, const XMLTree* document, Done done) {
    if (!record) return done("Temp data save failed due to an invalid user id.");
    if (!document || !document->getRoot()) return done("Temp data save failed due to invalid user data.");
    // A pending hero save deletes the temporary data once it is written, but not this save's (see
    // deleteTempDataBefore): nothing waits for it.
    saveData(record->getAttribute("userid"), TEMP_FILE, *document, WriteFailed::TEMP_DATA_SAVE,
             sentence(std::move(done), WriteFailed::TEMP_DATA_SAVE));
}

// The hero save staged as order succeeded: the temporary data saved before it goes, as if the deletion came
// right after the hero file in its folder's commits. A temporary-data save staged after it stays: when its
// write came in the same commit and succeeded, the file is already its content; otherwise the file still
// holds what came before the hero save (a later save waits for the folder's next commit, or failed and put
// that back) and goes now, and the later commit writes the newer data or, failing, leaves the file deleted,
// its state before that save. The folder's commit has ended, so nothing writes the file meanwhile.
void Database::deleteTempDataBefore(const Node& record, uint64_t order,
                                    const CommitPipeline::Outcome& outcome) {
    std::optional<std::string> path = getFilePath(record->getAttribute("userid"), TEMP_FILE);
    // If the hero save has order 7, temporary data of order 6 is deleted here, while data of order
    // 8 written by the same commit stays.
    if (!path || outcome.wroteLater(*path, order)) return;
    FileManager::deleteFile(*path);
}

Database::Result Database::TempDataDelete(const Node& record) {
    if (!record) return "Temp data deletion failed due to an invalid user id.";
    if (!deleteData(record->getAttribute("userid"), TEMP_FILE)) {
        return "Temp data deletion failed due to missing user data.";
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------
// Maps, highscores

void Database::createMapList() {
    mapList.clear();
    mapNames.clear();
    std::optional<std::vector<std::string>> files = FileManager::listFiles("maps");
    if (!files) return;
    for (std::string& name : *files) {
        // The length is checked first, as size() - 4 would wrap around for a shorter name and
        // compare would throw.
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".vhm") == 0) {
            // Copied into the set before the next line moves the text away. The set answers
            // whether a name is taken, the vector lets a map be drawn by index, and both hold the
            // same names.
            mapNames.insert(name);
            mapList.push_back(std::move(name));
        }
    }
}

Database::Result Database::MapDataSave(const Node& record, const XMLTree* document) {
    return now<Result>([&](Done done) { MapDataSave(record, document, std::move(done)); });
}

void Database::MapDataSave(const Node& record, const XMLTree* document, Done done) {
    if (!record) return done("Map data saving failed due to an invalid user id.");
    std::optional<std::string> userid = record->getAttribute("userid");
    if (!userid || !document || !document->getRoot())
        return done("Map data saving failed due to missing map data.");
    // A tree made from the root is a copy, so the userid added next goes into the stored map and
    // not into the caller's document.
    XMLTree map(document->getRoot());
    map.getRoot()->addAttribute("userid", *userid);
    // A name that is taken (listed, staged or on disk) is drawn again, so no map is ever overwritten.
    std::string name;
    do {
        name = Identifier::createUniqueID() + ".vhm";
    } while (mapNames.count(name) || isPending("maps/" + name) || FileManager::fileExists("maps/" + name));
    CommitPipeline::Write saved;
    saved.path = "maps/" + name;
    saved.text = map.toString();
    saved.failure = WriteFailed::MAP_DATA_SAVE;
    saved.restoresOld = true;  // a new file: a failed save leaves none
    saved.done = [this, name, done = std::move(done)](CommitPipeline::Outcome& outcome) {
        if (!outcome.isWritten()) return done(WriteFailed::MAP_DATA_SAVE);
        // Listed only once written, so MapDataLoad cannot pick a map that is not on the disk.
        // Until then the pending path keeps the name from being drawn again.
        mapNames.insert(name);
        mapList.push_back(name);
        done(std::nullopt);
    };
    write(std::move(saved));
}

// An id that names a listed map gives that map. In other cases chance decides whether a map comes
// back at all, and which one, so an empty result need not be an error.
std::optional<std::string> Database::MapDataLoad(const std::optional<std::string>& mapId) {
    // Only a name of the map list is ever turned into a path, and only from a plain identifier.
    auto load = [](const std::string& name) -> std::optional<std::string> {
        std::optional<std::string> text = FileManager::readFile("maps/" + name);
        if (!text) return std::nullopt;
        XMLTree document(*text);
        const XMLNodePtr& root = document.getRoot();
        if (!root) return std::nullopt;
        // The id of the account that saved the map stays in the file and is not given out; the
        // file name is added in its place.
        root->removeAttribute("userid");
        root->addAttribute("file", name);
        return document.toString();
    };
    if (isAllowedDataType(mapId)) {
        std::string name = *mapId + ".vhm";
        if (mapNames.count(name)) {
            // A listed map that cannot be read or parsed falls through to the draw below.
            if (std::optional<std::string> text = load(name)) return text;
        }
    }
    if (mapList.empty()) return std::nullopt;
    // A die from 1 to 6: 0 gives 1, 0.5 gives 4 and 0.99 gives 6. The two throws are added.
    int32_t first = static_cast<int32_t>(random() * 6 + 1);
    int32_t second = static_cast<int32_t>(random() * 6 + 1);
    size_t count = mapList.size();
    // The more maps there are, the easier a map comes: up to 6 maps need a 12, one throw in 36; up
    // to 12 need at least 11, three in 36; up to 24 at least 10, six in 36; more than that at
    // least 9, ten in 36.
    int32_t threshold = count <= 6 ? 12 : count <= 12 ? 11 : count <= 24 ? 10 : 9;
    if (first + second < threshold) return std::nullopt;
    return load(mapList[pick(random(), count)]);
}

void Database::createScoreList() {
    scores.clear();
    std::optional<std::string> text = FileManager::readFile(SCORE_FILE);
    if (!text) return;
    XMLTree document(*text);
    if (!document.getRoot()) return;
    for (const XMLNodePtr& child : document.getRoot()->getChildren()) {
        std::optional<std::string> userid = child->getAttribute("userid");
        std::optional<std::string> name = child->getAttribute("name");
        // An entry without an account or a name is dropped. The rest are taken in file order and
        // not ranked again, so insertRanked depends on the order in which the file was written.
        if (!userid || !name) continue;
        scores.emplace_back(std::move(userid), std::move(name), child->getIntAttribute("value"),
                            child->getBooleanAttribute("female"), child->getBooleanAttribute("level20"));
    }
}

Database::Result Database::HighscoreAdd(const Node& record, const std::optional<std::string>& name,
                                        int32_t value, bool female, bool level20) {
    return now<Result>(
        [&](Done done) { HighscoreAdd(record, name, value, female, level20, std::move(done)); });
}

void Database::HighscoreAdd(const Node& record, const std::optional<std::string>& name, int32_t value,
                            bool female, bool level20, Done done) {
    if (!record) return done("Highscore adding failed due to invalid user id.");
    if (!name) return done("Highscore adding failed due to invalid hero name.");
    Highscore entry(record->getAttribute("userid"), name, value, female, level20);
    // A score too low for the list is not an error: the caller gets a success and nothing is
    // written.
    if (!insertRanked(scores, entry, HIGHSCORES, true)) return done(std::nullopt);
    // Within a batch each insertion stages the whole list again: the file is written once, with the last.
    write(SCORE_FILE, HighscoreList(), WriteFailed::HIGHSCORE_ADD,
          sentence(std::move(done), WriteFailed::HIGHSCORE_ADD));
}

// Serves as the content of the score file too, so its form has to stay one that createScoreList
// can read back.
std::string Database::HighscoreList() const {
    return "<list name=\"Highscore list\">\n" + scoreLines(scores) + "</list>\n";
}

void Database::removeHighscores(const std::optional<std::string>& userid) {
    if (!userid) return;
    // Goes backwards, so erasing an entry does not shift those still to be looked at; an empty
    // list skips the loop.
    for (size_t i = scores.size(); i-- > 0;) {
        if (scores[i].getUserID() && *scores[i].getUserID() == *userid) {
            scores.erase(scores.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// Builds the list from the scores in each account's configuration file, not from the highscores in
// memory. It reads and parses one file per account on the calling thread, so its time grows with
// the number of accounts.
void Database::createTop500() {
    std::vector<Highscore> top;
    for (const Node& record : userList->getRoot()->getChildren()) {
        std::optional<std::string> userid = record->getAttribute("userid");
        std::optional<std::string> text = loadData(userid, CONF_FILE);
        if (!text) continue;
        XMLTree document(*text);
        if (!document.getRoot()) continue;
        for (const XMLNodePtr& child : document.getRoot()->getChildren()) {
            if (!child->equals("score")) continue;
            std::optional<std::string> name = child->getAttribute("name");
            // Presence is asked before the number is read, so a score without a value is left out
            // instead of being ranked by whatever stands for a missing number.
            if (!name || !child->getAttribute("value")) continue;
            int32_t value = child->getIntAttribute("value");
            // King values stay out, which is why insertRanked is called without the king rule
            // below.
            if (value >= KING_SCORE) continue;
            insertRanked(
                top, Highscore(userid, std::move(name), value, child->getBooleanAttribute("female"), false),
                TOP_LENGTH, false);
        }
    }
    write(TOP_FILE, scoreLines(top), "The top list could not be written.", [](CommitPipeline::Outcome&) {});
}
