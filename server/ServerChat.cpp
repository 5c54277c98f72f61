// The chat relay, the town crier and the administrator's chat commands of Server. Dispatcher thread only.
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Database.h"
#include "LogText.h"
#include "Outbox.h"
#include "Server.h"
#include "Session.h"
#include "kavro/net/ServerSocket.h"
#include "kavro/util/Clock.h"
#include "kavro/util/CodeUnits.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/Decimal.h"
#include "kavro/util/SecureHash.h"
#include "kavro/util/Timer.h"
#include "kavro/xml/XMLTree.h"

using kavro::util::CodeUnits;
using kavro::util::Debugger;
using kavro::xml::XMLTree;

namespace {

// The size test comes first, so a text shorter than the prefix fails without a comparison.
bool startsWith(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A decimal integer in 32 bits, none for an absent text.
std::optional<int32_t> parseInt(const std::optional<std::string>& text) {
    // The argument of a command is absent unless exactly one was given, so the callers get none
    // here for a missing number and need no test of their own.
    if (!text) return std::nullopt;
    return kavro::util::Decimal::parseInt(*text);
}

// An account identifier: 19 units whose first is a digit.
bool isUserID(const std::optional<std::string>& p) {
    // The length test must come before the look at the first character, which an empty text does
    // not have. Only that first character has to be a digit; the other 18 are not examined, so a
    // hero name of this shape is taken for an identifier too.
    return p && CodeUnits::length(*p) == 19 && (*p)[0] >= '0' && (*p)[0] <= '9';
}

// A fresh password of eight letters and digits from the system's random source.
std::string randomPassword() {
    // These 57 characters leave out I, O, l, 0 and 1, which are easily mistaken for one another
    // when a password is read or typed.
    static constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string password;
    // One draw of 16 bytes can yield fewer than eight characters once the rejected ones are gone,
    // so drawing goes on until the password is full.
    while (password.size() < 8) {
        std::array<unsigned char, 16> bytes{};
        // RAND_bytes returns 1 on success. After any other result the buffer is not used and a new
        // draw is made, so the password never contains the zeros the array starts with.
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) continue;
        for (unsigned char b : bytes) {
            // Reject the tail of the byte range so every character is equally likely.
            if (b >= 256 - 256 % alphabet.size()) continue;
            // 256 % 57 is 28, so bytes 228 to 255 were rejected above and four values remain for
            // each character: 0, 57, 114 and 171 all give 'A'.
            password += alphabet[b % alphabet.size()];
            if (password.size() == 8) break;
        }
    }
    return password;
}

}  // namespace

// Gets the single argument of a command by splitting at every blank, dropping empty pieces at the
// end and requiring exactly two pieces. "/kick Bob" and "/kick Bob  " both give "Bob". "/kick "
// gives none, and so do "/kick Bob Smith" and "/kick  Bob" with two blanks, which make three
// pieces. A name containing a blank therefore cannot be given to a command.
std::optional<std::string> Server::filterNameFromMessage(std::string_view t) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t blank = t.find(' ', start);
        if (blank == std::string_view::npos) {
            // The rest after the last blank is a piece even when it is empty; the trimming below
            // relies on that to ignore trailing blanks.
            pieces.emplace_back(t.substr(start));
            break;
        }
        pieces.emplace_back(t.substr(start, blank - start));
        start = blank + 1;
    }
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    if (pieces.size() != 2) return std::nullopt;
    return pieces[1];
}

void Server::relayChat(bool admin, const std::string& source, const std::string& text,
                       const std::string& language, const std::optional<std::string>& title) {
    // The values are plain text at this point, so each one that comes from a user or a record is
    // escaped before it goes into the message. Otherwise a '<' or a quote in a chat line would be
    // read as markup.
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"admin", admin ? "true" : "false"},
        {"source", XMLTree::addEntities(source)},
        {"message", XMLTree::addEntities(text)},
        {"language", XMLTree::addEntities(language)},
    };
    // Without a title the pair is left out altogether, so a receiver can tell no title from an
    // empty one.
    if (title) pairs.emplace_back("title", XMLTree::addEntities(*title));
    kavro::net::Pairs message(pairs.begin(), pairs.end());
    getOutbox().send(socket, kavro::net::Socket::buildMessage("broadcast", &message, nullptr));
}

// Decides between two results: text is what gets relayed, reply is what the sender alone is told.
// A return of none does not tell whether the message was relayed, since missing input gives none
// as well. Commands are recognised for the administrator only; the same "/kick Bob" from another
// user is ordinary chat, subject to muting and the level filter.
std::optional<std::string> Server::Broadcast(const Record& record, const Record& hero,
                                             const std::optional<std::string>& message,
                                             const std::optional<std::string>& language,
                                             const std::optional<std::string>& title, int32_t level) {
    // Cleared before any return, so that a mark left by an earlier command cannot be applied to
    // the reply of this message.
    secretReply = false;
    if (!record || !hero || !message || !language) return std::nullopt;
    auto name = record->getAttribute("username");
    bool admin = database->isAdmin(name);
    std::optional<std::string> reply;
    std::optional<std::string> text = message;

    if (admin) {
        // The text was un-escaped once with the message, whose diagnostics are written; a failure of this
        // second reading is the administrator's to hear of, in the reply, so that one message still writes
        // at most 8 KiB of diagnostics.
        auto t = XMLTree::parseEntities(*message, XMLTree::Diagnostics::NONE);
        if (!t) {
            reply = "Server was unable to parse the message.";
            text.reset();
        } else if (startsWith(*t, "/")) {
            // The second reading t serves only to recognise and run commands. An administrator's
            // text without the slash is relayed as it came in message, not as t.
            auto [commandReply, commandText] = runCommand(*t);
            reply = commandReply;
            text = commandText;
        }
    } else if (database->isMuted(record)) {
        reply = "Your messages are blocked until you are unmuted by the admin.";
        text.reset();
    }

    if (text) {
        // The level set by "/filter" is the lowest one let through: with LEVEL 5, a level 4 hero
        // gets the reply below and a level 5 hero is relayed. The administrator passes at any
        // level, and so do the announcements of commands.
        if (admin || level >= LEVEL) {
            std::string heroName = hero->getAttribute("name").value_or("null");
            // The comparison is for equality, so no line is written at any other debug level. Only
            // relayed text gets here; a command's reply, which may hold a password, does not.
            if (Debugger::getDebugLevel() == Debugger::ERROR) {
                std::string line = "Broadcast (" + heroName;
                if (title) line += " " + *title;
                line += "): " + XMLTree::addEntities(*text);
                appendLog(LogText::ofLine(line), Debugger::ERROR);
            }
            relayChat(admin, heroName, *text, *language, title);
        } else {
            reply = "Your messages are blocked until you have reached level " + std::to_string(LEVEL) + ".";
        }
    }
    return reply;
}

// Tries the commands in turn and fills exactly one half of the pair: a reply for the
// administrator, or a text that everyone is to see. Commands with an argument are matched
// including the blank after the word, those without one by the whole text, so "/kill" and "/mutes
// " both fall through to the last line.
std::pair<std::optional<std::string>, std::optional<std::string>> Server::runCommand(const std::string& t) {
    using Result = std::pair<std::optional<std::string>, std::optional<std::string>>;
    const auto p = filterNameFromMessage(t);
    const std::string missingData = t + " fails due to missing user data.";
    // The user name behind a hero name, unless it is missing or the administrator's.
    auto targetOf = [this](const std::optional<std::string>& heroName) -> std::optional<std::string> {
        // An unknown hero and the administrator's own hero give the same none, so the commands
        // below need a single test. A result also implies that the hero name was present, which is
        // why they may use *p after testing n alone.
        if (!heroName) return std::nullopt;
        auto n = database->findUsernameByHeroname(heroName);
        if (!n || database->isAdmin(n)) return std::nullopt;
        return n;
    };

    if (t == "/shutdown") {
        // The timer doubles as the mark that a countdown has begun; a second "/shutdown" neither
        // restarts nor shortens it.
        if (shutdownTimer) return Result{"Server is already shutting down.", std::nullopt};
        // The time first, so the monitor never sees the countdown without it.
        shutdownTime = kavro::util::Clock::currentTimeMillis();
        // The Server is the timer's listener, so this command only starts the countdown and the
        // server goes on working until the timer event arrives.
        shutdownTimer = std::make_unique<kavro::util::Timer>(*dispatcher, this, shutdownInterval);
        shutdownTimer->start();
        shuttingDown = true;
        return Result{std::nullopt, "Server is shutting down in 60 seconds."};
    }
    if (startsWith(t, "/filter ")) {
        if (!p || p->empty()) return Result{"/filter fails due to a missing level.", std::nullopt};
        auto n = parseInt(p);
        // The range is checked before LEVEL is touched, so a refused value leaves the filter as it
        // was.
        if (!n || *n < 1 || *n > 20) return Result{"/filter fails due to an invalid level.", std::nullopt};
        LEVEL = *n;
        return Result{std::nullopt, "Chat filter has been set to level " + std::to_string(*n) + "."};
    }
    if (startsWith(t, "/whois ")) {
        // The look-up works both ways: an identifier is answered with user name and hero name, a
        // hero name with user name and identifier.
        if (isUserID(p)) {
            auto user = database->findUserNodeByUserID(p);
            auto heroName = database->findHeronameByUserID(p);
            if (user && heroName) {
                return Result{
                    *p + " = " + user->getAttribute("username").value_or("null") + " [" + *heroName + "]",
                    std::nullopt};
            }
            return Result{missingData, std::nullopt};
        }
        auto user = database->findUserNodeByHeroname(p);
        // The look-up ran even if the argument was missing, so p is tested here before it is
        // dereferenced.
        if (user && p) {
            return Result{*p + " = " + user->getAttribute("username").value_or("null") + " [" +
                              user->getAttribute("userid").value_or("null") + "]",
                          std::nullopt};
        }
        return Result{missingData, std::nullopt};
    }
    if (startsWith(t, "/email ")) {
        auto found = database->findEmailByUsername(p);
        if (found && p) return Result{*p + " = " + *found, std::nullopt};
        return Result{missingData, std::nullopt};
    }
    if (startsWith(t, "/serial ")) {
        auto found = database->findSerialByUsername(p);
        if (found && p) {
            // Set only when the reply really contains the serial; the failure reply below may be
            // logged.
            secretReply = true;
            return Result{*p + " = " + *found, std::nullopt};
        }
        return Result{missingData, std::nullopt};
    }
    if (startsWith(t, "/reset ")) {
        auto user = database->findUserNodeByUsername(p);
        if (!user) return Result{missingData, std::nullopt};
        // A random password instead of the user name, told to the administrator only.
        std::string password = randomPassword();
        // The store is given only the hash. The plain password exists in this function and in the
        // reply, so it cannot be looked up again later.
        auto e = UserChangePass(user, kavro::util::SecureHash::createHash(password));
        // When the change fails, the administrator gets the store's answer and not the generated
        // password, which would not work.
        if (e) return Result{e, std::nullopt};
        secretReply = true;
        return Result{t + " completed succesfully. New password: " + password, std::nullopt};
    }
    if (startsWith(t, "/kill ")) {
        auto n = targetOf(p);
        if (!n) return Result{missingData, std::nullopt};
        // The store's answer is not passed on: the relayed text is the same either way.
        if (!getSession(n)) database->HeroDelete(n, false);
        return Result{std::nullopt, *p + " is struck by a bolt of lightning."};
    }
    if (startsWith(t, "/kick ")) {
        auto n = targetOf(p);
        if (!n) return Result{missingData, std::nullopt};
        auto s = getSession(n);
        if (!s) return Result{t + " fails due to a missing session.", std::nullopt};
        s->disconnect();
        return Result{std::nullopt, *p + " is hit by a boot of kicking."};
    }
    if (startsWith(t, "/ban ")) {
        // targetOf knows hero names only, so this command resolves its target itself and must
        // repeat the exclusion of the administrator.
        bool byID = isUserID(p);
        auto n = byID ? database->findUsernameByUserID(p) : database->findUsernameByHeroname(p);
        if (!n || database->isAdmin(n)) return Result{missingData, std::nullopt};
        // The session is disconnected before the account is deleted, so that the deletion does not
        // come first under a user still playing.
        if (auto s = getSession(n)) s->disconnect();
        UserDelete(database->findUserNodeByUsername(n), false);
        // A ban by identifier is announced without it, so the number is not shown to the players.
        return Result{std::nullopt, byID ? std::string("An unknown vorl is hit by a club of banning.")
                                         : *p + " is hit by a club of banning."};
    }
    if (startsWith(t, "/decay ")) {
        auto d = parseInt(p);
        if (!d) return Result{t + " fails due to invalid parameter.", std::nullopt};
        return Result{t + " " + database->UserDecay(*d), std::nullopt};
    }
    if (startsWith(t, "/mute ")) {
        auto n = targetOf(p);
        if (!n) return Result{missingData, std::nullopt};
        auto e = database->UserMute(n);
        // The store's error goes to the administrator alone; the players read of a muting only
        // when it took place.
        if (e) return Result{e, std::nullopt};
        return Result{std::nullopt, *p + " is hit by a kiss of muting."};
    }
    if (startsWith(t, "/unmute ")) {
        auto n = targetOf(p);
        if (!n) return Result{missingData, std::nullopt};
        auto e = database->UserUnmute(n);
        if (e) return Result{e, std::nullopt};
        return Result{std::nullopt, *p + " is no longer muted."};
    }
    if (t == "/mutes") {
        auto names = database->getMuteList();
        if (names.empty()) return Result{"/mutes:", std::nullopt};
        std::string list = "/mutes: ";
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0) list += ", ";
            list += names[i];
        }
        return Result{list, std::nullopt};
    }
    if (t == "/sucker") {
        // This is a load followed by a separate store, not one atomic step. It is enough because
        // commands run on the dispatcher thread only.
        suckerEnabled = !suckerEnabled;
        return Result{suckerEnabled ? "SUCKER tax is now enabled." : "SUCKER tax is now disabled.",
                      std::nullopt};
    }
    if (t == "/killem") {
        killemEnabled = !killemEnabled;
        return Result{killemEnabled ? "Kill 'em all is now enabled." : "Kill 'em all is now disabled.",
                      std::nullopt};
    }
    // An unknown command is answered and not relayed, so a mistyped one does not appear in the
    // chat.
    return Result{t + " is not recognized by the server.", std::nullopt};
}

// The arguments are the rulers before a change and the store is asked for the present ones, so the
// caller must note the old names first and call this after the change. An old king takes
// precedence: when one is given, oldQueen is not looked at. With neither, a first coronation
// passes without an announcement.
void Server::BroadcastHeir(const std::optional<std::string>& oldKing,
                           const std::optional<std::string>& oldQueen) {
    auto king = database->getKing();
    auto queen = database->getQueen();
    std::optional<std::string> announcement;
    if (oldKing) {
        // From old king A, a new king B gives "King A is dead. Long live King B!". If A still
        // reigns nothing is announced, even when the queen has changed; if no king is left, a
        // present queen is named.
        if (king && *king != *oldKing) {
            announcement = "King " + *oldKing + " is dead. Long live King " + *king + "!";
        } else if (!king && queen) {
            announcement = "King " + *oldKing + " is dead. Long live Queen " + *queen + "!";
        }
    } else if (oldQueen) {
        if (king) {
            announcement = "Queen " + *oldQueen + " is dead. Long live King " + *king + "!";
        } else if (queen && *queen != *oldQueen) {
            announcement = "Queen " + *oldQueen + " is dead. Long live Queen " + *queen + "!";
        }
    }
    if (!announcement) return;
    const kavro::net::Pairs message = {{"crier", "true"},
                                       {"source", XMLTree::addEntities("Town crier")},
                                       {"message", XMLTree::addEntities(*announcement)}};
    getOutbox().send(socket, kavro::net::Socket::buildMessage("broadcast", &message, nullptr));
}
