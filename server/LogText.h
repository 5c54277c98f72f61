// LogText: the copies of client messages, stored documents and player-chosen texts that go into the log.
//
// A logged copy never holds a secret and never starts a line of its own: every "password" and "serial"
// attribute of every element is left out (repeated ones and ones without a value too), and CR and LF inside
// names, values and element data are written as "&#13;" and "&#10;". The escaping happens on the written
// element lines themselves, so any text a client sends (stand-in characters included) stays what it was.
//
// Ownership: the functions return new strings and never change their arguments.
// Threads: no state; any thread may call them.
#pragma once

#include <string>
#include <string_view>

#include "kavro/xml/XMLTree.h"

class LogText final {
  public:
    LogText() = delete;

    // The copy of a message text for the log: the parsed document without secrets, one element per line;
    // "[unreadable message]" when the text does not parse.
    static std::string ofMessage(std::string_view text);
    // The same for the document of the tree's root element alone (siblings of a root taken from another
    // document are left out); the empty text without root.
    static std::string ofDocument(const kavro::xml::XMLTree& tree);
    // A plain text with CR and LF written as "&#13;" and "&#10;".
    static std::string ofLine(std::string_view text);
};
