// XMLTree: one document (a root element or none) with the parser, the writer, entity escaping and
// whole-document searches and sorts.
//
// The format is a small subset of XML written one element per line. The parser is a character state machine
// that accepts nearly any text; its one detected error (a character other than a blank, "/" or ">" directly
// after an attribute's closing double quote), and an end tag before any element, leave the tree without
// root. Nothing here throws; callers check getRoot() for null.
//
// A value or text that fails to un-escape gets no value; the first such failure of a parse is written as
// parseEntities writes it, the others are counted and written as one line at the end of the document, so
// that what one parse writes stays under 8 KiB however many of its texts fail.
//
// Ownership: the tree holds its root through a shared pointer; setRoot stores the given node itself, the
// copying constructors copy. Nodes handed out by the searches are the tree's own (shared).
//
// Threads: a tree is used by one thread at a time. The static addEntities and parseEntities keep no state
// and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/xml/XMLNode.h"

namespace kavro::xml {

class XMLTree final {
  public:
    // Tree without root.
    XMLTree() = default;
    // Parses the text.
    explicit XMLTree(std::string_view text);
    explicit XMLTree(const char* text) : XMLTree(std::string_view(text)) {}
    explicit XMLTree(const std::string& text) : XMLTree(std::string_view(text)) {}
    // Parses the text; nullopt gives a tree without root.
    explicit XMLTree(const std::optional<std::string>& text);
    // Whether a parse writes the diagnostics of its texts that fail to un-escape.
    enum class Diagnostics { WRITTEN, NONE };
    XMLTree(std::string_view text, Diagnostics diagnostics);
    // A deep copy of the other's root; an other without root gives an unnamed root element.
    XMLTree(const XMLTree& other);
    XMLTree& operator=(const XMLTree& other);
    XMLTree(XMLTree&& other) noexcept = default;
    XMLTree& operator=(XMLTree&& other) noexcept = default;
    // A deep copy of the node; null gives a tree without root.
    explicit XMLTree(const XMLNodePtr& node);
    ~XMLTree() = default;

    static XMLTree parse(std::string_view text) { return XMLTree(text); }

    // The document text: one line per element, end tags of elements with children on their own lines,
    // line feeds only; the empty text without root.
    std::string toString() const;
    // Appends the document text to out.
    void write(std::string& out) const;

    const XMLNodePtr& getRoot() const { return root; }
    void setRoot(XMLNodePtr node) { root = std::move(node); }

    // Escapes a text: " & < > = as &quot; &amp; &lt; &gt; &equal; and every UTF-16 unit above 127 as a
    // decimal reference (a character outside the basic plane gives two). Invalid UTF-8 reads as U+FFFD.
    static std::string addEntities(std::string_view text);
    // Appends addEntities(text) to out.
    static void appendEntities(std::string& out, std::string_view text);
    // Undoes the escaping. "&#N;" gives the unit N mod 65536 (a high and a low surrogate in a row join into
    // one character); the five named entities give their characters; any other "&...;" piece is dropped.
    // Nullopt, with a diagnostic line at ERROR level, for an "&" without a later ";" or a bad number. The
    // line shows at most the first 4 KiB of the text, its control characters but TAB (C0, DEL, C1, U+2028
    // and U+2029) written as references such as "&#13;", "&#10;" and "&#27;", and no value that the parser
    // would read, from the text or from it un-escaped, as a "password" or "serial" attribute.
    static std::optional<std::string> parseEntities(std::string_view text);
    // The same, writing no diagnostic when told so (a caller that reports the failure itself).
    static std::optional<std::string> parseEntities(std::string_view text, Diagnostics diagnostics);

    XMLNodePtr findNode(std::string_view name) const;
    XMLNodePtr findNodeByAttribute(std::string_view name, std::string_view value) const;
    static XMLNodePtr findNodeByAttribute(const XMLNodePtr& start, std::string_view name,
                                          std::string_view value);
    std::vector<XMLNodePtr> listNodesByName(std::string_view name) const;
    static std::vector<XMLNodePtr> listNodesByName(const XMLNodePtr& start, std::string_view name);
    std::vector<XMLNodePtr> listNodesByAttribute(std::string_view name, std::string_view value) const;
    static std::vector<XMLNodePtr> listNodesByAttribute(const XMLNodePtr& start, std::string_view name,
                                                        std::string_view value);
    // For every element in document order that has children, XMLNode::sortChildrenByAttribute.
    void sortChildrenByAttribute(std::string_view name, bool descending = false);
    static void sortChildrenByAttribute(const XMLNodePtr& start, std::string_view name,
                                        bool descending = false);
    // The same with XMLNode::sortChildrenByNameAndAttribute.
    void sortChildrenByNameAndAttribute(std::string_view name, bool descending = false);
    static void sortChildrenByNameAndAttribute(const XMLNodePtr& start, std::string_view name,
                                               bool descending = false);
    // Every element in document order from the root.
    std::vector<XMLNodePtr> toVector() const;

  private:
    void parseText(std::string_view text, bool diagnostics);
    // Visits every element in document order from start; stops when visit returns true.
    template <class Visit>
    static void walk(XMLNode* start, Visit&& visit);

    XMLNodePtr root;
};

}  // namespace kavro::xml
